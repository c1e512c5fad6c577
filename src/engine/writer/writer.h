// The term writer: write_term/2 with the ISO options, the text of an uncaught error, the text of a
// failed goal, and predicate indicators. Every form appends to a std::string.
#pragma once

#include "reader/op_table.h"
#include "term/store.h"
#include "writer/float_text.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

struct WriteOptions {
    bool quoted = false;
    bool ignoreOps = false;
    bool numbervars = false;                                                  // '$VAR'(N) written as A..Z, A1..
    const std::vector<std::pair<Cell, std::string>>* variableNames = nullptr; // variable_names/1: var -> name
    // The error-text form: atoms never quoted, only + and / as (yfx 500/400) operators, every
    // other compound in functional notation f(a,b). Overrides quoted and ignoreOps and the table.
    bool errorForm = false;
};

// Appends the text of `term` to `out`.
//
// The text reads back as the same term with the same operators. Operators get brackets by
// priority and associativity, and also a left operand that the reader would otherwise extend over
// the operator after it (yf(fy(1)) is (fy 1) yf); an operator atom that is an operand is
// bracketed, and so is a prefix "-"'s operand whose text begins with a digit (- (1), - (1^2)).
// Lists are written [a,b|c] and {}/1 as {a}, except with ignoreOps, which writes '.'(a,[]) and
// {}(a). A space is written only where two tokens would otherwise run together, after a prefix
// operator followed by "(", and around alphanumeric infix operators. Unbound variables are "_"
// and their heap index.
//
// A cyclic term does not make the writer loop: a compound met again inside itself (on the path
// from the root down to it) is written as "...", so X = f(X) gives f(...) and X = [a|X] gives
// [a|...]. Terms of any depth are walked with an explicit stack.
void writeTerm(std::string& out, const TermStore& store, const OpTable& ops, Cell term, const WriteOptions& options);

// Where a text goes as it is written, for a text that may be large: the writer hands it over in
// pieces of some KiB instead of building it whole. A term that shares subterms (f(A, A), with A
// itself such a term) is small on the heap and exponentially long as text.
class TextSink {
public:
    virtual void put(std::string_view piece) = 0;

protected:
    ~TextSink() = default;
};

// writeTerm into `sink`, looking at the store's stop flag as it goes (TimeLimitReached); what was
// handed over before a stop, or before the sink failed, stays written.
void writeTerm(TextSink& sink, const TermStore& store, const OpTable& ops, Cell term, const WriteOptions& options);

// The text of an uncaught error: writeTerm in the error form.
std::string errorText(const TermStore& store, Cell term);

// Where writing a text may stop short: once it is longer than `bytes`, or once `*stop` is set
// (looked at every few thousand steps, so that a short text is always written whole).
struct TextBound {
    size_t bytes = SIZE_MAX;
    const std::atomic<bool>* stop = nullptr;
};
enum class TextCut {
    None,
    TooLong,
    Stopped
};

// errorText appended to `out` within `bound`; when cut short, `out` holds an incomplete text.
TextCut errorTextWithin(std::string& out, const TermStore& store, Cell term, const TextBound& bound);

// A goal as failed directives and initialization goals show it: quoted, with the operators of `ops`.
std::string goalText(const TermStore& store, const OpTable& ops, Cell goal);

// "name/arity" with the name quoted where needed to read back.
std::string indicatorText(std::string_view name, uint64_t arity);

} // namespace engine
