// Argument checks for natives: the list and character checks, too long to be inline.
#include "builtins/arguments.h"

#include "term/utf8.h"
#include "term/walk.h"

#include <string>

namespace engine {

bool expectList(TermStore& s, Cell arg, std::vector<Cell>& elements)
{
    switch (inspectList(s, arg, &elements)) {
    case ListShape::Proper:
        return true;
    case ListShape::Partial:
        return raiseInstantiation(s);
    case ListShape::Other:
        break;
    }
    return raiseType(s, atoms::list, s.deref(arg));
}

bool expectListOrPartial(TermStore& s, Cell arg, std::vector<Cell>* elements)
{
    if (inspectList(s, arg, elements) != ListShape::Other)
        return true;
    return raiseType(s, atoms::list, s.deref(arg));
}

bool isCharacterAtom(const TermStore& s, Cell d)
{
    if (!TermStore::isAtom(d))
        return false;
    std::string_view name = s.atomName(d);
    return !name.empty() && utf8::nextChar(name, 0) == name.size();
}

std::optional<char32_t> characterCode(const TermStore& s, Cell d)
{
    if (!isCharacterAtom(s, d))
        return std::nullopt;
    std::string_view name = s.atomName(d);
    return utf8::decodeChar(name, 0, name.size());
}

// The one-character ASCII atoms, by their byte. The index is looked up in the atom table once and
// trusted only while it names that character in the table at hand, so the cache needs no care
// when a thread works with several stores, or with a new one in place of an old one.
static Cell asciiCharacterAtom(TermStore& s, char byte)
{
    static thread_local uint32_t s_atoms[128];
    uint32_t& cached = s_atoms[static_cast<unsigned char>(byte)];
    if (cached < s.atoms.size()) {
        std::string_view name = s.atoms.name(cached);
        if (name.size() == 1 && name[0] == byte) [[likely]]
            return makeAtom(cached);
    }
    cached = s.atoms.intern(std::string_view(&byte, 1));
    return makeAtom(cached);
}

Cell characterAtom(TermStore& s, char32_t code)
{
    if (code < 0x80)
        return asciiCharacterAtom(s, char(code));
    std::string text; // at most four bytes: kept in the string itself
    utf8::appendChar(text, code);
    return s.atom(text);
}

} // namespace engine
