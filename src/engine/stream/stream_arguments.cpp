// Argument checks shared by the stream built-ins.
#include "stream/stream_arguments.h"

#include "engine.h"
#include "stream/stream_table.h"
#include "term/errors.h"
#include "term/walk.h"

namespace engine {

Stream& streamArgument(Engine& e, Cell arg)
{
    TermStore& s = e.store;
    Cell d = s.deref(arg);
    if (TermStore::isVar(d))
        throwInstantiation(s);
    Stream* stream = nullptr;
    if (s.isStream(d))
        stream = e.streams().find(s.streamId(d));
    else if (TermStore::isAtom(d))
        stream = e.streams().findAlias(atomOf(d));
    else
        throwDomain(s, atoms::stream_or_alias, d);
    if (!stream)
        throwExistence(s, atoms::stream, d);
    return *stream;
}

Stream& inputStreamArgument(Engine& e, Cell arg, StreamType type)
{
    TermStore& s = e.store;
    Stream& stream = streamArgument(e, arg);
    Cell d = s.deref(arg);
    if (!stream.isInput())
        throwPermission(s, atoms::input, atoms::stream, d);
    if (stream.isBinary() != (type == StreamType::Binary))
        throwPermission(s, atoms::input, stream.isBinary() ? atoms::binary_stream : atoms::text_stream, d);
    if (stream.isPastEnd() && stream.eofAction() == EofAction::Error)
        throwPermission(s, atoms::input, atoms::past_end_of_stream, d);
    return stream;
}

Stream& outputStreamArgument(Engine& e, Cell arg, StreamType type)
{
    TermStore& s = e.store;
    Stream& stream = streamArgument(e, arg);
    Cell d = s.deref(arg);
    if (!stream.isOutput())
        throwPermission(s, atoms::output, atoms::stream, d);
    if (stream.isBinary() != (type == StreamType::Binary))
        throwPermission(s, atoms::output, stream.isBinary() ? atoms::binary_stream : atoms::text_stream, d);
    return stream;
}

std::vector<Cell> optionList(TermStore& s, Cell list)
{
    std::vector<Cell> elements;
    switch (inspectList(s, list, &elements)) {
    case ListShape::Proper:
        break;
    case ListShape::Partial:
        throwInstantiation(s);
    case ListShape::Other:
        throwType(s, atoms::list, s.deref(list));
    }
    for (Cell& element : elements) {
        element = s.deref(element);
        if (TermStore::isVar(element))
            throwInstantiation(s);
    }
    return elements;
}

int booleanOption(TermStore& s, Cell value)
{
    Cell d = s.deref(value);
    if (TermStore::isVar(d))
        throwInstantiation(s);
    if (d == makeAtom(atoms::true_))
        return 1;
    if (d == makeAtom(atoms::false_))
        return 0;
    return -1;
}

} // namespace engine
