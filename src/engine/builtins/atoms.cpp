// Atoms and numbers: atom_length/2, atom_concat/3, sub_atom/5, atom_chars/2, atom_codes/2,
// char_code/2, number_chars/2 and number_codes/2. Lengths and positions count characters.
#include "builtins/arguments.h"
#include "builtins/builtin.h"
#include "builtins/registry.h"
#include "engine.h"
#include "reader/reader.h"
#include "term/errors.h"
#include "term/utf8.h"
#include "term/walk.h"
#include "term/walk_support.h"
#include "writer/float_text.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

namespace {

constexpr size_t npos = std::string_view::npos;

Cell integerCell(TermStore& s, size_t value) { return s.integer(int64_t(value)); }

// A buffer for building texts, reused from call to call so that a long text costs no allocation
// each time; one that grew large is given back at the next use.
std::string& textBuffer()
{
    static thread_local std::string s_buffer;
    if (s_buffer.capacity() > (size_t(1) << 20))
        std::string().swap(s_buffer);
    s_buffer.clear();
    return s_buffer;
}

// utf8::countChars, looking at the stop flag between slices of a long text. Slices end on
// character boundaries, so they add up to the count of the whole.
size_t countCharsPolled(const TermStore& s, std::string_view text)
{
    constexpr size_t slice = StopInterval * 256;
    size_t count = 0;
    uint64_t step = 0;
    while (text.size() > slice) {
        size_t end = slice;
        while (end < text.size() && utf8::isContinuation(text[end]))
            ++end;
        count += utf8::countChars(text.substr(0, end));
        text.remove_prefix(end);
        pollStop(s, step += StopInterval);
    }
    return count + utf8::countChars(text);
}

// The characters of `text` as a list of one-character atoms, or of codes. The list is laid out
// directly on the heap, two cells per element. `count` is the number of characters, when known.
Cell charList(TermStore& s, std::string_view text, bool codes, size_t count = npos)
{
    if (count == npos)
        count = countCharsPolled(s, text);
    if (count == 0)
        return makeAtom(atoms::nil);
    size_t at = s.allocate(2 * count);
    Cell* cells = s.heap + at;
    if (count == text.size()) {
        // ASCII: a byte is a character.
        for (size_t i = 0; i < count; ++i) {
            pollStop(s, i + 1);
            auto byte = static_cast<unsigned char>(text[i]);
            cells[2 * i] = codes ? makeSmallInt(byte) : makeAtom(s.atoms.asciiCharacter(byte));
            cells[2 * i + 1] = makeList(at + 2 * i + 2);
        }
        cells[2 * count - 1] = makeAtom(atoms::nil);
        return makeList(at);
    }
    size_t i = 0;
    for (size_t pos = 0; pos < text.size(); ++i) {
        pollStop(s, i + 1);
        size_t end = utf8::nextChar(text, pos);
        Cell element;
        if (codes)
            element = makeSmallInt(int64_t(utf8::codeAt(text, pos)));
        else if (end == pos + 1 && static_cast<unsigned char>(text[pos]) < 0x80)
            element = characterAtom(s, char32_t(text[pos]));
        else
            element = s.atom(text.substr(pos, end - pos));
        s.heap[at + 2 * i] = element;
        s.heap[at + 2 * i + 1] = i + 1 < count ? makeList(at + 2 * i + 2) : makeAtom(atoms::nil);
        pos = end;
    }
    return makeList(at);
}

// Text gathered a few bytes at a time into a small array, and appended to the string in
// pieces, which costs less than a call per byte.
class TextSink {
public:
    explicit TextSink(std::string& out)
        : m_out(out)
    {
    }
    ~TextSink() { flush(); }
    void add(char byte)
    {
        if (m_used == sizeof m_chunk) [[unlikely]]
            flush();
        m_chunk[m_used++] = byte;
    }
    void add(std::string_view bytes)
    {
        if (bytes.size() == 1) {
            add(bytes[0]);
            return;
        }
        flush();
        m_out.append(bytes);
    }
    void flush()
    {
        m_out.append(m_chunk, m_used);
        m_used = 0;
    }

private:
    std::string& m_out;
    char m_chunk[128];
    size_t m_used = 0;
};

// The common case of listText in one pass: a proper list of ASCII codes or one-character ASCII
// atoms. False, with `out` unfinished, for anything else (a longer character, an element in
// error, a list that is not proper), which the full walk then takes with its errors in order.
bool listTextAtOnce(TermStore& s, Cell list, bool codes, std::string& out)
{
    // Brent's cycle detection, as inspectList does it.
    Cell d = s.deref(list);
    Cell lap = d;
    uint64_t lapLength = 1, steps = 0, length = 0;
    char chunk[64];
    size_t used = 0;
    while (tagOf(d) == TagList) {
        pollStop(s, ++length);
        const Cell* pair = s.heap + cellValue(d);
        Cell element = s.deref(pair[0]);
        char byte;
        if (codes) {
            if (tagOf(element) != TagInt || uint64_t(smallIntValue(element)) >= 0x80)
                return false;
            byte = char(smallIntValue(element));
        } else {
            if (tagOf(element) != TagAtom)
                return false;
            std::string_view name = s.atomName(element);
            if (name.size() != 1 || static_cast<unsigned char>(name[0]) >= 0x80)
                return false;
            byte = name[0];
        }
        if (used == sizeof chunk) {
            out.append(chunk, used);
            used = 0;
        }
        chunk[used++] = byte;
        d = s.deref(pair[1]);
        if (d == lap)
            return false;
        if (++steps == lapLength) {
            lap = d;
            lapLength *= 2;
            steps = 0;
        }
    }
    out.append(chunk, used);
    return d == makeAtom(atoms::nil);
}

// Reads a list of one-character atoms, or of codes, into `out`. With `strict`, a list that is not
// one records the ISO error; without, the answer is just false.
bool listText(TermStore& s, Cell list, bool codes, bool strict, std::string& out)
{
    size_t start = out.size();
    if (listTextAtOnce(s, list, codes, out))
        return true;
    out.resize(start);
    ListShape shape = inspectList(s, list);
    if (shape == ListShape::Other)
        return strict && raiseType(s, atoms::list, s.deref(list));
    TextSink sink(out);
    std::string wide; // the UTF-8 form of one code beyond ASCII
    uint64_t step = 0;
    Cell d = s.deref(list);
    for (; tagOf(d) == TagList; d = s.deref(s.args(d)[1])) {
        pollStop(s, ++step);
        Cell element = s.deref(s.args(d)[0]);
        if (TermStore::isVar(element))
            return strict && raiseInstantiation(s);
        if (codes) {
            if (tagOf(element) != TagInt || !utf8::isCharacterCode(smallIntValue(element))) {
                // Every character code is a small integer; a big one is no code either.
                return strict && raiseRepresentation(s, atoms::character_code);
            }
            char32_t code = char32_t(smallIntValue(element));
            if (code < 0x80) {
                sink.add(char(code));
            } else {
                wide.clear();
                utf8::appendChar(wide, code);
                sink.add(wide);
            }
        } else {
            if (!isCharacterAtom(s, element))
                return strict && raiseType(s, atoms::character, element);
            sink.add(s.atomName(element));
        }
    }
    if (shape == ListShape::Partial)
        return strict && raiseInstantiation(s);
    return true;
}

// The list argument of atom_chars/2 and its kin when the other argument is known: it may still be
// partial, and its elements unbound, but what is there must be of the right kind; false with the
// error recorded otherwise. Unifying with the known text alone would just fail on atom_chars(a, b).
bool checkTextList(TermStore& s, Cell list, bool codes)
{
    if (inspectList(s, list) == ListShape::Other)
        return raiseType(s, atoms::list, s.deref(list));
    uint64_t step = 0;
    for (Cell d = s.deref(list); tagOf(d) == TagList; d = s.deref(s.args(d)[1])) {
        pollStop(s, ++step);
        Cell element = s.deref(s.args(d)[0]);
        if (TermStore::isVar(element))
            continue;
        if (codes) {
            if (tagOf(element) != TagInt || !utf8::isCharacterCode(smallIntValue(element)))
                return raiseRepresentation(s, atoms::character_code);
        } else if (!isCharacterAtom(s, element)) {
            return raiseType(s, atoms::character, element);
        }
    }
    return true;
}

// The text write/1 gives a number, kept in place.
struct NumberText {
    char buffer[FloatTextCapacity];
    size_t length;

