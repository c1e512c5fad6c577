// Characters and bytes: get_char/2, peek_char/2, put_char/2 on text streams and get_byte/2,
// peek_byte/2, put_byte/2 on binary streams. Text is UTF-8: a character is one code point.
#include "builtins/arguments.h"
#include "builtins/builtin.h"
#include "builtins/registry.h"
#include "engine.h"
#include "stream/stream_arguments.h"
#include "term/errors.h"

namespace engine {

namespace {

// A character or end_of_file: what get_char/2 and peek_char/2 may give.
bool isInCharacter(const TermStore& s, Cell d) { return d == makeAtom(atoms::end_of_file) || isCharacterAtom(s, d); }

// The caller picks the lower bound: 0 for a byte to write, -1 where the end-of-stream marker is
// also accepted. With low = -1, both -1 and 255 pass while 256 and -2 do not.
bool isByte(const TermStore& s, Cell d, int64_t low)
{
    if (!s.isInteger(d))
        return false;
    int64_t v = s.integerValue(d);
    return v >= low && v <= 255;
}

// Shared by get_char/2 and peek_char/2, which differ only in `consume`. Both peek first, so the
// stream position moves only in the branches that test `consume`.
bool readChar(Engine& e, Cell* args, bool consume)
{
    TermStore& s = e.store;
    if (TermStore::isVar(s.deref(args[0])))
        return raiseInstantiation(s);
    Cell result = s.deref(args[1]);
    // A bad result argument is reported before the stream is looked up, so nothing is read when
    // this error is raised.
    if (!TermStore::isVar(result) && !isInCharacter(s, result))
        return raiseType(s, atoms::in_character, result);
    Stream* in;
    if (!inputStreamArgument(e, args[0], StreamType::Text, in))
        return false;
    Stream::Char c = in->peekChar();
    // A negative code stands for the end of the stream, so it must be handled before the cast to
    // char32_t below.
    if (c.code < 0) {
        if (consume)
            in->reachedEnd();
        return s.unify(result, makeAtom(atoms::end_of_file));
    }
    // Consuming comes before unifying, so the character is gone even if unification fails:
    // get_char(S, b) with a next in the stream takes the a and then fails. The length is that of
    // the peeked character, which may span several bytes in UTF-8.
    if (consume)
        in->consume(c.length);
    return s.unify(result, characterAtom(s, char32_t(c.code)));
}

bool bi_get_char_2(Engine& e, Cell* args) { return readChar(e, args, true); }

bool bi_peek_char_2(Engine& e, Cell* args) { return readChar(e, args, false); }

bool bi_put_char_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell c = s.deref(args[1]);
    // Both arguments are tested for being unbound before either type is checked, so an unbound
    // stream with a non-character gives an instantiation error, not a type error.
    if (TermStore::isVar(s.deref(args[0])) || TermStore::isVar(c))
        return raiseInstantiation(s);
    if (!isCharacterAtom(s, c))
        return raiseType(s, atoms::character, c);
    Stream* out;
    if (!outputStreamArgument(e, args[0], StreamType::Text, out))
        return false;
    out->write(s.atomName(c));
    return true;
}

// The binary twin of readChar, with the same order of checks; the end is the integer -1, which
// cannot clash with a real byte (0 to 255).
bool readByte(Engine& e, Cell* args, bool consume)
{
    TermStore& s = e.store;
    if (TermStore::isVar(s.deref(args[0])))
        return raiseInstantiation(s);
    Cell result = s.deref(args[1]);
    if (!TermStore::isVar(result) && !isByte(s, result, -1))
        return raiseType(s, atoms::in_byte, result);
    Stream* in;
    if (!inputStreamArgument(e, args[0], StreamType::Binary, in))
        return false;
    int byte = in->peekByte();
    if (byte < 0) {
        if (consume)
            in->reachedEnd();
        return s.unify(result, makeSmallInt(-1));
    }
    if (consume)
        in->consume(1);
    return s.unify(result, makeSmallInt(byte));
}

bool bi_get_byte_2(Engine& e, Cell* args) { return readByte(e, args, true); }

bool bi_peek_byte_2(Engine& e, Cell* args) { return readByte(e, args, false); }

bool bi_put_byte_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell b = s.deref(args[1]);
    if (TermStore::isVar(s.deref(args[0])) || TermStore::isVar(b))
        return raiseInstantiation(s);
    // The bound 0 refuses -1, which is only a result of reading.
    if (!isByte(s, b, 0))
        return raiseType(s, atoms::byte, b);
    Stream* out;
    if (!outputStreamArgument(e, args[0], StreamType::Binary, out))
        return false;
    // The range check above makes the narrowing keep all eight bits: 200 may become -56 where char
    // is signed, but the same byte is written.
    char byte = char(s.integerValue(b));
    // The explicit length of 1 lets a zero byte through, which a C string would take as its
    // terminator.
    out->write(std::string_view(&byte, 1));
    return true;
}

const BuiltinRow g_charIoBuiltins[] = {
    { "get_char", 2, bi_get_char_2, "get_char(+Stream, ?Char): reads the next character of Stream; end_of_file at its end" },
    { "peek_char", 2, bi_peek_char_2, "peek_char(+Stream, ?Char): the next character of Stream, left unread; end_of_file at its end" },
    { "put_char", 2, bi_put_char_2, "put_char(+Stream, +Char): writes the character Char to Stream" },
    { "get_byte", 2, bi_get_byte_2, "get_byte(+Stream, ?Byte): reads the next byte of a binary stream; -1 at its end" },
    { "peek_byte", 2, bi_peek_byte_2, "peek_byte(+Stream, ?Byte): the next byte of a binary stream, left unread; -1 at its end" },
    { "put_byte", 2, bi_put_byte_2, "put_byte(+Stream, +Byte): writes the byte Byte to a binary stream" },
};

} // namespace

// The span takes its length from the array, so a new row needs no count updated.
const BuiltinTable g_charIoBuiltinTable = g_charIoBuiltins;

} // namespace engine
