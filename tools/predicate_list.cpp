// The list of predicates that a new interpreter offers, made from the engine's own registry: the
// rows of the built-in tables (builtins/*.cpp, each with its template and one line) and the
// library text's `%!` lines (prelude.pl), checked against the procedures a fresh interpreter
// really holds. It becomes docs/predicates.md for people and docs/predicates.json for the page.
//
//   predicate_list --write DIR   writes DIR/predicates.md and DIR/predicates.json
//   predicate_list --check DIR   fails unless both files hold what --write would write
#include "builtins/registry.h"
#include "compile/database.h"
#include "engine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {
// The library text as one string. library() scans it for `%! ` lines, and the line numbers counted
// there are the ones its messages give after prelude.pl.
extern const char* const g_preludeText;
}

namespace {

// One row of the lists. The constructor fixes the name and arity, describe() fills the template
// and description, and natives() or library() set the rest.
struct Entry {
    Entry(std::string name, uint32_t arity)
        : name(std::move(name))
        , arity(arity)
    {
    }

    std::string name;
    uint32_t arity;
    std::string templ;
    std::string description;
    // Decides which of the two tables in the markdown the row goes to, and the "library" value in
    // the JSON. A native whose row has the BuiltinListed flag therefore appears among the library
    // predicates.
    bool listed = false; // listed by current_predicate/1, as the library's procedures are
    std::string source;  // where the line is, for messages
    // Stays 0 for natives. For library procedures it is also the sort key that restores the text's
    // order.
    size_t line = 0;     // of a library procedure's %! line
};

using Indicator = std::pair<std::string, uint32_t>;

std::string indicatorText(const std::string& name, uint32_t arity) { return name + "/" + std::to_string(arity); }

// The predicate a template stands for: name(Args...) or a bare name, a prefix or infix operator
// with its operands ("\+ +Goal", "?Term1 = ?Term2"), or the list goal [File|Files].
std::optional<Indicator> indicatorOf(std::string_view templ)
{
    // front() below needs at least one character.
    if (templ.empty())
        return std::nullopt;
    // A list cell is the term '.' with two arguments, so whatever follows the bracket is not
    // looked at.
    if (templ.front() == '[')
        return Indicator { ".", 2 };
    // Only a lower-case ASCII letter leads here. An infix operator spelled in letters still
    // reaches the word count below, because its template begins with the mark of its left operand.
    if (templ.front() >= 'a' && templ.front() <= 'z') {
        size_t end = 0;
        // The cast matters: isalnum is undefined for a negative char, which a byte of non-ASCII
        // text can be.
        while (end < templ.size() && (std::isalnum(static_cast<unsigned char>(templ[end])) || templ[end] == '_'))
            ++end;
        std::string name(templ.substr(0, end));
        std::string_view rest = templ.substr(end);
        if (rest.empty())
            return Indicator { name, 0 };
        // Something follows the name, so it must be exactly one argument list up to the end. A
        // lone "(" fails the second test, so size() - 2 below cannot wrap around.
        if (rest.front() != '(' || rest.back() != ')')
            return std::nullopt;
        // One argument plus one for each comma outside nested brackets: "foo(+A, [B,C], g(D,E))"
        // has two such commas and gives foo/3.
        uint32_t arity = 1;
        int depth = 0;
        for (char c : rest.substr(1, rest.size() - 2)) {
            if (c == '(' || c == '[')
                ++depth;
            else if (c == ')' || c == ']')
                --depth;
            else if (c == ',' && depth == 0)
                ++arity;
        }
        return Indicator { name, arity };
    }
    // Operator templates are told apart by their number of blank-separated words, so an operand
    // must not contain a blank. "\+ +Goal" has two words and gives \+/1, "?Term1 = ?Term2" has
    // three and gives =/2; four or more give no indicator.
    std::vector<std::string> words;
    std::istringstream in { std::string(templ) };
    for (std::string word; in >> word;)
        words.push_back(word);
    if (words.size() == 1)
        return Indicator { words[0], 0 };
    if (words.size() == 2)
        return Indicator { words[0], 1 };
    if (words.size() == 3)
        return Indicator { words[1], 2 };
    return std::nullopt;
}

// Builds the entries and gathers every complaint in `errors` instead of stopping at the first, so
// one run reports them all. Entries may be incomplete when `errors` is not empty, and main() then
// discards them.
class Lister {
public:
    std::vector<std::string> errors;

