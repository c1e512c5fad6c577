// The standard streams, which the corpus cannot reach: user_input read from a real descriptor
// (terms and characters split across reads, several terms in one read, syntax errors, the end of
// the input and the reset after it) and user_output reaching standard output at once, in order
// with what the process prints itself.
#include "stream/stream_table.h"

#include "engine.h"
#include "query.h"
#include "solver/machine.h"
#include "stream/file_system.h"
#include "writer/writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <chrono>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using namespace engine;

namespace {

// A pipe whose read end stands in for a descriptor of the process (0 for standard input, 1 for
// standard output) while the object lives.
class Redirect {
public:
    explicit Redirect(int descriptor)
        : m_descriptor(descriptor)
    {
        std::fflush(stdout);
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        m_saved = ::dup(descriptor);
        if (descriptor == 0) {
            ::dup2(ends[0], 0);
            ::close(ends[0]);
            m_other = ends[1];
        } else {
            ::dup2(ends[1], descriptor);
            ::close(ends[1]);
            m_other = ends[0];
            ::fcntl(m_other, F_SETFL, O_NONBLOCK);
        }
    }
    ~Redirect()
    {
        std::fflush(stdout);
        ::dup2(m_saved, m_descriptor);
        ::close(m_saved);
        if (m_other >= 0)
            ::close(m_other);
    }

