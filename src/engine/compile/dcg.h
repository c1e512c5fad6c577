// Grammar rules: translating `Head --> Body` into a clause.
#pragma once

#include "term/store.h"

namespace engine {

// The clause for the grammar rule `rule` (a -->/2 term). Throws PrologError for a head or body
// that cannot be translated.
Cell translateGrammarRule(TermStore& store, Cell rule);

} // namespace engine

namespace engine {

// The goal for the grammar body `body` from list `in` to rest `out` (phrase/3).
Cell translateGrammarBody(TermStore& store, Cell body, Cell in, Cell out);

} // namespace engine
