// The Prolog corpus: every case of every tests/prolog/*.txt file becomes a named test.
//
// A file is a sequence of blocks. `program:` loads the lines up to `end.` as program text into a
// fresh interpreter (a failing load is a test failure unless the next line is
// `load error: <text>`); each case runs in its own interpreter after that program and every
// earlier query of its block, so a case sees what those queries asserted or set. A case is a line `?- Query` followed by its expected outcome, one line
// per solution in order: `true` for a solution with no variables, otherwise the bindings as
// `X = <term written with writeq>` joined by ", "; then `false` when there are no (more)
// solutions, `deterministic` when moreover the last solution left no choicepoint behind, or
// `error: <text>` for the error that ended solving. At most 20 solutions are
// collected; `...` as the last line accepts any further ones. Variable numbers in texts
// (`_123`) are compared as `_`. Lines starting with `%` are comments. A line
// `memory limit: <MiB>` after a program sets the interpreter's memory budget for the cases of its
// block.
#include "compile/database.h"
#include "engine.h"
#include "query.h"
#include "solver/machine.h"
#include "writer/writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

struct Case {
    std::string file;
    int line;
    std::string program;              // program text loaded before the case (in a fresh interpreter)
    std::vector<std::string> earlier; // queries of the block before this case, replayed first
    std::string loadError;
    size_t memoryLimit; // bytes; 0 for the default
    std::string query;
    std::vector<std::string> expected;
};

std::string normalize(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        out.push_back(text[i]);
        if (text[i] == '_')
            while (i + 1 < text.size() && isdigit(static_cast<unsigned char>(text[i + 1])))
                ++i;
    }
    return out;
}

std::vector<Case> loadCases()
{
    std::vector<Case> cases;
    // The build lists the files (and fails when one is missing or unlisted), so a file that cannot
    // be read here is a fault, not a family without cases.
    std::vector<std::filesystem::path> files;
    std::stringstream names(CORPUS_FILES);
    for (std::string name; std::getline(names, name, ',');)
        files.push_back(std::filesystem::path(CORPUS_DIR) / name);
    for (auto& path : files) {
        std::ifstream in(path);
        if (!in) {
            std::fprintf(stderr, "corpus file missing: %s\n", path.string().c_str());
            std::abort();
        }
        std::string line;
        int number = 0;
        std::string program;
        std::string loadError;
        size_t memoryLimit = 0;
        std::vector<std::string> earlier;
        Case* current = nullptr;
        while (std::getline(in, line)) {
            ++number;
            if (line.rfind("%", 0) == 0)
                continue;
            if (line == "program:") {
                program.clear();
                loadError.clear();
                memoryLimit = 0;
                current = nullptr;
                while (std::getline(in, line)) {
                    ++number;
                    if (line == "end.")
                        break;
                    program += line + "\n";
                }
                earlier.clear();
                continue;
            }
            if (line.rfind("load error: ", 0) == 0) {
                loadError = line.substr(12);
                continue;
            }
            if (line.rfind("memory limit: ", 0) == 0) {
                memoryLimit = size_t(std::stoul(line.substr(14))) << 20;
                continue;
            }
            if (line.rfind("?- ", 0) == 0) {
                cases.push_back({ path.filename().string(), number, program, earlier, loadError, memoryLimit, line.substr(3), {} });
                earlier.push_back(line.substr(3));
                current = &cases.back();
                continue;
            }
            if (line.empty()) {
                current = nullptr;
                continue;
            }
            if (current)
                current->expected.push_back(line);
        }
    }
    return cases;
}

std::string bindings(engine::Engine& e, engine::Query& q)
{
    std::string out;
    for (auto& v : q.variables()) {
        if (!out.empty())
            out += ", ";
        out += v.name + " = ";
        engine::WriteOptions options;
        options.quoted = true;
        options.numbervars = true;
        engine::writeTerm(out, e.store, e.ops, v.var, options);
    }
    return out.empty() ? "true" : out;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.file << ":" << c.line; }

class Corpus : public testing::TestWithParam<Case> { };

// Stops a case that runs too long, so a hang fails quickly instead of stalling the suite.
class Watchdog {
public:
    explicit Watchdog(engine::Machine& machine)
        : m_thread([this, &machine] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, std::chrono::seconds(20), [this] { return m_finished; }))
                machine.requestStop();
        })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

TEST_P(Corpus, Case)
{
    const Case& c = GetParam();
    auto engine = std::make_unique<engine::Engine>();
    engine::Engine& e = *engine;
    // The same cases with the heap collected at every procedure entry: collecting must never
    // change an answer.
    if (std::getenv("CORPUS_COLLECT_ALWAYS"))
        e.machine().setCollectAlways(true);
    if (c.memoryLimit)
        e.setMemoryLimit(c.memoryLimit);
    auto failure = e.consultText(c.program);
    if (c.loadError.empty())
        ASSERT_FALSE(failure) << "program failed to load: " << *failure;
    else {
        ASSERT_TRUE(failure) << "program loaded, expected: " << c.loadError;
        EXPECT_EQ(normalize(*failure), normalize(c.loadError));
    }
    for (const std::string& text : c.earlier) {
        std::string ignored;
        if (auto query = e.startQuery(text, ignored)) {
            Watchdog watchdog(e.machine());
            for (int i = 0; i < 20 && query->next(); ++i) { }
            query->close();
            e.machine().clearStop();
        }
    }
    std::vector<std::string> actual;
    std::string error;
    auto query = e.startQuery(c.query, error);
    if (!query) {
        actual.push_back("error: " + normalize(error));
    } else {
        Watchdog watchdog(e.machine());
        bool more = false;
        bool alternatives = true;
        while (query->next()) {
            if (actual.size() == 20) {
                more = true;
                break;
            }
            actual.push_back(normalize(bindings(e, *query)));
            alternatives = query->alternativesLeft();
        }
        if (more)
            actual.push_back("...");
        else if (query->error())
            actual.push_back("error: " + normalize(*query->error()));
        else if (!alternatives && !c.expected.empty() && c.expected.back() == "deterministic")
            actual.push_back("deterministic");
        else
            actual.push_back("false");
        query->close();
        e.machine().clearStop();
    }
    std::vector<std::string> expected = c.expected;
    if (!expected.empty() && expected.back() == "..." && actual.size() > expected.size() && actual.back() == "...")
        actual.resize(expected.size() - 1), actual.push_back("...");
    std::ostringstream want, got;
    for (auto& l : expected)
        want << "  " << l << "\n";
    for (auto& l : actual)
        got << "  " << l << "\n";
    EXPECT_EQ(actual, expected) << "query: " << c.query << "\nexpected:\n"
                                << want.str() << "got:\n"
                                << got.str();
}

std::string caseName(const testing::TestParamInfo<Case>& info)
{
    std::string name = info.param.file.substr(0, info.param.file.size() - 4) + "_" + std::to_string(info.param.line);
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Prolog, Corpus, testing::ValuesIn(loadCases()), caseName);

} // namespace
