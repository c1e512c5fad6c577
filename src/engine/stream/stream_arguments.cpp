// Argument checks shared by the stream built-ins.
#include "stream/stream_arguments.h"

#include "builtins/arguments.h"
#include "engine.h"
#include "stream/stream_table.h"

namespace engine {

// Resolves a term to an open stream, then checks its direction, type and end state. The input and
// output checks both begin with the plain stream check and read the stream pointer only after it
// succeeds. The first check that fails decides which error is raised.
bool streamArgument(Engine& e, Cell arg, Stream*& out)
{
    TermStore& s = e.store;
    Cell d;
    if (!expectBound(s, arg, d))
        return false;
    if (s.isStream(d))
        out = e.streams().find(s.streamId(d));
    else if (TermStore::isAtom(d))
        out = e.streams().findAlias(atomOf(d));
    else
        return raiseDomain(s, atoms::stream_or_alias, d);
    // Both look-ups give null for a closed or unknown stream, so this one test covers either miss.
    return out || raiseExistence(s, atoms::stream, d);
}

bool inputStreamArgument(Engine& e, Cell arg, StreamType type, Stream*& out)
{
    TermStore& s = e.store;
    if (!streamArgument(e, arg, out))
        return false;
    Stream& stream = *out;
    Cell d = s.deref(arg);
    if (!stream.isInput())
        return raisePermission(s, atoms::input, atoms::stream, d);
    if (stream.isBinary() != (type == StreamType::Binary))
        return raisePermission(s, atoms::input, stream.isBinary() ? atoms::binary_stream : atoms::text_stream, d);
    // With eof_code a stream past its end is still accepted here, and with reset reachedEnd()
    // never sets the flag.
    if (stream.isPastEnd() && stream.eofAction() == EofAction::Error)
        return raisePermission(s, atoms::input, atoms::past_end_of_stream, d);
    return true;
}

bool outputStreamArgument(Engine& e, Cell arg, StreamType type, Stream*& out)
{
    TermStore& s = e.store;
    if (!streamArgument(e, arg, out))
        return false;
    Stream& stream = *out;
    Cell d = s.deref(arg);
    if (!stream.isOutput())
        return raisePermission(s, atoms::output, atoms::stream, d);
    if (stream.isBinary() != (type == StreamType::Binary))
        return raisePermission(s, atoms::output, stream.isBinary() ? atoms::binary_stream : atoms::text_stream, d);
    return true;
}

bool optionList(TermStore& s, Cell list, std::vector<Cell>& out)
{
    if (!expectList(s, list, out))
        return false;
    // Each element is replaced in place by its dereferenced value.
    for (Cell& element : out)
        if (!expectBound(s, element, element))
            return false;
    return true;
}

// Any other bound term gives -1 yet still returns true with no error recorded, so callers must
// check `out` too.
bool booleanOption(TermStore& s, Cell value, int& out)
{
    Cell d;
    if (!expectBound(s, value, d))
        return false;
    // clang-format off
    out = d == makeAtom(atoms::true_) ? 1 : d == makeAtom(atoms::false_) ? 0 : -1;
    // clang-format on
    return true;
}

} // namespace engine
