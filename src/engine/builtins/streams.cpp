// Streams: the current input and output, opening and closing streams on the in-memory files,
// flushing, stream properties and repositioning.
#include "builtins/arguments.h"
#include "builtins/builtin.h"
#include "builtins/registry.h"
#include "engine.h"
#include "stream/file_system.h"
#include "stream/stream_arguments.h"
#include "stream/stream_table.h"
#include "term/errors.h"

#include <string>
#include <vector>

namespace engine {

namespace {

// Implements the stream predicates on top of the engine's stream table and in-memory file system.
// Most of them resolve their stream argument with streamArgument(), check that the stream allows
// the operation, and then act on it. Opening validates everything before it creates or empties a
// file, so a refused call leaves the files alone. Enumerating properties builds the property list
// of one stream after another and packs the place to resume into the redo state. The position term
// built for a property is the one that repositioning takes apart again.
Cell streamTerm(TermStore& s, const Stream& stream) { return s.stream(stream.id()); }

bool bi_current_input_1(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell d = s.deref(args[0]);
    // An alias is not accepted here, only a variable or a stream term. A stream term other than
    // the current input passes the check and just fails to unify.
    if (!TermStore::isVar(d) && !s.isStream(d))
        return raiseDomain(s, atoms::stream, d);
    return s.unify(d, streamTerm(s, e.streams().currentInput()));
}

bool bi_current_output_1(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell d = s.deref(args[0]);
    if (!TermStore::isVar(d) && !s.isStream(d))
        return raiseDomain(s, atoms::stream, d);
    return s.unify(d, streamTerm(s, e.streams().currentOutput()));
}

bool bi_set_input_1(Engine& e, Cell* args)
{
    Stream* stream;
    // A false result means the error has been raised already, so the caller only passes the
    // failure on; on success the pointer is set, for a stream term or an alias alike.
    if (!streamArgument(e, args[0], stream))
        return false;
    if (!stream->isInput())
        return raisePermission(e.store, atoms::input, atoms::stream, e.store.deref(args[0]));
    e.streams().setCurrentInput(*stream);
    return true;
}

bool bi_set_output_1(Engine& e, Cell* args)
{
    Stream* stream;
    if (!streamArgument(e, args[0], stream))
        return false;
    // The direction is checked before the switch, so a refused call leaves the current output as
    // it was. The error carries the argument as the caller gave it, alias or stream term.
    if (!stream->isOutput())
        return raisePermission(e.store, atoms::output, atoms::stream, e.store.deref(args[0]));
    e.streams().setCurrentOutput(*stream);
    return true;
}

// Whether `option` is name(Value), with Value dereferenced into `value`.
bool optionArgument(TermStore& s, Cell option, uint32_t name, Cell& value)
{
    // The value is left untouched when the answer is false, so a caller may try one option name
    // after another with the same variable.
    if (!TermStore::isCompound(option) || s.nameOf(option) != name || s.arityOf(option) != 1)
        return false;
    value = s.deref(s.arg(option, 0));
    return true;
}

// open(+SourceSink, +Mode, -Stream, +Options), with the checks in the order the standard lists.
bool bi_open_4(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell source = s.deref(args[0]);
    Cell mode = s.deref(args[1]);
    Cell result = s.deref(args[2]);
    if (TermStore::isVar(source) || TermStore::isVar(mode))
        return raiseInstantiation(s);
    std::vector<Cell> options;
    if (!optionList(s, args[3], options))
        return false;
    // The third argument is a pure output: a bound term raises an error even if it is a stream,
    // and it does so after the option list has been checked as a list but before its elements are
    // looked at.
    if (!TermStore::isVar(result))
        return s.raise(s.compound(atoms::uninstantiation_error, { result }));
    if (!TermStore::isAtom(source))
        return raiseDomain(s, atoms::source_sink, source);
    if (!TermStore::isAtom(mode))
        return raiseType(s, atoms::atom, mode);
    StreamMode streamMode;
    switch (atomOf(mode)) {
    case atoms::read:
        streamMode = StreamMode::Read;
        break;
    case atoms::write:
        streamMode = StreamMode::Write;
        break;
    case atoms::append:
        streamMode = StreamMode::Append;
        break;
    default:
        return raiseDomain(s, atoms::io_mode, mode);
    }

    // A repeated option overrides the earlier one, so [type(text), type(binary)] opens a binary
    // stream, but aliases add up and the stream gets all of them.
    StreamOptions settings;
    std::vector<uint32_t> aliases;
    for (Cell option : options) {
        bool valid = false;
        // Separates an option with a bad value from one that is not recognized at all: only for a
        // recognized one has the value been filled in, and only then may it be tested for being a
        // variable.
        bool known = true;
        Cell value = 0;
        if (optionArgument(s, option, atoms::type, value)) {
            valid = value == makeAtom(atoms::text) || value == makeAtom(atoms::binary);
            settings.binary = value == makeAtom(atoms::binary);
        } else if (optionArgument(s, option, atoms::reposition, value)) {
            int flag;
            // A false result means an error is already raised. A negative flag means the value is
            // no boolean, which falls through to the domain error on the whole option.
            if (!booleanOption(s, value, flag))
                return false;
            valid = flag >= 0;
            settings.reposition = flag == 1;
        } else if (optionArgument(s, option, atoms::alias, value)) {
            valid = TermStore::isAtom(value);
            if (valid)
                aliases.push_back(atomOf(value));
        } else if (optionArgument(s, option, atoms::eof_action, value)) {
            valid = true;
            if (value == makeAtom(atoms::error))
                settings.eofAction = EofAction::Error;
            else if (value == makeAtom(atoms::eof_code))
                settings.eofAction = EofAction::EofCode;
            else if (value == makeAtom(atoms::reset))
                settings.eofAction = EofAction::Reset;
            else
                valid = false;
        } else {
            known = false;
        }
        // Tested before the validity, so type(X) with X unbound raises an instantiation error and
        // type(foo) a domain error.
        if (known && TermStore::isVar(value))
            return raiseInstantiation(s);
        if (!valid)
            return raiseDomain(s, atoms::stream_option, option);
    }

    FileSystem& files = e.files();
    std::string_view name = s.atomName(source);
    std::string* content = files.find(name);
    // Only reading demands an existing file; for write and append a missing one is created further
    // down.
    if (streamMode == StreamMode::Read && !content)
        return raiseExistence(s, atoms::source_sink, source);
    StreamTable& table = e.streams();
    // An alias must be new both within this list and among the open streams: [alias(a), alias(a)]
    // is refused at the second element, with alias(a) as the culprit.
    for (size_t i = 0; i < aliases.size(); ++i) {
        bool repeated = false;
        for (size_t j = 0; j < i; ++j)
            repeated = repeated || aliases[j] == aliases[i];
        if (repeated || table.findAlias(aliases[i]))
            return raisePermission(s, atoms::open, atoms::source_sink, s.compound(atoms::alias, { makeAtom(aliases[i]) }));
    }
    // What an operating system does when it runs out of file descriptors.
    if (table.isFull())
        return raisePermission(s, atoms::open, atoms::source_sink, source);
    // Creation waits until the last check has passed, or a refused open would leave an empty file
    // behind.
    if (!content)
        content = &files.create(name);
    // Write mode drops the old content at opening time, whereas append mode keeps it.
    if (streamMode == StreamMode::Write)
        files.clear(*content);
    Stream& stream = table.openFile(atomOf(source), files, *content, streamMode, settings, aliases);
    return s.unify(result, streamTerm(s, stream));
}

bool bi_close_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    if (TermStore::isVar(s.deref(args[0])))
        return raiseInstantiation(s);
    std::vector<Cell> options;
    if (!optionList(s, args[1], options))
        return false;
    // Options are validated before the stream is looked up, so a bad option is reported even when
    // the stream does not exist. The one option accepted is force with a boolean value.
    for (Cell option : options) {
        Cell value;
        if (!optionArgument(s, option, atoms::force, value))
            return raiseDomain(s, atoms::close_option, option);
        int flag;
        if (!booleanOption(s, value, flag))
            return false;
        if (flag < 0)
            return raiseDomain(s, atoms::close_option, option);
    }
    Stream* stream;
    if (!streamArgument(e, args[0], stream))
        return false;
    // Writes reach their device at once, so there is nothing to flush and nothing that can fail:
    // force(true) and force(false) close alike.
    e.streams().close(*stream);
    return true;
}

bool bi_flush_output_1(Engine& e, Cell* args)
{
    Stream* stream;
    if (!streamArgument(e, args[0], stream))
        return false;
    // Flushing an input stream is a permission error rather than a silent success.
    if (!stream->isOutput())
        return raisePermission(e.store, atoms::output, atoms::stream, e.store.deref(args[0]));
    stream->flush();
    return true;
}

Cell positionTerm(TermStore& s, const Stream& stream)
{
    // Position 42, for example, becomes '$stream_position'(42). bi_set_stream_position_2 expects
    // exactly this name and a single integer argument, so the two have to change together.
    return s.compound(s.atoms.intern("$stream_position"), { s.integer(int64_t(stream.position())) });
}

// The properties of a stream in the order stream_property/2 gives them.
void streamProperties(TermStore& s, Stream& stream, std::vector<Cell>& out)
{
    // Wraps a value as name(Value) and appends it. The order of the calls below matters:
    // bi_stream_property_2 resumes by index into this list.
    auto property = [&](uint32_t name, Cell value) { out.push_back(s.compound(name, { value })); };
    if (stream.hasFileName())
        property(atoms::file_name, makeAtom(stream.fileName()));
    // clang-format off
    uint32_t mode = stream.mode() == StreamMode::Read ? atoms::read : stream.mode() == StreamMode::Write ? atoms::write : atoms::append;
    // clang-format on
    property(atoms::mode, makeAtom(mode));
    out.push_back(makeAtom(stream.isInput() ? atoms::input : atoms::output));
    for (uint32_t alias : stream.aliases())
        property(atoms::alias, makeAtom(alias));
    // Left out for a stream that cannot be repositioned, so asking for its position fails instead
    // of giving a term that could not be used.
    if (stream.canReposition())
        property(atoms::position, positionTerm(s, stream));
    if (stream.isInput()) {
        // Passes false where bi_end_of_stream_2 passes true, so that listing properties does not
        // wait for input.
        EndOfStream end = stream.endOfStream(false);
        // clang-format off
        property(atoms::end_of_stream, makeAtom(end == EndOfStream::Not ? atoms::notKeyword : end == EndOfStream::At ? atoms::at : atoms::past));
        // clang-format on
    }
    EofAction action = stream.eofAction();
    // clang-format off
    property(atoms::eof_action, makeAtom(action == EofAction::Error ? atoms::error : action == EofAction::EofCode ? atoms::eof_code : atoms::reset));
    // clang-format on
    property(atoms::reposition, makeAtom(stream.canReposition() ? atoms::true_ : atoms::false_));
    property(atoms::type, makeAtom(stream.isBinary() ? atoms::binary : atoms::text));
}

bool isStreamProperty(TermStore& s, Cell p)
{
    // Looks at name and arity only, not at the argument: mode(foo) counts as a property and merely
    // matches nothing, while foo(1) raises a domain error in the caller.
    if (TermStore::isAtom(p))
        return atomOf(p) == atoms::input || atomOf(p) == atoms::output;
    if (!TermStore::isCompound(p) || s.arityOf(p) != 1)
        return false;
    switch (s.nameOf(p)) {
    case atoms::file_name:
    case atoms::mode:
    case atoms::alias:
    case atoms::position:
    case atoms::end_of_stream:
    case atoms::eof_action:
    case atoms::reposition:
    case atoms::type:
        return true;
    default:
        return false;
    }
}

// A redo state holds the stream id and the index of the property to try next, in its low bits.
constexpr unsigned s_propertyBits = 16;

bool bi_stream_property_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell streamCell = s.deref(args[0]);
    Cell property = s.deref(args[1]);
    if (!TermStore::isVar(streamCell) && !s.isStream(streamCell))
        return raiseDomain(s, atoms::stream, streamCell);
    if (!TermStore::isVar(property) && !isStreamProperty(s, property))
        return raiseDomain(s, atoms::stream_property, property);
    StreamTable& table = e.streams();
    // A stream term whose stream is no longer in the table raises an error here instead of giving
    // no solutions.
    if (!TermStore::isVar(streamCell) && !table.find(s.streamId(streamCell)))
        return raiseExistence(s, atoms::stream, streamCell);

