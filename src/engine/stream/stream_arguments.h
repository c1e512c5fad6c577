// Argument checks shared by the stream built-ins, so that every one of them raises the same ISO
// errors in the same order: a stream-or-alias argument, the direction and type of the stream it
// names, the end of an input stream, and option lists. Each records its error in the store and
// returns false, as the checks of builtins/arguments.h do.
#pragma once

#include "stream/stream.h"
#include "term/cell.h"

#include <vector>

namespace engine {

class Engine;
class TermStore;

enum class StreamType {
    Text,
    Binary
};

// The open stream that `arg` (a stream term or an alias) names. Errors: instantiation_error,
// domain_error(stream_or_alias, S), existence_error(stream, S).
bool streamArgument(Engine& e, Cell arg, Stream*& out);

// An input stream of the given type that may be read from now: also permission_error(input,
// stream, S), permission_error(input, binary_stream | text_stream, S), and permission_error(input,
// past_end_of_stream, S) when it is past its end and its end-of-file action is error.
bool inputStreamArgument(Engine& e, Cell arg, StreamType type, Stream*& out);

// An output stream of the given type: also permission_error(output, stream, S) and
// permission_error(output, binary_stream | text_stream, S).
bool outputStreamArgument(Engine& e, Cell arg, StreamType type, Stream*& out);

// The elements of an option list, dereferenced: instantiation_error for a partial list or a
// variable element, type_error(list, L) for anything else that is no list.
bool optionList(TermStore& s, Cell list, std::vector<Cell>& out);

// The argument of a Boolean option such as quoted(true): 1 for true, 0 for false, -1 for any other
// term; instantiation_error when it is a variable.
bool booleanOption(TermStore& s, Cell value, int& out);

} // namespace engine
