// The bounds on each request's work, end to end over real sockets: a query or a compile that
// runs too long is stopped, a reply that grows too large is refused, a stalled body holds nobody
// up. Each ends with its reply while other clients are served, and the interpreter answers
// normally afterwards.
#include "test_server.h"

#include "query/query_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using test::HttpReply;
using test::rawRequest;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto s_shortTime = 1500ms;
// Far more than any bounded request needs, even in a sanitizer build: the request must end, how
// fast is not judged here.
constexpr auto s_replyWait = 120s;

// Work stops after a short time; replies may be large.
test::TestServer& shortTimeService()
{
    static test::TestServer s_server({ .stallTimeout = 600s, .bodyLimit = 1 << 20 }, {}, { .time = s_shortTime, .replyBytes = 64 << 20 });
    return s_server;
}

// The service's own bounds: 30 seconds, 256 MiB.
test::TestServer& defaultService()
{
    static test::TestServer s_server({ .stallTimeout = 600s, .bodyLimit = 1 << 20 });
    return s_server;
}

// Replies of at most 1 MiB, and time enough that the reply bound always comes first.
test::TestServer& smallReplyService()
{
    static test::TestServer s_server({ .stallTimeout = 600s, .bodyLimit = 1 << 20 }, {}, { .time = 600s, .replyBytes = 1 << 20 });
    return s_server;
}

// An interpreter with a memory budget of 64 MiB.
test::TestServer& smallMemoryService()
{
    static test::TestServer s_server({ .stallTimeout = 600s, .bodyLimit = 1 << 20 }, {}, { .time = 600s, .memoryBytes = 64 << 20 });
    return s_server;
}

// A stalled body fails after a short pause.
test::TestServer& impatientService()
{
    static test::TestServer s_server({ .stallTimeout = 500ms, .bodyLimit = 1 << 20 });
    return s_server;
}

// A request of the query route for `text`, which holds no quote or backslash.
std::string queryRequest(std::string_view text)
{
    return rawRequest("POST", "/query", "{\"query\": \"" + std::string(text) + "\"}");
}

std::optional<HttpReply> roundTrip(uint16_t port, std::string_view request)
{
    test::Connection connection(port, "127.0.0.1", s_replyWait);
    connection.send(request);
    return connection.readReply();
}

HttpReply send(uint16_t port, std::string_view request)
{
    auto reply = roundTrip(port, request);
    if (!reply)
        throw std::runtime_error("no reply");
    return *reply;
}

void load(uint16_t port, std::string_view program)
{
    HttpReply reply = send(port, rawRequest("POST", "/load", program));
    ASSERT_EQ(reply.status, 200u) << reply.body;
}

// Sends `request` and, while it runs, a preflight (answered without the lock) and a quick query
// (which waits for the lock, and is answered once the bounded request has ended) from other
// clients. Returns the bounded request's reply; the others' replies are checked here.
HttpReply runAlongsideOthers(uint16_t port, const std::string& request, Clock::duration limit)
{
    auto started = Clock::now();
    std::optional<HttpReply> bounded;
    std::thread client([&] { bounded = roundTrip(port, request); });
    // A head start, so that the bounded request most likely holds the lock when the others come;
    // every check below holds either way.
    std::this_thread::sleep_for(300ms);
    auto preflight = roundTrip(port, rawRequest("OPTIONS", "/query"));
    auto quick = roundTrip(port, queryRequest("X = 1."));
    client.join();
    EXPECT_LT(Clock::now() - started, limit + 20s) << "the bounded request did not end";

    EXPECT_TRUE(preflight && preflight->status == 200u);
    EXPECT_TRUE(quick);
    if (quick) {
        EXPECT_EQ(quick->status, 200u);
        EXPECT_EQ(quick->body, "{\"results\":[{\"X\":1}]}\n");
    }
    if (!bounded)
        throw std::runtime_error("no reply to the bounded request");
    return *bounded;
}

void expectStartsWith(const std::string& text, std::string_view prefix)
{
    EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
}