    // With 16 property bits, stream 3 and property 2 make the state (3 << 16) | 2 = 196610; the
    // shift gives back 3 and the mask 2. A property index must therefore stay below 65536, or it
    // would run into the id.
    uint64_t state = e.redoState();
    uint64_t id = state >> s_propertyBits;
    size_t index = size_t(state & ((uint64_t(1) << s_propertyBits) - 1));
    // On the first call with a given stream the state may lie below its id, so the search jumps
    // straight there. The index belonged to the lower id and starts again at 0.
    if (!TermStore::isVar(streamCell) && id < s.streamId(streamCell)) {
        id = s.streamId(streamCell);
        index = 0;
    }
    // The first match from the state on, then the one after it, so that the last solution
    // leaves no choicepoint.
    struct Match {
        uint64_t id;
        size_t index;
        Cell term;
        Cell property;
    };
    std::vector<Match> found;
    std::vector<Cell> properties;
    for (Stream* stream = table.nextFrom(id); stream && found.size() < 2; stream = table.nextFrom(stream->id() + 1)) {
        // Ids rise along the walk, so once past the given stream there is nothing left to find.
        if (!TermStore::isVar(streamCell) && stream->id() != s.streamId(streamCell))
            break;
        properties.clear();
        streamProperties(s, *stream, properties);
        // Only the stream named by the state resumes midway. If that stream has been closed
        // between two solutions, the next one has another id and begins with its first property.
        size_t from = stream->id() == id ? index : 0;
        Cell term = streamTerm(s, *stream);
        for (size_t i = from; i < properties.size() && found.size() < 2; ++i) {
            // Tries the candidate and takes the bindings back in either case; the chosen match is
            // unified for good at the end.
            size_t mark = s.trailTop;
            bool matches = s.unify(streamCell, term) && s.unify(property, properties[i]);
            s.undoTrail(mark);
            if (matches)
                found.push_back({ stream->id(), i, term, properties[i] });
        }
    }
    if (found.empty())
        return false;
    // Stores where the second match was found, possibly in a later stream, so the retry finds it
    // first without going through the rejected properties again.
    if (found.size() == 2)
        e.retryWith((found[1].id << s_propertyBits) | found[1].index);
    return s.unify(streamCell, found[0].term) && s.unify(property, found[0].property);
}