    // "Template: one line" into `entry`, checked against the predicate it documents.
    void describe(Entry& entry, std::string_view doc)
    {
        // The first ": " separates the two parts, so later ones stay in the description. The
        // second half of the test refuses an empty description.
        size_t colon = doc.find(": ");
        if (colon == std::string_view::npos || colon + 2 == doc.size()) {
            errors.push_back(entry.source + ": the text is not \"Template: what it does\"");
            return;
        }
        entry.templ = std::string(doc.substr(0, colon));
        entry.description = std::string(doc.substr(colon + 2));
        // A template that cannot be parsed and one that parses to another predicate are both
        // errors. For foo/2, the template "foo(+A)" gives foo/1 and is reported.
        auto indicator = indicatorOf(entry.templ);
        if (!indicator || *indicator != Indicator { entry.name, entry.arity })
            errors.push_back(entry.source + ": the template " + entry.templ + " is not one of " + indicatorText(entry.name, entry.arity));
    }

    // Natives, in the registry's order: every row that programs can call says what it does.
    std::vector<Entry> natives()
    {
        std::vector<Entry> entries;
        for (const engine::BuiltinTable* table : engine::builtinTables()) {
            for (const engine::BuiltinRow& row : *table) {
                Entry entry(row.name, row.arity);
                entry.source = "the built-in row of " + indicatorText(entry.name, entry.arity);
                // Names starting with '$' are left out of the list, and must not carry a doc text
                // either.
                if (row.name[0] == '$') {
                    if (row.doc)
                        errors.push_back(entry.source + ": a hidden helper has no place in the list");
                    continue;
                }
                // This has to come before describe(), whose string_view parameter cannot be built
                // from a null pointer.
                if (!row.doc) {
                    errors.push_back(entry.source + ": no template and line (the row's doc field)");
                    continue;
                }
                entry.listed = row.flags & engine::BuiltinListed;
                describe(entry, row.doc);
                entries.push_back(std::move(entry));
            }
        }
        return entries;
    }

    // Library procedures, in the order the library text defines them; each needs a `%!` line.
    std::vector<Entry> library(engine::Engine& e)
    {
        // Keyed by indicator. Each line is erased once its procedure is found, so what remains at
        // the end names nothing that the library defines.
        std::map<Indicator, std::pair<std::string, size_t>> docs; // the line, and its number
        std::istringstream text { std::string(engine::g_preludeText) };
        size_t number = 0;
        for (std::string line; std::getline(text, line);) {
            // Counted before the filter, so that the number is the 1-based line in the whole text.
            ++number;
            if (line.rfind("%! ", 0) != 0)
                continue;
            std::string doc = line.substr(3);
            // Without a ": " the find gives npos and the whole line is tried as a template;
            // describe() then reports the missing separator if a procedure matches.
            auto indicator = indicatorOf(doc.substr(0, doc.find(": ")));
            if (!indicator) {
                errors.push_back("prelude.pl:" + std::to_string(number) + ": no template at the start of the %! line");
                continue;
            }
            // emplace keeps the first line for an indicator and refuses the second, which is
            // reported.
            if (!docs.emplace(*indicator, std::pair { doc, number }).second)
                errors.push_back("prelude.pl:" + std::to_string(number) + ": a second %! line for " + indicatorText(indicator->first, indicator->second));
        }

        std::vector<Entry> entries;
        for (const engine::Predicate* p : e.database().inOrder()) {
            // Natives are covered by natives(), and an entry that is not defined has nothing to
            // document.
            if (p->flags.hidden || !p->flags.defined || p->isNative())
                continue;
            Entry entry(std::string(e.store.atoms.name(p->name)), p->arity);
            Indicator indicator { entry.name, entry.arity };
            auto doc = docs.find(indicator);
            if (doc == docs.end()) {
                errors.push_back("prelude.pl: the library procedure " + indicatorText(entry.name, entry.arity) + " has no %! line above its clauses");
                continue;
            }
            entry.line = doc->second.second;
            entry.source = "prelude.pl:" + std::to_string(entry.line);
            entry.listed = p->flags.library;
            describe(entry, doc->second.first);
            // Only after describe(), which reads the text held in this map node; erasing also ends
            // the use of `doc`.
            docs.erase(doc);
            entries.push_back(std::move(entry));
        }
        for (const auto& [indicator, doc] : docs)
            errors.push_back("prelude.pl:" + std::to_string(doc.second) + ": the %! line names " + indicatorText(indicator.first, indicator.second) + ", which the library does not define");
        // In the text's order, which groups them by topic (the table's order is that of first mention).
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.line < b.line; });
        return entries;
    }
};

// A table cell: a bar would end it.
std::string cell(std::string_view text)
{
    // "a|b" becomes "a\|b".
    std::string out;
    for (char c : text) {
        if (c == '|')
            out += '\\';
        out += c;
    }
    return out;
}