    NumberText(const TermStore& s, Cell number)
    {
        if (s.isInteger(number))
            length = size_t(std::to_chars(buffer, buffer + sizeof buffer, s.integerValue(number)).ptr - buffer);
        else
            length = formatFloatTo(buffer, s.floatValue(number));
    }
    std::string_view text() const { return { buffer, length }; }
};

bool bi_atom_length_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    std::string_view text;
    if (!expectAtomName(s, args[0], text))
        return false;
    Cell length = s.deref(args[1]);
    std::optional<size_t> known;
    if (!integerOrVar(s, length) || !countOrVar(s, length, known))
        return false;
    size_t count = s.atoms.characters(atomOf(s.deref(args[0])));
    if (known)
        return *known == count;
    s.bind(length, integerCell(s, count));
    return true;
}

// atom_concat(+A, +B, ?C) joins; atom_concat(?A, ?B, +C) splits C, enumerating every split from
// the shortest A on when A and B are both unbound.
bool bi_atom_concat_3(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell first = s.deref(args[0]);
    Cell second = s.deref(args[1]);
    Cell whole = s.deref(args[2]);
    if (TermStore::isVar(whole) && (TermStore::isVar(first) || TermStore::isVar(second)))
        return raiseInstantiation(s);
    if (!atomOrVar(s, first) || !atomOrVar(s, second) || !atomOrVar(s, whole))
        return false;

    if (TermStore::isVar(whole)) {
        std::string& joined = textBuffer();
        joined += s.atomName(first);
        joined += s.atomName(second);
        s.bind(whole, s.atom(joined));
        return true;
    }
    std::string_view text = s.atomName(whole);
    if (TermStore::isAtom(first) && TermStore::isAtom(second)) {
        std::string_view prefix = s.atomName(first);
        std::string_view suffix = s.atomName(second);
        return text.size() == prefix.size() + suffix.size() && text.starts_with(prefix) && text.ends_with(suffix);
    }
    if (TermStore::isAtom(first)) {
        std::string_view prefix = s.atomName(first);
        if (!text.starts_with(prefix) || !utf8::isBoundary(text, prefix.size()))
            return false;
        return s.unify(second, s.atom(text.substr(prefix.size())));
    }
    if (TermStore::isAtom(second)) {
        std::string_view suffix = s.atomName(second);
        if (!text.ends_with(suffix) || !utf8::isBoundary(text, text.size() - suffix.size()))
            return false;
        return s.unify(first, s.atom(text.substr(0, text.size() - suffix.size())));
    }
    // The state is the byte offset of the next split, plus one so that it is never 0.
    size_t split = e.redoState() == 0 ? 0 : size_t(e.redoState() - 1);
    for (uint64_t step = 1;; ++step) {
        pollStop(s, step);
        size_t mark = s.trailTop;
        bool ok = s.unify(first, s.atom(text.substr(0, split))) && s.unify(second, s.atom(text.substr(split)));
        bool last = split == text.size();
        size_t next = last ? split : utf8::nextChar(text, split);
        if (ok) {
            if (!last)
                e.retryWith(uint64_t(next) + 1);
            return true;
        }
        if (last)
            return false;
        s.undoTrail(mark);
        split = next;
    }
}

