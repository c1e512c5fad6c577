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
    // Only a list of shape Other is an error here, so an unbound tail passes: [a|T] is accepted,
    // [a|b] is not.
    if (inspectList(s, arg, elements) != ListShape::Other)
        return true;
    return raiseType(s, atoms::list, s.deref(arg));
}

bool isCharacterAtom(const TermStore& s, Cell d)
{
    if (!TermStore::isAtom(d))
        return false;
    std::string_view name = s.atomName(d);
    // Stepping over the first character must land exactly on the end of the name, which holds for
    // one multi-byte character as well as for one ASCII byte. The empty name is ruled out before
    // nextChar reads offset 0.
    return !name.empty() && utf8::nextChar(name, 0) == name.size();
}

std::optional<char32_t> characterCode(const TermStore& s, Cell d)
{
    if (!isCharacterAtom(s, d))
        return std::nullopt;
    // The check above leaves exactly one character, so decoding at offset 0 gives the whole
    // answer.
    std::string_view name = s.atomName(d);
    return utf8::codeAt(name, 0);
}

Cell characterAtom(TermStore& s, char32_t code)
{
    if (code < 0x80)
        return makeAtom(s.atoms.asciiCharacter(static_cast<unsigned char>(code)));
    std::string text; // at most four bytes: kept in the string itself
    utf8::appendChar(text, code);
    return s.atom(text);
}

} // namespace engine