    // Standard input: sends bytes, or ends the input.
    void send(std::string_view bytes) { EXPECT_EQ(::write(m_other, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void finish()
    {
        ::close(m_other);
        m_other = -1;
    }
    // Standard input: waits until the reader has taken every byte sent so far, so that what is
    // sent next arrives in a read of its own.
    void drained() const
    {
        for (int pending = 1; pending > 0;) {
            ::ioctl(0, FIONREAD, &pending);
            if (pending > 0)
                sched_yield();
        }
    }

    // Standard output: everything written so far.
    std::string received()
    {
        std::string text;
        char buffer[256];
        for (ssize_t got; (got = ::read(m_other, buffer, sizeof buffer)) > 0;)
            text.append(buffer, size_t(got));
        return text;
    }

private:
    int m_descriptor;
    int m_saved;
    int m_other;
};

// The first solution of a query as "X = value, ..." (quoted, variables as "_"), "true", "false"
// or "error: text".
std::string solve(Engine& e, std::string_view text)
{
    std::string error;
    auto query = e.startQuery(text, error);
    if (!query)
        return "error: " + error;
    std::string out;
    if (query->next()) {
        for (auto& v : query->variables()) {
            if (!out.empty())
                out += ", ";
            out += v.name + " = ";
            WriteOptions options;
            options.quoted = true;
            writeTerm(out, e.store, e.ops, v.var, options);
        }
        if (out.empty())
            out = "true";
    } else {
        out = query->error() ? "error: " + *query->error() : "false";
    }
    query->close();
    std::string normalized;
    for (size_t i = 0; i < out.size(); ++i) {
        normalized += out[i];
        if (out[i] == '_')
            while (i + 1 < out.size() && isdigit(static_cast<unsigned char>(out[i + 1])))
                ++i;
    }
    return normalized;
}

TEST(FileSystem, WritesStayWithinTheCapacity)
{
    FileSystem files(10);
    std::string& a = files.create("a");
    files.write(a, 0, "12345678");
    EXPECT_THROW(files.write(a, 8, "abc"), ResourceExhausted);
    EXPECT_EQ(a, "12345678");
    files.write(a, 2, "xy"); // overwriting takes no room
    files.write(a, 8, "9!");
    EXPECT_EQ(a, "12xy56789!");
    EXPECT_EQ(files.bytes(), 10u);
    files.clear(a);
    std::string& b = files.create("b");
    files.write(b, 0, "0123456789");
    EXPECT_EQ(files.bytes(), 10u);
}

TEST(StandardInput, CharacterSplitAcrossReads)
{
    Redirect input(0);
    StreamTable table;
    input.send("\xC3");
    std::thread rest([&] {
        input.drained();
        input.send("\xA9z");
    });
    Stream& in = table.userInput();
    Stream::Char c = in.peekChar();
    rest.join();
    EXPECT_EQ(c.code, 0xE9);
    EXPECT_EQ(c.length, 2u);
    in.consume(c.length);
    EXPECT_EQ(in.peekChar().code, 'z');
}

TEST(StandardInput, TermSplitAcrossReads)
{
    Redirect input(0);
    Engine e;
    input.send("foo(X,\n");
    std::thread rest([&] {
        input.drained();
        input.send("  'B'). next.\n");
    });
    EXPECT_EQ(solve(e, "read(T)."), "T = foo(_,'B')");
    rest.join();
    EXPECT_EQ(solve(e, "read(T)."), "T = next");
    // The line feed after the end token of `next.` is left for the next read.
    input.send("x");
    EXPECT_EQ(solve(e, "get_char(C), get_char(D)."), "C = '\\n', D = x");
}

// An end token at the very end of a read is not yet an end token: the text after it may still
// continue the term, as "1.5" does.
TEST(StandardInput, EndTokenAtTheEndOfARead)
{
    Redirect input(0);
    Engine e;
    input.send("X = 1.");
    std::thread rest([&] {
        input.drained();
        input.send("5 .\n");
    });
    EXPECT_EQ(solve(e, "read(T)."), "T = _=1.5");
    rest.join();
}

TEST(StandardInput, SeveralTermsInOneRead)
{
    Redirect input(0);
    Engine e;
    input.send("a. b. c(\"x\").\n");
    EXPECT_EQ(solve(e, "read(A), read(B), read_term(user_input, C, [])."), "A = a, B = b, C = c([x])");
}

TEST(StandardInput, SyntaxErrorSkipsToTheEndToken)
{
    Redirect input(0);
    Engine e;
    input.send("foo bar\n");
    std::thread rest([&] {
        input.drained();
        input.send("baz. ok.\n");
    });
    EXPECT_EQ(solve(e, "catch(read(_), error(E, _), true)."), "E = syntax_error('unexpected token: letter digit(bar)')");
    rest.join();
    EXPECT_EQ(solve(e, "read(T)."), "T = ok");
}

TEST(StandardInput, EndOfInputThenReset)
{
    Redirect input(0);
    Engine e;
    input.send("last.\nxy");
    input.finish();
    EXPECT_EQ(solve(e, "read(T), get_char(C0), get_char(C1), peek_code(P), get_code(C2)."), "T = last, C0 = '\\n', C1 = x, P = 121, C2 = 121");
    // At the end the stream is reset, not past: every read sees the end again, with no error.
    EXPECT_EQ(solve(e, "get_char(C), read(T), get_code(D), peek_char(P)."), "C = end_of_file, T = end_of_file, D = -1, P = end_of_file");
    EXPECT_EQ(solve(e, "stream_property(S, alias(user_input)), stream_property(S, end_of_stream(E)), stream_property(S, eof_action(A))."), "S = <stream>(0), E = not, A = reset");
    EXPECT_EQ(solve(e, "at_end_of_stream."), "true");
    EXPECT_EQ(solve(e, "at_end_of_stream(user_input)."), "true");
}

TEST(StandardInput, IncompleteTermAtTheEnd)
{
    Redirect input(0);
    Engine e;
    input.send("foo(");
    input.finish();
    EXPECT_EQ(solve(e, "catch(read(_), error(E, _), true)."), "E = syntax_error('EOF')");
    EXPECT_EQ(solve(e, "read(T)."), "T = end_of_file");
}

// Input that never comes (an open pipe or terminal that nobody writes to) must not hold a query
// past its time bound: the wait ends with the time-limit error, which catch/3 does not see, and
// the interpreter reads normally afterwards.
TEST(StandardInput, WaitingEndsAtTheStop)
{
    Redirect input(0);
    Engine e;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        e.machine().requestStop();
    });
    EXPECT_EQ(solve(e, "catch(read(_), _, true)."), "error: error(resource_error(time_limit),read_term/3)");
    stopper.join();
    e.machine().clearStop();
    input.send("later.\n");
    EXPECT_EQ(solve(e, "read(T)."), "T = later");
}

TEST(StandardOutput, WritesReachTheDescriptorAtOnceAndInOrder)
{
    Redirect output(1);
    Engine e;
    std::printf("service line\n");
    EXPECT_EQ(solve(e, "write(hello), nl, writeq(user_output, 'A b'), put_char(' '), put_code(233), nl(user_output)."), "true");
    EXPECT_EQ(output.received(), "service line\nhello\n'A b' \xC3\xA9\n");
    std::printf("before ");
    EXPECT_EQ(solve(e, "write(goal), write(' ')."), "true");
    std::printf("after");
    std::fflush(stdout);
    EXPECT_EQ(output.received(), "before goal after");
}

} // namespace