// --- sub_atom/5 ---

// Where an enumeration of sub_atom/5 stands between two solutions. `position` and `index` mean
// different things per mode (see bi_sub_atom_5); `total` is always the atom's length.
struct Cursor {
    size_t position;
    size_t index;
    size_t total;
};

// A cursor packed into the 64 bits of a redo state, so that resuming costs no pass over the atom:
//   bit 63        always set, so that no state is 0 (0 means a first call)
//   bit 62        clear: the narrow form, for atoms under 1 MiB: position in bits 0-19, index in
//                 bits 20-39, total in bits 40-59
//                 set: the wide form: position in bits 0-29, index in bits 30-59, and bit 61 set
//                 when total equals the byte size; otherwise total is counted again on resuming
// FIXME: so an enumeration with many solutions over an atom of more than 1 MiB with characters
// beyond ASCII makes one pass over the atom per solution.
constexpr uint64_t CursorMark = uint64_t(1) << 63;
constexpr uint64_t CursorWide = uint64_t(1) << 62;
constexpr uint64_t CursorTotalIsSize = uint64_t(1) << 61;
constexpr size_t NarrowLimit = size_t(1) << 20;
constexpr size_t WideLimit = size_t(1) << 30;

// False, with resource_error(memory) recorded, for an atom too long for the wide form.
bool encodeCursor(TermStore& s, const Cursor& c, std::string_view text, uint64_t& state)
{
    if (text.size() < NarrowLimit) {
        state = CursorMark | c.position | (uint64_t(c.index) << 20) | (uint64_t(c.total) << 40);
        return true;
    }
    if (text.size() >= WideLimit)
        return raiseResource(s, atoms::memory);
    state = CursorMark | CursorWide | (c.total == text.size() ? CursorTotalIsSize : 0) | c.position | (uint64_t(c.index) << 30);
    return true;
}