bool bi_set_stream_position_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell position = s.deref(args[1]);
    if (TermStore::isVar(s.deref(args[0])) || TermStore::isVar(position))
        return raiseInstantiation(s);
    Stream* stream;
    if (!streamArgument(e, args[0], stream))
        return false;
    // The stream is judged before the position, so a stream that cannot be repositioned gives a
    // permission error even when the position term is malformed.
    if (!stream->canReposition())
        return raisePermission(s, atoms::reposition, atoms::stream, s.deref(args[0]));
    Cell offset;
    // The sign has to be checked here because of the cast to size_t below, which would turn -1
    // into a huge offset.
    if (!optionArgument(s, position, s.atoms.intern("$stream_position"), offset) || !s.isInteger(offset) || s.integerValue(offset) < 0)
        return raiseDomain(s, atoms::stream_position, position);
    stream->setPosition(size_t(s.integerValue(offset)));
    return true;
}

// '$end_of_stream'(S, E): the end-of-stream state of the input stream S (a stream or an alias),
// waiting for input on standard input to tell. Used by at_end_of_stream/0,1, which its errors
// name.
bool bi_end_of_stream_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Stream* stream;
    // The raise functions return false, so both kinds of failure end up in one place with the
    // error pending, ready to be given its context.
    bool ok = streamArgument(e, args[0], stream);
    if (ok && !stream->isInput())
        ok = raisePermission(s, atoms::input, atoms::stream, s.deref(args[0]));
    if (!ok) {
        // A hidden predicate must not show in an error: name the library predicate instead.
        Cell context = s.compound(atoms::slash, { s.atom("at_end_of_stream"), makeSmallInt(1) });
        // Wraps the pending error once more as error(Pending, at_end_of_stream/1), which replaces
        // the bare one.
        return s.raise(s.compound(atoms::error, { s.pendingError, context }), false);
    }
    EndOfStream end = stream->endOfStream(true);
    // clang-format off
    return s.unify(args[1], makeAtom(end == EndOfStream::Not ? atoms::notKeyword : end == EndOfStream::At ? atoms::at : atoms::past));
    // clang-format on
}

