// Terms: read_term/3 reads one term from a text stream with the reader of program text and the
// interpreter's operators and flags; write_term/3 writes one with the ISO write options.
#include "builtins/builtin.h"
#include "builtins/registry.h"
#include "engine.h"
#include "reader/reader.h"
#include "stream/stream_arguments.h"
#include "term/errors.h"
#include "term/walk.h"
#include "writer/writer.h"

#include <string>
#include <utility>
#include <vector>

namespace engine {

namespace {

// Whether a read of standard input may have stopped only because the rest of the term has not
// arrived yet: nothing but layout so far, a term cut off, or an end token (or the end of an
// erroneous term) right at the end of what has arrived, where more text could still change it.
bool mayNeedMore(const ReadOutcome& r, size_t size)
{
    if (r.kind == ReadOutcome::Kind::EndOfText)
        return true;
    if (r.kind == ReadOutcome::Kind::SyntaxError && r.message == "EOF")
        return true;
    return r.end >= size;
}

// Reads the next term of `in`, leaving the stream right after its end token. Standard input is read on until a whole term (or its end) has arrived.
ReadOutcome readFromStream(Engine& e, Stream& in)
{
    TermStore& s = e.store;
    ReadSettings settings { e.ops };
    settings.doubleQuotes = e.flags.doubleQuotes;
    settings.charConversion = e.flags.charConversion ? &e.charConversion : nullptr;
    settings.placeholders = false;
    size_t heapMark = s.heapTop;
    bool more = in.isInteractive();
    ReadOutcome r;
    for (;;) {
        r = readTerm(s, settings, in.text(), in.offset());
        if (!more || !mayNeedMore(r, in.text().size()))
            break;
        // Nothing refers to the cells of the incomplete attempt.
        s.heapTop = heapMark;
        more = in.fill();
    }
    // The layout character or "%" that makes the "." an end token stays in the stream.
    in.consume(r.end - in.offset());
    return r;
}

enum class ReadOption {
    Variables,
    VariableNames,
    Singletons
};

bool bi_read_term_3(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    if (TermStore::isVar(s.deref(args[0])))
        return raiseInstantiation(s);
    std::vector<Cell> optionTerms;
    if (!optionList(s, args[2], optionTerms))
        return false;
    std::vector<std::pair<ReadOption, Cell>> options;
    for (Cell option : optionTerms) {
        if (TermStore::isCompound(option) && s.arityOf(option) == 1) {
            Cell value = s.arg(option, 0);
            switch (s.nameOf(option)) {
            case atoms::variables:
                options.emplace_back(ReadOption::Variables, value);
                continue;
            case atoms::variable_names:
                options.emplace_back(ReadOption::VariableNames, value);
                continue;
            case atoms::singletons:
                options.emplace_back(ReadOption::Singletons, value);
                continue;
            default:
                break;
            }
        }
        return raiseDomain(s, atoms::read_option, option);
    }
    Stream* in;
    if (!inputStreamArgument(e, args[0], StreamType::Text, in))
        return false;
    ReadOutcome r = readFromStream(e, *in);
    switch (r.kind) {
    case ReadOutcome::Kind::Term:
        break;
    case ReadOutcome::Kind::EndOfText: {
        in->reachedEnd();
        r.term = makeAtom(atoms::end_of_file);
        break;
    }
    case ReadOutcome::Kind::SyntaxError:
        return raiseSyntax(s, r.message);
    case ReadOutcome::Kind::Exception:
        return s.raise(r.exception);
    }
    if (!s.unify(args[1], r.term))
        return false;
    auto pairs = [&](bool onlySingletons) {
        std::vector<Cell> items;
        for (const ReadVariable& v : r.variables)
            if (!onlySingletons || v.occurrences == 1)
                items.push_back(s.compound(atoms::equals, { s.atom(v.name), v.var }));
        return s.listOf(items);
    };
    for (auto [option, value] : options) {
        Cell list = option == ReadOption::Variables ? s.listOf(r.allVariables) : pairs(option == ReadOption::Singletons);
        if (!s.unify(value, list))
            return false;
    }
    return true;
}

bool bi_write_term_3(Engine& e, Cell* args)
{
    TermStore& s = e.store;
    if (TermStore::isVar(s.deref(args[0])))
        return raiseInstantiation(s);
    std::vector<Cell> optionTerms;
    if (!optionList(s, args[2], optionTerms))
        return false;
    WriteOptions settings;
    std::vector<std::pair<Cell, std::string>> names;
    bool hasNames = false;
    for (Cell option : optionTerms) {
        bool valid = false;
        if (TermStore::isCompound(option) && s.arityOf(option) == 1) {
            Cell value = s.arg(option, 0);
            switch (s.nameOf(option)) {
            case atoms::quoted:
            case atoms::ignore_ops:
            case atoms::numbervars: {
                int flag;
                if (!booleanOption(s, value, flag))
                    return false;
                valid = flag >= 0;
                // clang-format off
                bool& target = s.nameOf(option) == atoms::quoted ? settings.quoted : s.nameOf(option) == atoms::ignore_ops ? settings.ignoreOps : settings.numbervars;
                // clang-format on
                target = flag == 1;
                break;
            }
            case atoms::variable_names: {
                // A proper list of Name = Term, Name an atom; a Term that is no variable names
                // nothing.
                hasNames = true;
                std::vector<Cell> items;
                ListShape shape = inspectList(s, value, &items);
                if (shape == ListShape::Partial)
                    return raiseInstantiation(s);
                valid = shape == ListShape::Proper;
                for (size_t i = 0; valid && i < items.size(); ++i) {
                    Cell item = s.deref(items[i]);
                    if (TermStore::isVar(item))
                        return raiseInstantiation(s);
                    valid = TermStore::isCompound(item) && s.nameOf(item) == atoms::equals && s.arityOf(item) == 2;
                    if (!valid)
                        break;
                    Cell name = s.deref(s.arg(item, 0));
                    if (TermStore::isVar(name))
                        return raiseInstantiation(s);
                    valid = TermStore::isAtom(name);
                    if (valid)
                        names.emplace_back(s.arg(item, 1), std::string(s.atomName(name)));
                }
                break;
            }
            default:
                break;
            }
        }
        if (!valid)
            return raiseDomain(s, atoms::write_option, option);
    }
    if (hasNames)
        settings.variableNames = &names;
    Stream* out;
    if (!outputStreamArgument(e, args[0], StreamType::Text, out))
        return false;
    // Written in pieces as the text grows: a term that shares its subterms can be far longer as
    // text than on the heap, and a file stops it at its size limit, the time bound anywhere.
    struct StreamSink final : TextSink {
        Stream& stream;
        explicit StreamSink(Stream& s)
            : stream(s)
        {
        }
        void put(std::string_view piece) override { stream.write(piece); }
    } sink(*out);
    writeTerm(sink, s, e.ops, args[1], settings);
    return true;
}

const BuiltinRow g_termIoBuiltins[] = {
    { "read_term", 3, bi_read_term_3, "read_term(+Stream, ?Term, +Options): reads the next term of Stream (end_of_file at its end); variable_names(V) and similar options tell about its variables" },
    { "write_term", 3, bi_write_term_3, "write_term(+Stream, @Term, +Options): writes Term to Stream, as the options quoted(B), ignore_ops(B) and numbervars(B) say" },
};

} // namespace

const BuiltinTable g_termIoBuiltinTable = g_termIoBuiltins;

} // namespace engine