Cursor decodeCursor(uint64_t state, std::string_view text)
{
    if (!(state & CursorWide)) {
        constexpr uint64_t field = NarrowLimit - 1;
        return { size_t(state & field), size_t((state >> 20) & field), size_t((state >> 40) & field) };
    }
    constexpr uint64_t field = WideLimit - 1;
    size_t total = (state & CursorTotalIsSize) ? text.size() : utf8::countChars(text);
    return { size_t(state & field), size_t((state >> 30) & field), total };
}

// The byte offset of the first occurrence of `sub` at or after `from` that starts and ends on
// character boundaries, or npos.
size_t findOccurrence(std::string_view text, std::string_view sub, size_t from)
{
    while (from <= text.size()) {
        size_t at = text.find(sub, from);
        if (at == npos)
            return npos;
        if (utf8::isBoundary(text, at) && utf8::isBoundary(text, at + sub.size()))
            return at;
        from = at + 1;
    }
    return npos;
}

// One call of sub_atom/5 on the text of its atom.
struct SubAtom {
    Engine& engine;
    TermStore& store;
    Cell* args;
    std::string_view text;
    size_t characters; // in text

    // Unifies Before, Length and After, then Sub unless it is known: the substring of bytes
    // [start, end) that begins `before` characters in and is `length` characters long.
    bool solution(size_t before, size_t length, size_t total, size_t start, size_t end, bool withSub)
    {
        TermStore& s = store;
        if (!s.unify(args[1], integerCell(s, before)) || !s.unify(args[2], integerCell(s, length))
            || !s.unify(args[3], integerCell(s, total - before - length)))
            return false;
        if (!withSub)
            return true;
        // Each retry makes one sub-atom, up to the whole atom: a long one is work enough to look
        // at the stop flag for, as the machine does only every so many retries.
        if (end - start >= s_longSubAtom)
            s.checkStop();
        return s.unify(args[4], s.atom(text.substr(start, end - start)));
    }
    static constexpr size_t s_longSubAtom = 4096;

    // The substring `before` characters in and `length` long, when it lies inside the atom.
    bool single(size_t before, size_t length, size_t total)
    {
        if (before > total || length > total - before)
            return false;
        size_t start = utf8::advanceChars(text, 0, before);
        size_t end = utf8::advanceChars(text, start, length);
        return solution(before, length, total, start, end, true);
    }