// Only stream_property/2 is marked BuiltinNondet, as it alone uses the redo state. The row of the
// hidden predicate carries no help text.
const BuiltinRow g_streamsBuiltins[] = {
    { "current_input", 1, bi_current_input_1, "current_input(?Stream): Stream is the current input stream" },
    { "current_output", 1, bi_current_output_1, "current_output(?Stream): Stream is the current output stream" },
    { "set_input", 1, bi_set_input_1, "set_input(+Stream): makes Stream (or the stream of an alias) the current input" },
    { "set_output", 1, bi_set_output_1, "set_output(+Stream): makes Stream (or the stream of an alias) the current output" },
    { "open", 4, bi_open_4, "open(+File, +Mode, -Stream, +Options): opens a file of the in-memory file system for read, write or append" },
    { "close", 2, bi_close_2, "close(+Stream, +Options): closes Stream; force(true) among Options ignores errors" },
    { "flush_output", 1, bi_flush_output_1, "flush_output(+Stream): writes out what Stream holds back" },
    { "stream_property", 2, bi_stream_property_2, "stream_property(?Stream, ?Property): enumerates the open streams and their properties", BuiltinNondet },
    { "set_stream_position", 2, bi_set_stream_position_2, "set_stream_position(+Stream, +Position): moves a repositionable stream to a position that stream_property/2 gave" },
    { "$end_of_stream", 2, bi_end_of_stream_2 },
};

} // namespace

// A const object at namespace scope is local to its file unless declared extern before; the
// declaration in registry.h is what lets the list of tables link to this one.
const BuiltinTable g_streamsBuiltinTable = g_streamsBuiltins;

} // namespace engine