constexpr std::string_view s_timeLimitReply = "Error en la consulta error(resource_error(time_limit),";

// The query answers `X = 1.` correctly, and the program loaded last is still there.
void expectAnswersNormally(uint16_t port)
{
    EXPECT_EQ(send(port, queryRequest("X = 1.")).body, "{\"results\":[{\"X\":1}]}\n");
    EXPECT_EQ(send(port, queryRequest("ok.")).body, "{\"results\":[{\"message\":\"La consulta es correcta\"}]}\n");
}

const char* const s_loopingProgram = "spin :- spin.\ntick.\ngrow(T) :- grow(s(T)).\nok.\n";

// Work past the time bound, in a query, a load or an add, ends with an error reply while other
// clients are served; afterwards the service answers normally.
struct TimeLimitCase {
    const char* name;
    bool loadFirst; // the looping program is loaded before the request
    std::string request;
    const char* body = nullptr;               // the whole reply body
    const char* bodyStart = nullptr;          // or how it begins
    const char* printed = nullptr;            // all that the service prints
    std::vector<const char*> printedHas = {}; // or texts among what it prints
    const char* download = nullptr;           // the program's text afterwards
    bool programAnswers = true;               // afterwards the program answers "ok.", not only "X = 1."
};

void PrintTo(const TimeLimitCase& c, std::ostream* out) { *out << c.name; }

const char* const s_loopingDirective = "ok.\n:- assertz((spin :- spin)), spin.\n";

const std::vector<TimeLimitCase>& timeLimitCases()
{
    // clang-format off
    static const std::vector<TimeLimitCase> s_cases = {
        { .name = "EndlessRecursion", .loadFirst = true, .request = queryRequest("spin."),
            .body = "Error en la consulta error(resource_error(time_limit),spin/0)\n",
            .printed = "Error en la consulta Prolog: error(resource_error(time_limit),spin/0)\n" },
        { .name = "CatchCannotInterceptTheStop", .loadFirst = true, .request = queryRequest("catch(spin, _, true)."),
            .bodyStart = s_timeLimitReply.data() },
        { .name = "FailureDrivenLoop", .loadFirst = true, .request = queryRequest("repeat, tick, fail."),
            .bodyStart = s_timeLimitReply.data() },
        // Backtracking into repeat/0 calls no procedure: the engine looks at its stop flag there too.
        { .name = "FailureDrivenLoopOverBuiltIns", .loadFirst = true, .request = queryRequest("repeat, fail."),
            .bodyStart = s_timeLimitReply.data() },
        // A term that grows for ever, and a list that is made longer and longer: whichever bound
        // comes first, time or the engine's memory.
        { .name = "EndlessTerm", .loadFirst = true, .request = queryRequest("grow(0)."),
            .bodyStart = "Error en la consulta error(resource_error(" },
        { .name = "EndlessList", .loadFirst = true, .request = queryRequest("length(L, N), N > 100000000."),
            .bodyStart = "Error en la consulta error(resource_error(" },
        // The rejected text is the program all the same; the directive stopped the compile before
        // ok/0 was installed.
        { .name = "LoadWithLoopingDirective", .loadFirst = false, .request = rawRequest("POST", "/load", s_loopingDirective),
            .body = "Error al cargar el código Prolog\n",
            .printedHas = { "Error al cargar el código Prolog: ", "resource_error(time_limit)" },
            .download = s_loopingDirective, .programAnswers = false },
        // As for the query "repeat, fail.": a loop that calls no procedure is stopped all the same.
        { .name = "LoadWithLoopOverBuiltIns", .loadFirst = false, .request = rawRequest("POST", "/load", "ok.\n:- repeat, fail.\n"),
            .printedHas = { "resource_error(time_limit)" }, .programAnswers = false },
        // Initialization goals run after the procedures are installed.
        { .name = "LoadWithLoopingInitialization", .loadFirst = false,
            .request = rawRequest("POST", "/load", std::string(s_loopingProgram) + ":- initialization(spin).\n"),
            .printedHas = { "resource_error(time_limit)" } },
        // The add was refused, so the program text is the one loaded.
        { .name = "AddWithLoopingInitialization", .loadFirst = true, .request = rawRequest("POST", "/add", ":- initialization(spin)."),
            .bodyStart = "Error al agregar el hecho: error(resource_error(time_limit),", .download = s_loopingProgram },
    };
    // clang-format on
    return s_cases;
}