    // Tries the candidates from `cursor` on, `next` giving the one after each, until one gives a
    // solution; asks to be called again when another candidate follows it.
    template<typename Try, typename Next>
    bool enumerate(std::optional<Cursor> cursor, Try tryCandidate, Next next)
    {
        for (uint64_t step = 1; cursor; ++step) {
            pollStop(store, step);
            size_t mark = store.trailTop;
            bool ok = tryCandidate(*cursor);
            std::optional<Cursor> following = next(*cursor);
            if (ok) {
                if (following) {
                    uint64_t state;
                    if (!encodeCursor(store, *following, text, state))
                        return false;
                    engine.retryWith(state);
                }
                return true;
            }
            store.undoTrail(mark);
            cursor = following;
        }
        return false;
    }

    // The first cursor on a first call, the saved one on backtracking.
    template<typename Start>
    std::optional<Cursor> resume(Start start)
    {
        uint64_t state = engine.redoState();
        if (state != 0)
            return decodeCursor(state, text);
        return start();
    }
};

// sub_atom(+Atom, ?Before, ?Length, ?After, +Sub): the occurrences of Sub, found by searching
// rather than by trying every substring.
bool subAtomKnown(SubAtom& q, std::string_view sub, std::optional<size_t> before, std::optional<size_t> length, std::optional<size_t> after)
{
    std::string_view text = q.text;
    size_t subLength = utf8::countChars(sub);
    if (length && *length != subLength)
        return false;
    if (before || after) {
        size_t total = q.characters;
        if (subLength > total)
            return false;
        size_t start;
        if (before) {
            start = utf8::advanceChars(text, 0, *before);
        } else {
            if (*after > total - subLength)
                return false;
            start = utf8::advanceChars(text, 0, total - subLength - *after);
        }
        if (start == npos || text.compare(start, sub.size(), sub) != 0 || !utf8::isBoundary(text, start + sub.size()))
            return false;
        size_t at = before ? *before : total - subLength - *after;
        return q.solution(at, subLength, total, start, start + sub.size(), false);
    }
    // Cursor: position is the byte offset of an occurrence, index its character offset.
    auto first = [&]() -> std::optional<Cursor> {
        size_t at = findOccurrence(text, sub, 0);
        if (at == npos)
            return std::nullopt;
        return Cursor { at, utf8::countChars(text.substr(0, at)), q.characters };
    };
    return q.enumerate(
        q.resume(first),
        [&](const Cursor& c) { return q.solution(c.index, subLength, c.total, c.position, c.position + sub.size(), false); },
        [&](const Cursor& c) -> std::optional<Cursor> {
            if (c.position >= text.size())
                return std::nullopt;
            size_t at = findOccurrence(text, sub, utf8::nextChar(text, c.position));
            if (at == npos)
                return std::nullopt;
            return Cursor { at, c.index + utf8::countChars(text.substr(c.position, at - c.position)), c.total };
        });
}