void table(std::ostringstream& out, const std::vector<const Entry*>& entries)
{
    out << "| Predicate | Template | What it does |\n|---|---|---|\n";
    for (const Entry* entry : entries)
        out << "| `" << cell(indicatorText(entry->name, entry->arity)) << "` | `" << cell(entry->templ) << "` | " << cell(entry->description) << " |\n";
}

std::string markdown(const std::vector<Entry>& entries)
{
    // Pointers into `entries`, valid as long as that vector is unchanged. Both lists keep its
    // order.
    std::vector<const Entry*> builtIn, library;
    for (const Entry& entry : entries)
        (entry.listed ? library : builtIn).push_back(&entry);
    std::ostringstream out;
    out << "# Predicates\n\n"
           "<!-- Made by tools/predicate_list from the built-in tables (src/engine/builtins/*.cpp) and the\n"
           "     library text (src/engine/prelude.pl): change those, then run `make predicates`. -->\n\n"
           "Every predicate that a program or a query finds in a new interpreter, "
        << builtIn.size() << " built-in predicates and " << library.size()
        << " library predicates.\n\n"
           "Nothing else exists: there are no modules and no further library, so writeln/1, format/2,\n"
           "forall/2, assert/1 or not/1, for instance, are unknown procedures (an existence error) unless the\n"
           "program defines them.\n\n"
           "In a template, `+` marks an argument that must be given, `?` one that may be given or not, `-` an\n"
           "output that must be unbound, and `@` one that is looked at but never bound.\n\n"
           "## Built-in predicates\n\n"
           "`current_predicate/1` does not list these, and `clause/2` raises a permission error for them.\n\n";
    table(out, builtIn);
    out << "\n## Library predicates\n\n"
           "Static procedures that every new interpreter holds: `current_predicate/1` lists them, and\n"
           "`clause/2` raises a permission error for them.\n\n";
    table(out, library);
    return out.str();
}

// Quotes the text and puts a backslash before quotes and backslashes: the name \+ is written as
// "\\+".
std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string json(const std::vector<Entry>& entries)
{
    std::ostringstream out;
    out << "{\n  \"predicates\": [\n";
    // One object per line. The index is needed to leave out the comma after the last one, which
    // JSON does not allow.
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        out << "    { \"name\": " << jsonString(entry.name) << ", \"arity\": " << entry.arity << ", \"template\": " << jsonString(entry.templ)
            << ", \"description\": " << jsonString(entry.description) << ", \"library\": " << (entry.listed ? "true" : "false") << " }"
            << (i + 1 < entries.size() ? ",\n" : "\n");
    }
    out << "  ]\n}\n";
    return out.str();
}

// No value means that the file could not be opened, which differs from an empty file. Binary mode
// keeps the bytes as they are, so that the comparison in main() is exact.
std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Status 2 marks a wrong call, against 1 for errors in the texts or the files.
int usage()
{
    std::fputs("usage: predicate_list --write DIR | --check DIR\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // argc is tested first, so argv[1] is read only when it exists.
    if (argc != 3 || (std::strcmp(argv[1], "--write") != 0 && std::strcmp(argv[1], "--check") != 0))
        return usage();
    bool check = std::strcmp(argv[1], "--check") == 0;
    std::string dir = argv[2];

    // No program is loaded into it, so its database holds just what a new interpreter starts with.
    engine::Engine e;
    Lister lister;
    std::vector<Entry> entries = lister.natives();
    for (Entry& entry : lister.library(e))
        entries.push_back(std::move(entry));
    for (const std::string& error : lister.errors)
        std::fprintf(stderr, "predicate_list: %s\n", error.c_str());
    // Leaves before either file is opened, so faulty texts never replace the existing lists.
    if (!lister.errors.empty())
        return 1;

    // Both texts are complete before the first file is touched.
    const std::pair<std::string, std::string> files[] = {
        { dir + "/predicates.md", markdown(entries) },
        { dir + "/predicates.json", json(entries) },
    };
    int status = 0;
    for (const auto& [path, content] : files) {
        if (check) {
            // An optional without a value is unequal to every string, so a missing file counts as
            // a mismatch.
            if (readFile(path) != content) {
                std::fprintf(stderr, "predicate_list: %s does not match the engine's registry: run make predicates, and commit the result\n", path.c_str());
                status = 1;
            }
            continue;
        }
        std::ofstream out(path, std::ios::binary);
        out << content;
        // Flushing here brings a write error to light while it can still be reported. A failed
        // open also ends up here, since the stream stays in its failed state. The loop still goes
        // on to the other file.
        if (!out.flush()) {
            std::fprintf(stderr, "predicate_list: cannot write %s\n", path.c_str());
            status = 1;
        }
    }
    return status;
}