class TimeLimit : public testing::TestWithParam<TimeLimitCase> { };

} // namespace

TEST_P(TimeLimit, IsStopped)
{
    const TimeLimitCase& c = GetParam();
    uint16_t port = shortTimeService().port();
    if (c.loadFirst)
        load(port, s_loopingProgram);
    testing::internal::CaptureStdout();
    HttpReply reply = runAlongsideOthers(port, c.request, s_shortTime);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply.status, 500u);
    if (c.body) {
        EXPECT_EQ(reply.body, c.body);
    }
    if (c.bodyStart)
        expectStartsWith(reply.body, c.bodyStart);
    if (c.printed) {
        EXPECT_EQ(printed, c.printed);
    }
    for (const char* text : c.printedHas)
        EXPECT_NE(printed.find(text), std::string::npos) << printed;
    if (c.download) {
        EXPECT_EQ(send(port, rawRequest("GET", "/download")).body, c.download);
    }
    if (c.programAnswers) {
        expectAnswersNormally(port);
    } else {
        EXPECT_EQ(send(port, queryRequest("X = 1.")).body, "{\"results\":[{\"X\":1}]}\n");
    }
}

INSTANTIATE_TEST_SUITE_P(PastTheBound, TimeLimit, testing::ValuesIn(timeLimitCases()),
    [](const testing::TestParamInfo<TimeLimitCase>& info) { return std::string(info.param.name); });

TEST(ReplyBound, EndlessSolutionsEndAtTheReplyBound)
{
    uint16_t port = smallReplyService().port();
    load(port, s_loopingProgram);
    testing::internal::CaptureStdout();
    HttpReply reply = runAlongsideOthers(port, queryRequest("repeat."), 600s);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply.status, 500u);
    EXPECT_EQ(reply.body, "Error en la consulta " + std::string(query::s_replyTooLarge) + "\n");
    EXPECT_EQ(printed, "Error en la consulta Prolog: " + std::string(query::s_replyTooLarge) + "\n");
    expectAnswersNormally(port);
}

TEST(ReplyBound, EndlessSolutionsEndAtWhicheverBoundComesFirst)
{
    uint16_t port = shortTimeService().port();
    load(port, s_loopingProgram);
    testing::internal::CaptureStdout();
    HttpReply reply = runAlongsideOthers(port, queryRequest("repeat."), s_shortTime);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply.status, 500u);
    expectStartsWith(reply.body, "Error en la consulta error(resource_error(");
    expectAnswersNormally(port);
}

TEST(ReplyBound, ItsTextIsTheEnginesForMemoryExhaustion)
{
    uint16_t port = smallReplyService().port();
    testing::internal::CaptureStdout();
    HttpReply reply = send(port, queryRequest("throw(error(resource_error(memory), _))."));
    testing::internal::GetCapturedStdout();
    // The engine numbers the variable by where it stands; the rest is the same text.
    std::string_view expected = query::s_replyTooLarge;
    expectStartsWith(reply.body, "Error en la consulta " + std::string(expected.substr(0, expected.rfind('_') + 1)));
}