// sub_atom(+Atom, ?Before, ?Length, ?After, ?Sub): solutions by ascending Before, then ascending
// Length. Two known counts fix the substring; with fewer, the unknown ones are enumerated.
bool bi_sub_atom_5(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    std::string_view text;
    if (!expectAtomName(s, args[0], text))
        return false;
    Cell sub = s.deref(args[4]);
    if (!atomOrVar(s, sub))
        return false;
    Cell counts[3] = { s.deref(args[1]), s.deref(args[2]), s.deref(args[3]) };
    for (Cell c : counts)
        if (!integerOrVar(s, c))
            return false;
    std::optional<size_t> before, length, after;
    if (!countOrVar(s, counts[0], before) || !countOrVar(s, counts[1], length) || !countOrVar(s, counts[2], after))
        return false;

    size_t characters = s.atoms.characters(atomOf(s.deref(args[0])));
    SubAtom q { e, s, args, text, characters };
    if (TermStore::isAtom(sub))
        return subAtomKnown(q, s.atomName(sub), before, length, after);

    int known = int(before.has_value()) + int(length.has_value()) + int(after.has_value());
    if (known >= 2) {
        size_t total = characters;
        if (!before) {
            if (*length > total || *after > total - *length)
                return false;
            return q.single(total - *length - *after, *length, total);
        }
        if (!length) {
            if (*before > total || *after > total - *before)
                return false;
            return q.single(*before, total - *before - *after, total);
        }
        if (after && (*before > total || *length > total - *before || *after != total - *before - *length))
            return false;
        return q.single(*before, *length, total);
    }

    if (length) {
        // Cursor: position is the byte offset of Before, index is Before.
        size_t fixed = *length;
        auto first = [&]() -> std::optional<Cursor> {
            size_t total = characters;
            return fixed <= total ? std::optional(Cursor { 0, 0, total }) : std::nullopt;
        };
        return q.enumerate(
            q.resume(first),
            [&](const Cursor& c) { return q.solution(c.index, fixed, c.total, c.position, utf8::advanceChars(text, c.position, fixed), true); },
            [&](const Cursor& c) -> std::optional<Cursor> {
                if (c.index + fixed >= c.total)
                    return std::nullopt;
                return Cursor { utf8::nextChar(text, c.position), c.index + 1, c.total };
            });
    }
    if (after) {
        // Cursor: position is the byte offset of Before, index is Before.
        size_t fixed = *after;
        auto first = [&]() -> std::optional<Cursor> {
            size_t total = characters;
            return fixed <= total ? std::optional(Cursor { 0, 0, total }) : std::nullopt;
        };
        return q.enumerate(
            q.resume(first),
            [&](const Cursor& c) {
                size_t size = c.total - fixed - c.index;
                return q.solution(c.index, size, c.total, c.position, utf8::advanceChars(text, c.position, size), true);
            },
            [&](const Cursor& c) -> std::optional<Cursor> {
                if (c.index + fixed >= c.total)
                    return std::nullopt;
                return Cursor { utf8::nextChar(text, c.position), c.index + 1, c.total };
            });
    }
    if (before) {
        // Cursor: position is the byte offset of Before, index is Length.
        size_t fixed = *before;
        auto first = [&]() -> std::optional<Cursor> {
            size_t total = characters;
            if (fixed > total)
                return std::nullopt;
            return Cursor { utf8::advanceChars(text, 0, fixed), 0, total };
        };
        return q.enumerate(
            q.resume(first),
            [&](const Cursor& c) { return q.solution(fixed, c.index, c.total, c.position, utf8::advanceChars(text, c.position, c.index), true); },
            [&](const Cursor& c) -> std::optional<Cursor> {
                if (fixed + c.index >= c.total)
                    return std::nullopt;
                return Cursor { c.position, c.index + 1, c.total };
            });
    }
    // Nothing known. Cursor: position is Before, index is Length (both in characters); the byte
    // offsets are found again for each solution, which costs no more than making its atom.
    auto first = [&]() -> std::optional<Cursor> { return Cursor { 0, 0, characters }; };
    return q.enumerate(
        q.resume(first),
        [&](const Cursor& c) {
            size_t start = utf8::advanceChars(text, 0, c.position);
            return q.solution(c.position, c.index, c.total, start, utf8::advanceChars(text, start, c.index), true);
        },
        [&](const Cursor& c) -> std::optional<Cursor> {
            if (c.position + c.index < c.total)
                return Cursor { c.position, c.index + 1, c.total };
            if (c.position < c.total)
                return Cursor { c.position + 1, 0, c.total };
            return std::nullopt;
        });
}

// --- conversions between atoms, numbers, characters and codes ---

// atom_chars/2 and atom_codes/2.
bool atomToList(Engine& e, Cell* args, bool codes)
{
    TermStore& s = e.store;
    Cell atom = s.deref(args[0]);
    if (!TermStore::isVar(atom)) {
        if (!TermStore::isAtom(atom))
            return raiseType(s, atoms::atom, atom);
        if (!checkTextList(s, args[1], codes))
            return false;
        return s.unify(args[1], charList(s, s.atomName(atom), codes, s.atoms.characters(atomOf(atom))));
    }
    std::string& text = textBuffer();
    if (!listText(s, args[1], codes, true, text))
        return false;
    s.bind(atom, s.atom(text));
    return true;
}

bool bi_atom_chars_2(Engine& e, Cell* args) { return atomToList(e, args, false); }

bool bi_atom_codes_2(Engine& e, Cell* args) { return atomToList(e, args, true); }

bool bi_char_code_2(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    Cell character = s.deref(args[0]);
    Cell code = s.deref(args[1]);
    if (!TermStore::isVar(character) && !isCharacterAtom(s, character))
        return raiseType(s, atoms::character, character);
    if (!integerOrVar(s, code))
        return false;
    if (!TermStore::isVar(code) && !utf8::isCharacterCode(s.integerValue(code)))
        return raiseRepresentation(s, atoms::character_code);
    if (!TermStore::isVar(character)) {
        std::string_view name = s.atomName(character);
        return s.unify(code, makeSmallInt(int64_t(utf8::codeAt(name, 0))));
    }
    if (TermStore::isVar(code))
        return raiseInstantiation(s);
    s.bind(character, characterAtom(s, char32_t(s.integerValue(code))));
    return true;
}

// number_chars/2 and number_codes/2. A complete list of characters is parsed even when the number
// is known, so that number_chars(1, ['0','1']) holds as it does in other systems; otherwise the
// list is unified with the number's text.
bool numberToList(Engine& e, Cell* args, bool codes)
{
    TermStore& s = e.store;
    Cell number = s.deref(args[0]);
    bool known = !TermStore::isVar(number);
    if (known && !s.isNumber(number))
        return raiseType(s, atoms::number, number);
    std::string& text = textBuffer();
    if (listText(s, args[1], codes, !known, text)) {
        std::optional<Cell> parsed = parseNumber(s, text);
        if (!parsed)
            return raiseSyntax(s, "illegal_number");
        return s.unify(number, *parsed);
    }
    if (!known)
        return false; // the list's error, recorded by listText
    if (!checkTextList(s, args[1], codes))
        return false;
    NumberText digits(s, number);
    return s.unify(args[1], charList(s, digits.text(), codes, digits.text().size()));
}

bool bi_number_chars_2(Engine& e, Cell* args) { return numberToList(e, args, false); }

bool bi_number_codes_2(Engine& e, Cell* args) { return numberToList(e, args, true); }

const BuiltinRow g_atomsBuiltins[] = {
    { "atom_length", 2, bi_atom_length_2, "atom_length(+Atom, ?Length): Length is the number of characters of Atom" },
    { "atom_concat", 3, bi_atom_concat_3, "atom_concat(?Atom1, ?Atom2, ?Atom12): Atom12 is Atom1 followed by Atom2; with Atom12 given, enumerates its splits", BuiltinNondet },
    { "sub_atom", 5, bi_sub_atom_5, "sub_atom(+Atom, ?Before, ?Length, ?After, ?Sub): Sub is the part of Atom after Before characters, Length long, with After characters left; enumerates them", BuiltinNondet },
    { "atom_chars", 2, bi_atom_chars_2, "atom_chars(?Atom, ?Chars): Chars is the list of the characters (one-character atoms) of Atom" },
    { "atom_codes", 2, bi_atom_codes_2, "atom_codes(?Atom, ?Codes): Codes is the list of the character codes of Atom" },
    { "char_code", 2, bi_char_code_2, "char_code(?Char, ?Code): Code is the character code of the one-character atom Char" },
    { "number_chars", 2, bi_number_chars_2, "number_chars(?Number, ?Chars): Chars is the list of the characters of Number written out; with Chars given, reads Number from them" },
    { "number_codes", 2, bi_number_codes_2, "number_codes(?Number, ?Codes): Codes is the list of the character codes of Number written out; with Codes given, reads Number from them" },
};

} // namespace

const BuiltinTable g_atomsBuiltinTable = g_atomsBuiltins;

} // namespace engine