// The text of an uncaught error goes into the reply (and the diagnostic line): it is bounded as
// results are, and a longer one is answered as the memory it would take.
TEST(ReplyBound, ErrorTextPastTheBoundIsAnsweredAsMemoryExhaustion)
{
    uint16_t port = smallReplyService().port();
    load(port, s_loopingProgram);
    struct Case {
        const char* query;
        const char* replyStart;
    };
    const Case cases[] = {
        // About 0.4 MB of text, within the bound of 1 MiB.
        { "length(L, 50000), throw(L).", "Error en la consulta [_" },
        // About 1.7 MB.
        { "length(L, 200000), throw(L).", "Error en la consulta error(resource_error(memory),_" },
        { "length(L, 200000), throw(error(type_error(integer, L), foo/1)).", "Error en la consulta error(resource_error(memory),_" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        testing::internal::CaptureStdout();
        HttpReply reply = send(port, queryRequest(c.query));
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(reply.status, 500u);
        expectStartsWith(reply.body, c.replyStart);
        EXPECT_LE(reply.body.size(), size_t(1) << 20);
        EXPECT_EQ(printed, "Error en la consulta Prolog: " + reply.body.substr(21));
    }
    // The error of a directive that /add answers with is bounded the same way.
    testing::internal::CaptureStdout();
    HttpReply add = send(port, rawRequest("POST", "/add", ":- length(L, 200000), throw(L)."));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(add.status, 500u);
    expectStartsWith(add.body, "Error al agregar el hecho: error(resource_error(memory),_");
    expectAnswersNormally(port);
}

TEST(ReplyBound, SolutionsWithinTheBoundAreAnsweredWhole)
{
    uint16_t port = smallReplyService().port();
    std::string expected = "{\"results\":[";
    for (int i = 1; i <= 20000; ++i)
        expected += (i > 1 ? ",{\"X\":" : "{\"X\":") + std::to_string(i) + "}";
    expected += "]}\n";
    ASSERT_LT(expected.size(), size_t(1) << 20);
    HttpReply reply = send(port, queryRequest("between(1, 20000, X)."));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, expected);
}

// Ten million elements encode to 50 MB of JSON, well within the service's own bound of 256 MiB,
// so the reply is the whole list.
TEST(ReplyBound, TenMillionElementListIsAnsweredWhole)
{
    uint16_t port = defaultService().port();
    load(port, s_loopingProgram);
    HttpReply reply = runAlongsideOthers(port, queryRequest("length(L, 10000000)."), 30s);
    EXPECT_EQ(reply.status, 200u);
    std::string expected = "{\"results\":[{\"L\":[null";
    expected.reserve(50'000'100);
    for (int i = 1; i < 10'000'000; ++i)
        expected += ",null";
    expected += "]}]}\n";
    EXPECT_EQ(reply.body.size(), expected.size());
    EXPECT_TRUE(reply.body == expected);
    expectAnswersNormally(port);
}

TEST(ReplyBound, TenMillionElementListOverASmallBoundIsRefused)
{
    uint16_t port = smallReplyService().port();
    load(port, s_loopingProgram);
    testing::internal::CaptureStdout();
    HttpReply reply = runAlongsideOthers(port, queryRequest("length(L, 10000000)."), 600s);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply.status, 500u);
    EXPECT_EQ(reply.body, "Error en la consulta " + std::string(query::s_replyTooLarge) + "\n");
    expectAnswersNormally(port);
}

// Work past the memory budget ends with the engine's memory error, caught or not; the service
// goes on, and the program and its clauses are as they were.
TEST(MemoryBound, WorkPastTheBudgetEndsWithTheMemoryError)
{
    uint16_t port = smallMemoryService().port();
    const std::string program = std::string(s_loopingProgram) + "fill(N) :- assertz(f(N, [N, N, N, N])), N1 is N + 1, fill(N1).\n";
    load(port, program);
    struct Case {
        const char* query;
        const char* replyStart;
    };
    const Case cases[] = {
        { "length(L, 100000000).", "Error en la consulta error(resource_error(memory)," },
        { "grow(0).", "Error en la consulta error(resource_error(memory),grow/1)" },
        { "fill(0).", "Error en la consulta error(resource_error(memory)," },
        { "findall(X, between(1, 100000000, X), L).", "Error en la consulta error(resource_error(memory),between/3)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        testing::internal::CaptureStdout();
        HttpReply reply = runAlongsideOthers(port, queryRequest(c.query), 600s);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(reply.status, 500u);
        expectStartsWith(reply.body, c.replyStart);
        expectAnswersNormally(port);
    }
    // Caught by the query, it is an answer like any other.
    EXPECT_EQ(send(port, queryRequest("catch(length(L, 100000000), error(resource_error(R), _), true).")).body,
        "{\"results\":[{\"L\":null,\"R\":\"memory\"}]}\n");
    // The clauses asserted before the error stay; the text of the program is untouched.
    EXPECT_EQ(send(port, queryRequest("f(0, X).")).body, "{\"results\":[{\"X\":[0,0,0,0]}]}\n");
    EXPECT_EQ(send(port, rawRequest("GET", "/download")).body, program);
    EXPECT_EQ(send(port, rawRequest("POST", "/add", "g(1).")).status, 200u);
    EXPECT_EQ(send(port, queryRequest("g(X).")).body, "{\"results\":[{\"X\":1}]}\n");
}

TEST(StalledBody, HoldsNobodyUpAndEndsAsAnUnreadableBody)
{
    uint16_t port = impatientService().port();
    load(port, s_loopingProgram);
    testing::internal::CaptureStdout();
    test::Connection stalled(port, "127.0.0.1", s_replyWait);
    stalled.send("POST /query HTTP/1.1\r\nHost: localhost\r\nContent-Length: 40\r\n\r\n{\"query\": \"X");
    // Others are served while the body is missing.
    EXPECT_EQ(send(port, queryRequest("X = 1.")).body, "{\"results\":[{\"X\":1}]}\n");
    EXPECT_EQ(send(port, rawRequest("GET", "/download")).body, s_loopingProgram);
    auto reply = stalled.readReply();
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400u);
    EXPECT_EQ(reply->body, "Consulta inválida\n");
    expectStartsWith(printed, "Error al leer el cuerpo de la solicitud: ");
    expectAnswersNormally(port);
}

// A client that closes its connection while its work runs: the work stops soon after, with no
// reply, and the next request is served at once rather than after the 30-second bound.
TEST(ClientLeaves, ItsWorkStopsAndTheNextRequestIsServed)
{
    uint16_t port = defaultService().port();
    load(port, s_loopingProgram);
    struct Case {
        const char* route;
        std::string request;
        const char* diagnostic;
    } cases[] = {
        { "query", queryRequest("repeat, fail."), "Error en la consulta Prolog: el cliente cerró la conexión\n" },
        { "add", rawRequest("POST", "/add", ":- initialization(spin)."), "Error al agregar el hecho: el cliente cerró la conexión\n" },
        { "load", rawRequest("POST", "/load", std::string(s_loopingProgram) + ":- repeat, fail.\n"), "Error al cargar el código Prolog: el cliente cerró la conexión\n" },
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        {
            test::Connection leaving(port, "127.0.0.1", s_replyWait);
            leaving.send(c.request);
            // Long enough for the work to have begun and be watched.
            std::this_thread::sleep_for(300ms);
        }
        auto left = Clock::now();
        HttpReply next = send(port, queryRequest("X = 1."));
        auto waited = Clock::now() - left;
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(next.body, "{\"results\":[{\"X\":1}]}\n") << c.route;
        EXPECT_LT(waited, 5s) << c.route << ": the work went on after its client left";
        EXPECT_EQ(printed, c.diagnostic) << c.route;
    }
    // What the abandoned load left: its text is the program, its looping directive stopped.
    EXPECT_EQ(send(port, rawRequest("GET", "/download")).body, std::string(s_loopingProgram) + ":- repeat, fail.\n");
}

// A client that only waits (it sends its request and reads nothing yet) is not taken for gone.
TEST(ClientLeaves, AWaitingClientIsServed)
{
    uint16_t port = defaultService().port();
    load(port, s_loopingProgram);
    test::Connection waiting(port, "127.0.0.1", s_replyWait);
    waiting.send(queryRequest("between(1, 20000000, _), fail ; true."));
    std::this_thread::sleep_for(200ms);
    auto reply = waiting.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "{\"results\":[{\"message\":\"La consulta es correcta\"}]}\n");
}
