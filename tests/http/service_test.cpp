// The service end to end over real sockets: the cross-origin wrapper, the method check, the
// handlers' replies byte for byte, reading bodies outside the lock, and the connection handling.
#include "test_server.h"

#include "query/query_handler.h"
#include "store/program_store.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;
using test::exchange;
using test::HttpReply;
using test::rawRequest;

namespace {

// Handlers take store::mutex, so a fault route that dies holding it shows that the lock is freed.
web::Route faultRoute()
{
    // The lock guard is a local of the handler, so unwinding from the throw releases the mutex
    // before the exception reaches the server's code.
    return { "/fault", web::withCORS([](const web::Request&, web::Reply&) {
                std::lock_guard lock(store::mutex);
                throw std::runtime_error("deliberate fault");
            }) };
}

// Long enough that a test never sees it fire, and bodies big enough for any test.
test::TestServer& service()
{
    // The tests of one run share this server, and with it the program text that earlier tests left
    // behind. A test that depends on the text must load its own first. The body limit is 1 << 20,
    // or 1,048,576 bytes.
    static test::TestServer s_server({ .stallTimeout = 600s, .bodyLimit = 1 << 20 }, { faultRoute() });
    return s_server;
}

// For stalled and over-large bodies.
test::TestServer& strictService()
{
    // Both values appear in the messages that StalledOrOversizedBodyIsAFailedRead expects ("200
    // ms", "1024 bytes") and in the sizes of its bodies, so they have to change together.
    static test::TestServer s_server({ .stallTimeout = 200ms, .bodyLimit = 1024 });
    return s_server;
}

// Sends one request to service() and returns its reply. It throws when there is none, because the
// ASSERT macros work only in functions that return void; GoogleTest reports the exception as a
// failure of the running test.
HttpReply send(std::string_view request, bool headRequest = false)
{
    auto reply = exchange(service().port(), request, headRequest);
    if (!reply)
        throw std::runtime_error("no reply");
    return *reply;
}

// Each header must appear exactly once, so a handler that repeated what the wrapper sets would
// fail here too. A failed ASSERT returns from this helper, not from the test that called it.
void expectCors(const HttpReply& reply)
{
    // The first entry names std::pair because the element type of the list is deduced from it; the
    // entries in bare braces take that type.
    for (auto [name, value] : { std::pair { "Access-Control-Allow-Origin", "*" }, { "Access-Control-Allow-Methods", "GET, POST, OPTIONS" },
             { "Access-Control-Allow-Headers", "Content-Type" } }) {
        ASSERT_EQ(reply.headerCount(name), 1u) << name;
        EXPECT_EQ(*reply.header(name), value);
    }
}

void expectNoCors(const HttpReply& reply)
{
    for (auto name : { "Access-Control-Allow-Origin", "Access-Control-Allow-Methods", "Access-Control-Allow-Headers" })
        EXPECT_EQ(reply.header(name), nullptr) << name;
}

// The text is passed without its final newline, which the reply adds. Content-Length counts bytes,
// not characters: "Método no permitido" has 19 characters but 20 bytes in UTF-8, so the header
// must say 21.
void expectPlainError(const HttpReply& reply, unsigned status, std::string_view text)
{
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.body, std::string(text) + "\n");
    // A missing header has to stop the helper here, since the next line dereferences the pointer.
    ASSERT_NE(reply.header("Content-Type"), nullptr);
    EXPECT_EQ(*reply.header("Content-Type"), "text/plain; charset=utf-8");
    ASSERT_NE(reply.header("X-Content-Type-Options"), nullptr);
    EXPECT_EQ(*reply.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(*reply.header("Content-Length"), std::to_string(text.size() + 1));
}

// Loading replaces the whole program, so a POST with an empty body resets the text for tests that
// later compare a download.
void loadEmptyProgram()
{
    ASSERT_EQ(send(rawRequest("POST", "/load")).status, 200u);
}

std::string download() { return send(rawRequest("GET", "/download")).body; }

} // namespace

TEST(Wrapper, PreflightOnEveryRouteIsAnsweredWithoutTheHandler)
{
    for (auto path : { "/load", "/add", "/query", "/download" }) {
        SCOPED_TRACE(path);
        HttpReply reply = send(rawRequest("OPTIONS", path));
        EXPECT_EQ(reply.status, 200u);
        expectCors(reply);
        // There is no body to describe, so no type is sent, but the length is still given as 0 so
        // that the client knows where the reply ends.
        EXPECT_EQ(reply.header("Content-Type"), nullptr);
        EXPECT_EQ(*reply.header("Content-Length"), "0");
        EXPECT_EQ(reply.body, "");
    }
}

TEST(Wrapper, EveryWrongMethodGets405WithCrossOriginHeaders)
{
    struct Case {
        const char* method;
        const char* path;
    };
    // Method names are case-sensitive: "post" and "get" are refused on the routes that take POST
    // and GET, and "options" is not taken for a preflight.
    const Case cases[] = {
        { "options", "/load" },
        { "GET", "/load" },
        { "post", "/load" },
        { "PUT", "/load" },
        { "GET", "/add" },
        { "GET", "/query" },
        { "Options", "/query" },
        { "POST", "/download" },
        { "get", "/download" },
        { "DELETE", "/download" },
    };
    // Each request below carries "p(1)." as its body. Starting from an empty program lets the
    // download at the end show that none of them changed it.
    loadEmptyProgram();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        HttpReply reply = send(rawRequest(c.method, c.path, "p(1)."));
        expectCors(reply);
        expectPlainError(reply, 405, "Método no permitido");
        EXPECT_EQ(reply.header("Allow"), nullptr);
    }
    // HEAD is not treated as a GET on "/download". The extra argument tells the client side that
    // this is a HEAD request, whose reply has headers but no body bytes.
    HttpReply head = send(rawRequest("HEAD", "/download"), true);
    EXPECT_EQ(head.status, 405u);
    expectCors(head);
    EXPECT_EQ(download(), "");
}

// Preflights, refused methods and unreadable queries never wait for a request that holds the
// program store's lock.
TEST(Wrapper, PreflightAnd405AreAnsweredWhileTheLockIsHeld)
{
    // The first call starts the server, which is done before the lock is taken so that nothing but
    // the requests themselves runs under it.
    service();
    // Held by the test's own thread until the test ends. A request that needed the mutex could not
    // be answered before then, so each reply below shows that its path does not take it.
    std::lock_guard lock(store::mutex);
    for (auto [path, wrongMethod] : { std::pair { "/load", "GET" }, { "/add", "GET" }, { "/query", "GET" }, { "/download", "POST" } }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(send(rawRequest("OPTIONS", path)).status, 200u);
        EXPECT_EQ(send(rawRequest(wrongMethod, path)).status, 405u);
    }
    // The server runs inside the test process, so what a handler prints can be captured here. This
    // capture merely keeps the expected message out of the test output.
    testing::internal::CaptureStdout();
    // The JSON breaks off after the colon, so it is refused while being parsed, before the program
    // store is needed.
    EXPECT_EQ(send(rawRequest("POST", "/query", "{\"query\": ")).status, 400u);
    testing::internal::GetCapturedStdout();
}

TEST(Load, EmptyBodyLoadsAndDownloadsEmpty)
{
    HttpReply load = send(rawRequest("POST", "/load?x=1"));
    EXPECT_EQ(load.status, 200u);
    expectCors(load);
    EXPECT_EQ(load.body, "Código Prolog cargado exitosamente");
    // 34 characters, one of them two bytes long in UTF-8, make 35 bytes.
    EXPECT_EQ(*load.header("Content-Length"), "35");
    EXPECT_EQ(*load.header("Content-Type"), "text/plain; charset=utf-8");
    // The success reply has the same content type as the plain errors but not their "nosniff"
    // header, which distinguishes this case from expectPlainError.
    EXPECT_EQ(load.header("X-Content-Type-Options"), nullptr);

    HttpReply reply = send(rawRequest("GET", "/download"));
    EXPECT_EQ(reply.status, 200u);
    expectCors(reply);
    EXPECT_EQ(*reply.header("Content-Disposition"), "attachment; filename=code.pl");
    // No charset is named, unlike in the reply to the load: the stored bytes go out as they came
    // and need not be valid UTF-8.
    EXPECT_EQ(*reply.header("Content-Type"), "text/plain");
    EXPECT_EQ(*reply.header("Content-Length"), "0");
    EXPECT_EQ(reply.body, "");
}

// A program that does not compile is still the program: download returns it byte for byte.
TEST(Load, RejectedProgramIsKeptAndDownloadedByteForByte)
{
    // The bytes are chosen to show any rewriting of the text: a byte order mark, CRLF line ends
    // and 0xFF, which is never valid in UTF-8. The open parentheses make the compile fail. The
    // JSON content type sent with it makes no difference to how the body is taken.
    const std::string program = "\xEF\xBB\xBFp(1).\r\nq(\xFF, (.\r\n";
    testing::internal::CaptureStdout();
    HttpReply reply = send(rawRequest("POST", "/load", program, "Content-Type: application/json\r\n"));
    std::string printed = testing::internal::GetCapturedStdout();
    expectCors(reply);
    expectPlainError(reply, 500, "Error al cargar el código Prolog");
    // The compiler's reason goes to standard output, while the client gets the general message
    // without it.
    EXPECT_TRUE(printed.starts_with("Error al cargar el código Prolog: ")) << printed;
    EXPECT_TRUE(printed.ends_with("\n"));

    HttpReply first = send(rawRequest("GET", "/download"));
    EXPECT_EQ(first.body, program);
    EXPECT_EQ(*first.header("Content-Type"), "text/plain");
    // A second download gives the same bytes, so reading the program does not consume it.
    EXPECT_EQ(send(rawRequest("GET", "/download")).body, program);
}

TEST(Add, ClauseWithoutParenthesisIsRefusedAndChangesNothing)
{
    loadEmptyProgram();
    // The check looks for a parenthesis, not for valid Prolog: "foo." and "a :- b." are
    // well-formed clauses and are refused all the same.
    for (auto body : { "", " \r\n\t ", "\xC2\xA0\xE3\x80\x80", "foo.", "a :- b." }) {
        SCOPED_TRACE(body);
        testing::internal::CaptureStdout();
        HttpReply reply = send(rawRequest("POST", "/add", body));
        // A refusal prints nothing, in contrast to a clause that passes the check and then fails
        // to compile.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        expectCors(reply);
        expectPlainError(reply, 400, "Hecho o regla inválido");
    }
    EXPECT_EQ(download(), "");
}

// After a failed add the text is what it was before: every later add would fail on it otherwise.
TEST(Add, FailedCompileKeepsTheTextOfBefore)
{
    loadEmptyProgram();
    testing::internal::CaptureStdout();
    // "p(1" contains a parenthesis, so it passes the first check and fails later, in the compile.
    HttpReply reply = send(rawRequest("POST", "/add", "p(1"));
    std::string printed = testing::internal::GetCapturedStdout();
    expectCors(reply);
    EXPECT_EQ(reply.status, 500u);
    EXPECT_TRUE(reply.body.starts_with("Error al agregar el hecho: ")) << reply.body;
    EXPECT_TRUE(reply.body.ends_with("\n"));
    // The prefix "Error al agregar el hecho: " is 27 bytes long, and 28 is that prefix plus the
    // final newline, so what remains is the bare reason. With a body shorter than 27 bytes, substr
    // would throw.
    std::string errorText = reply.body.substr(27, reply.body.size() - 28);
    EXPECT_FALSE(errorText.empty());
    // Here the client is given the same reason that is printed, whereas a failed load keeps it out
    // of the reply.
    EXPECT_EQ(printed, "Error al agregar el hecho: " + errorText + "\n");
    EXPECT_EQ(download(), "");
}

TEST(Query, UnreadableRequestIsRefused)
{
    struct Case {
        const char* body;
        const char* printedReason; // nullptr: any reason
    };
    // An empty or blank body has no JSON value at all and is reported as "EOF". The others are an
    // array in place of an object, a number where a string belongs, an object that is never
    // closed, and form data.
    const Case cases[] = { { "", "EOF" }, { " \n", "EOF" }, { "[\"true.\"]", nullptr }, { "{\"query\": 5}", nullptr },
        { "{\"query\": \"true.\"", nullptr }, { "query=true.", nullptr } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        testing::internal::CaptureStdout();
        HttpReply reply = send(rawRequest("POST", "/query", c.body));
        std::string printed = testing::internal::GetCapturedStdout();
        expectCors(reply);
        expectPlainError(reply, 400, "Consulta inválida");
        // The reason is printed after this prefix; the reply has just the general text.
        const std::string prefix = "Error al leer el cuerpo de la solicitud: ";
        EXPECT_TRUE(printed.starts_with(prefix) && printed.ends_with("\n")) << printed;
        if (c.printedReason) {
            EXPECT_EQ(printed, prefix + c.printedReason + "\n");
        }
    }
}

// A client that stops in the middle of its body does not hold the lock: the handler reads the
// body first. "100 Continue" shows that the handler has begun that read.
TEST(Body, StalledBodyHoldsNoLock)
{
    test::Connection stalled(service().port());
    stalled.send("POST /load HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n");
    auto goOn = stalled.readReply();
    ASSERT_TRUE(goOn);
    EXPECT_EQ(goOn->statusLine, "HTTP/1.1 100 Continue");
    stalled.send("p(1");
    for (auto path : { "/download", "/query" }) {
        SCOPED_TRACE(path);
        // The path is a const char*, so it is wrapped in a string_view to compare characters
        // rather than addresses.
        auto reply = exchange(service().port(), rawRequest(path == std::string_view("/download") ? "GET" : "POST", path, "{}"));
        ASSERT_TRUE(reply);
        // Which status comes back does not matter. That a reply arrives while the other request is
        // still waiting for its body is the point.
        EXPECT_NE(reply->status, 0u);
    }
    // The rest of the body, so that this load ends here and prints nothing into later tests.
    testing::internal::CaptureStdout();
    // The capture starts before this send, because the handler runs on the server's side and may
    // print as soon as its body is complete.
    stalled.send(", (, (, (");
    auto loaded = stalled.readReply();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded);
    // The parentheses are never closed, so the load does not compile.
    EXPECT_EQ(loaded->status, 500u);
}

TEST(Body, StalledOrOversizedBodyIsAFailedRead)
{
    struct Route {
        const char* path;
        const char* reply;
    };
    // The routes differ in what they tell the client about a failed read, though they print the
    // same line for it.
    const Route routes[] = { { "/load", "Error al leer el cuerpo de la solicitud" }, { "/add", "Error al leer el cuerpo de la solicitud" },
        { "/query", "Consulta inválida" } };
    // 100 bytes are declared and three are sent, so the read has to end by the stall timeout.
    const std::string stalledHead = "Host: localhost\r\nContent-Length: 100\r\n\r\np(1";
    // Chunk sizes are hexadecimal: 400 is 1024 bytes, exactly the bound. The one-byte chunk after
    // it brings the total to 1025, so the bound is crossed by the sum, not by one chunk.
    const std::string oversizedChunks = "Host: localhost\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n" + std::string(1024, 'a')
        + "\r\n1\r\nb\r\n0\r\n\r\n";
    // One byte past the bound, and no body follows: the declared length alone is enough for the
    // refusal, with no wait for data.
    const std::string oversizedLength = "Host: localhost\r\nContent-Length: 1025\r\n\r\n";
    struct Body {
        const char* name;
        std::string headAndBody;
        std::string reason;
    };
    const Body bodies[] = { { "stalled", stalledHead, "no request body data for 200 ms" },
        { "chunked past the bound", oversizedChunks, "request body larger than 1024 bytes" },
        { "declared past the bound", oversizedLength, "request body larger than 1024 bytes" } };
    for (const auto& route : routes) {
        for (const auto& body : bodies) {
            SCOPED_TRACE(std::string(route.path) + ", " + body.name);
            testing::internal::CaptureStdout();
            auto reply = exchange(strictService().port(), std::string("POST ") + route.path + " HTTP/1.1\r\n" + body.headAndBody);
            std::string printed = testing::internal::GetCapturedStdout();
            ASSERT_TRUE(reply);
            expectCors(*reply);
            expectPlainError(*reply, 400, route.reply);
            // Part of the body may be unread or still to come, so the server cannot tell where a
            // next request would begin and must end the connection.
            EXPECT_EQ(*reply->header("Connection"), "close");
            EXPECT_EQ(printed, "Error al leer el cuerpo de la solicitud: " + body.reason + "\n");
        }
    }
}

TEST(Body, ChunkedBodyIsReassembled)
{
    // The chunks hold 4, 3 and 5 bytes and join to the 12 bytes "p(1).\r\nq( :-". The CRLF inside
    // the second chunk is data, while the one after each chunk is framing and must not show up in
    // the program.
    std::string request = "POST /load HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "4\r\np(1)\r\n3\r\n.\r\n\r\n5\r\nq( :-\r\n0\r\n\r\n";
    testing::internal::CaptureStdout();
    // The joined text does not compile, but a rejected program is kept, so the download can still
    // show how the body was put together.
    EXPECT_EQ(send(request).status, 500u);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(download(), "p(1).\r\nq( :-");
}

TEST(Connection, KeepAliveAndPipelining)
{
    test::Connection connection(service().port());
    // Two requests in one write: the replies come in order.
    connection.send(rawRequest("OPTIONS", "/query") + rawRequest("GET", "/nowhere"));
    auto first = connection.readReply();
    auto second = connection.readReply();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->status, 200u);
    EXPECT_EQ(second->status, 404u);
    // The 404 before this did not end the connection, so a third request can follow on it.
    connection.send(rawRequest("GET", "/download"));
    auto third = connection.readReply();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->status, 200u);
}

TEST(Connection, Http10ClosesUnlessAskedToKeepAlive)
{
    test::Connection plain(service().port());
    // An HTTP/1.0 request needs no Host header, so none is sent and the request must still be
    // accepted.
    plain.send("GET /download HTTP/1.0\r\n\r\n");
    auto reply = plain.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->statusLine, "HTTP/1.0 200 OK");
    EXPECT_TRUE(plain.closedByServer());

    test::Connection kept(service().port());
    kept.send("GET /download HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    auto keptReply = kept.readReply();
    ASSERT_TRUE(keptReply);
    // HTTP/1.0 closes by default, so the server has to say in its reply that it agreed to keep the
    // connection.
    EXPECT_EQ(*keptReply->header("Connection"), "keep-alive");
    // This request does not ask for keep-alive itself. It can be answered because the one before
    // it did.
    kept.send("OPTIONS /load HTTP/1.0\r\n\r\n");
    auto again = kept.readReply();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200u);
}

TEST(Connection, ExpectContinueIsOnlyAnsweredWhenTheBodyIsWanted)
{
    test::Connection connection(service().port());
    connection.send("POST /load HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
    auto goOn = connection.readReply();
    ASSERT_TRUE(goOn);
    EXPECT_EQ(goOn->statusLine, "HTTP/1.1 100 Continue");
    connection.send("p(1");
    testing::internal::CaptureStdout();
    auto reply = connection.readReply();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500u);
    EXPECT_EQ(download(), "p(1");

    // A refused method never asks for the body, and the connection then ends after the reply.
    test::Connection refused(service().port());
    // The four declared bytes are never sent. The first thing read back is the 405 itself, with no
    // "100 Continue" ahead of it.
    refused.send("GET /load HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    auto final = refused.readReply();
    ASSERT_TRUE(final);
    EXPECT_EQ(final->status, 405u);
    EXPECT_EQ(*final->header("Connection"), "close");
    EXPECT_TRUE(refused.closedByServer());
}

// Malformed headers, and headers that a proxy in front could read otherwise than the service: a
// field continued on a line that begins with a blank (obs-fold), a blank line start before the
// first field, two Host fields.
TEST(Connection, MalformedOrAmbiguousRequestGets400AndClose)
{
    const char* const headers[] = {
        "Host localhost\r\n",
        "Host: localhost\r\nX-A: a\r\n b\r\n",
        "Host: localhost\r\nX-A: a\r\n\tb\r\n",
        " Host: localhost\r\n",
        "Host: localhost\r\nHost: elsewhere\r\n",
    };
    for (const char* header : headers) {
        test::Connection connection(service().port());
        connection.send(std::string("GET /download HTTP/1.1\r\n") + header + "\r\n");
        auto reply = connection.readReply();
        ASSERT_TRUE(reply) << header;
        EXPECT_EQ(reply->status, 400u) << header;
        // These requests are turned down before they reach a route, so the cross-origin wrapper
        // never sees them.
        expectNoCors(*reply);
        EXPECT_TRUE(connection.closedByServer()) << header;
    }
    // A blank inside a value, and a request after one on the same connection, are fine.
    test::Connection connection(service().port());
    connection.send("GET /download HTTP/1.1\r\nHost: localhost\r\nX-A: a b\r\n\r\n" + rawRequest("GET", "/download"));
    for (int i = 0; i < 2; ++i) {
        auto reply = connection.readReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200u);
    }
}

// A fault in a handler is answered with a plain 500 and ends its connection; the lock it held is
// released and the service goes on.
TEST(Connection, FaultIsAnsweredAndEndsOnlyItsConnection)
{
    test::Connection connection(service().port());
    testing::internal::CaptureStderr();
    // Both requests go out in one write, so the second is already on its way when the first one
    // fails. It must get no reply, as the checks below show.
    connection.send(rawRequest("POST", "/fault") + rawRequest("GET", "/download"));
    auto reply = connection.readReply();
    std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply);
    expectPlainError(*reply, 500, "500 Internal Server Error");
    // The handler threw inside withCORS, yet the reply still carries the cross-origin headers, so
    // a browser page can read the error.
    expectCors(*reply);
    EXPECT_EQ(*reply->header("Connection"), "close");
    EXPECT_FALSE(connection.readReply());
    EXPECT_TRUE(connection.closedByServer());
    // The exception's text goes to standard error; the client sees the fixed 500 text.
    EXPECT_NE(logged.find("deliberate fault"), std::string::npos) << logged;
    // A new connection is served as before. If the fault had left the mutex locked, a download
    // that needs it could not finish.
    EXPECT_EQ(send(rawRequest("GET", "/download")).status, 200u);
}

// A body whose end cannot be told from its Transfer-Encoding is never read: the request gets 400
// (501 for a coding other than chunked under it), the connection ends, and the bytes after the
// header are not taken for a next request.
TEST(Framing, TransferEncodingNotEndingInChunkedIsRefusedAndCloses)
{
    struct Case {
        const char* version;
        const char* headers;
        unsigned status;
    };
    // What decides is the last coding over all Transfer-Encoding fields, taken in order. If it is
    // not a plain "chunked", the reply is 400, and a Content-Length beside it does not help. If it
    // is "chunked" with another coding before it, the reply is 501, whether they share one field
    // or stand in two. Over HTTP/1.0 even a plain "chunked" gets 400.
    const Case cases[] = {
        { "HTTP/1.1", "Transfer-Encoding: identity\r\nContent-Length: 5\r\n", 400 },
        { "HTTP/1.1", "Transfer-Encoding: gzip\r\n", 400 },
        { "HTTP/1.1", "Transfer-Encoding: chunked, identity\r\n", 400 },
        { "HTTP/1.1", "Transfer-Encoding: chunked;q=1\r\n", 400 },
        { "HTTP/1.1", "Transfer-Encoding:\r\n", 400 },
        { "HTTP/1.1", "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", 400 },
        { "HTTP/1.1", "Content-Length: 5\r\nTransfer-Encoding: gzip\r\n", 400 },
        { "HTTP/1.0", "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n", 400 },
        { "HTTP/1.1", "Transfer-Encoding: gzip, chunked\r\n", 501 },
        { "HTTP/1.1", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501 },
    };
    loadEmptyProgram();
    // A complete and valid add request. If the server went on reading after the refused one, this
    // would run and leave its clause in the program, where the last check would find it.
    const std::string smuggled = rawRequest("POST", "/add", "smuggled(1).");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.headers);
        test::Connection connection(service().port());
        // The body is well-formed as chunks: size 5, the five bytes "a(1).", then the closing zero
        // chunk. The refusal is therefore due to the headers alone.
        connection.send(std::string("POST /load ") + c.version + "\r\nHost: localhost\r\n" + c.headers + "\r\n" + "5\r\na(1).\r\n0\r\n\r\n" + smuggled);
        auto reply = connection.readReply();
        ASSERT_TRUE(reply);
        expectPlainError(*reply, c.status, c.status == 400 ? "400 Bad Request" : "501 Not Implemented");
        expectNoCors(*reply);
        // HTTP/1.0 closes by default: nothing to say.
        if (std::string_view(c.version) == "HTTP/1.1") {
            ASSERT_NE(reply->header("Connection"), nullptr);
            EXPECT_EQ(*reply->header("Connection"), "close");
        }
        EXPECT_FALSE(connection.readReply());
        EXPECT_TRUE(connection.closedByServer());
    }
    // Neither the load nor the smuggled add ran.
    EXPECT_EQ(download(), "");
}

TEST(Framing, ChunkedBodyUnderSeveralFieldsEndingInChunkedIsRead)
{
    // An empty field adds no coding to the list, so the list here is just "chunked", and the name
    // is matched without regard to case. The same empty field on its own is refused in the test
    // above.
    std::string request = "POST /load HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: \r\nTransfer-Encoding: CHUNKED\r\n\r\n"
                          "5\r\nb(1).\r\n0\r\n\r\n";
    EXPECT_EQ(send(request).status, 200u);
    EXPECT_EQ(download(), "b(1).");
}

// A chunk's header line and the trailer are seen whole before they are parsed, so each is held to
// the header bound; past it the body is unreadable, and the connection ends after the reply.
TEST(Framing, ChunkFramingPastTheHeaderBoundIsAFailedRead)
{
    // 70,000 bytes is more than the bound of 65,536, so one field or one extension of this size
    // crosses it.
    const std::string big(70'000, 'a');
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        { "trailer", "5\r\nc(1).\r\n0\r\nX-Trailer: " + big + "\r\n\r\n" },
        { "many trailer fields", "5\r\nc(1).\r\n0\r\n" + [] {
             std::string fields;
             // Each field is short, from 8 bytes for "X-0: v" with its line end to 11 for "X-9999:
             // v", but together they come to 108,890 bytes. The bound thus covers the trailer as a
             // whole, not each field.
             for (int i = 0; i < 10'000; ++i)
                 fields += "X-" + std::to_string(i) + ": v\r\n";
             return fields;
         }() + "\r\n" },
        { "chunk extension", "5;x=" + big + "\r\nc(1).\r\n0\r\n\r\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Connection connection(service().port());
        testing::internal::CaptureStdout();
        connection.send("POST /query HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n" + c.body);
        auto reply = connection.readReply();
        std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(reply);
        expectPlainError(*reply, 400, "Consulta inválida");
        EXPECT_EQ(*reply->header("Connection"), "close");
        // The program text is only five bytes, far below the body limit of this server, so the
        // message must name the framing and not the body size.
        EXPECT_EQ(printed, "Error al leer el cuerpo de la solicitud: chunk header or trailer larger than 65536 bytes\n");
        EXPECT_TRUE(connection.closedByServer());
    }
    // A trailer within the bound is read and dropped.
    std::string request = "POST /load HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nd(1).\r\n0\r\nX-T: "
        + std::string(60'000, 'b') + "\r\n\r\n";
    EXPECT_EQ(send(request).status, 200u);
    // The download holds the five bytes of the chunk and nothing of the trailer.
    EXPECT_EQ(download(), "d(1).");
}

TEST(Connection, ServesIpv4AndIpv6Loopback)
{
    // IPv4 comes first, so it has already been checked when a host without IPv6 skips the rest. A
    // failed IPv4 connection is not skipped and fails the test.
    for (auto address : { "127.0.0.1", "::1" }) {
        SCOPED_TRACE(address);
        test::Connection connection(service().port(), address);
        if (!connection.connected() && address == std::string_view("::1"))
            GTEST_SKIP() << "no IPv6 loopback here";
        connection.send(rawRequest("OPTIONS", "/download"));
        auto reply = connection.readReply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200u);
    }
}

TEST(Engine, QueryRepliesEverySolutionAsJson)
{
    loadEmptyProgram();
    struct Case {
        const char* body;
        unsigned status;
        const char* reply;
    };
    // A lone solution without named variables becomes the "correcta" message, but two of them give
    // two empty objects. "_" is left out of the results while "_X" is reported. An unbound
    // variable is null, "<" is escaped, and 2.0 is written as 2. 1.0e400 overflows a double to
    // infinity, which JSON cannot express. "{}" is readable JSON, so it is not a 400; its empty
    // query fails later with 500.
    const Case cases[] = {
        { R"({"query": "X = 1 ; X = 2."})", 200, "{\"results\":[{\"X\":1},{\"X\":2}]}\n" },
        { R"({"query": "true."})", 200, "{\"results\":[{\"message\":\"La consulta es correcta\"}]}\n" },
        { R"({"QUERY": "fail."})", 200, "{\"results\":[{\"message\":\"No se encontraron resultados\"}]}\n" },
        { R"({"query": "member(_, [a,b])."})", 200, "{\"results\":[{},{}]}\n" },
        { R"({"query": "member(_, [a])."})", 200, "{\"results\":[{\"message\":\"La consulta es correcta\"}]}\n" },
        { R"({"query": "X = 1."})", 200, "{\"results\":[{\"X\":1}]}\n" },
        { R"({"query": "member(_X, [1])."})", 200, "{\"results\":[{\"_X\":1}]}\n" },
        { R"({"query": "X = Y."})", 200, "{\"results\":[{\"X\":null,\"Y\":null}]}\n" },
        { R"({"query": "X = 'a<b'."})", 200, "{\"results\":[{\"X\":\"a\\u003cb\"}]}\n" },
        { R"({"query": "X = 2.0."})", 200, "{\"results\":[{\"X\":2}]}\n" },
        { R"({"query": "X = f(a)."})", 500, "Error al escanear resultados: conversion failed\n" },
        // A list inside itself: no value, and no endless walk either.
        { R"({"query": "X = [X]."})", 500, "Error al escanear resultados: conversion failed\n" },
        { R"({"query": "X = 1.0e400."})", 500, "Error en la consulta json: unsupported value: +Inf\n" },
        { R"({})", 500, "Error en la consulta EOF\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        HttpReply reply = send(rawRequest("POST", "/query", c.body));
        EXPECT_EQ(reply.status, c.status);
        // Compared in full: a value that cannot be converted replaces the whole reply with the
        // error, with no partial results before it.
        EXPECT_EQ(reply.body, c.reply);
        expectCors(reply);
        if (c.status == 200) {
            EXPECT_EQ(*reply.header("Content-Type"), "application/json");
        }
    }
}

TEST(Engine, AddPlacesTheClauseAndRecompiles)
{
    ASSERT_EQ(send(rawRequest("POST", "/load", "p(1).\nq(1).\n")).status, 200u);
    // The blanks around the clause are trimmed, and it is placed ahead of the clause of p that is
    // already there, not at the end of the text.
    HttpReply add = send(rawRequest("POST", "/add", "  p(0).\n"));
    EXPECT_EQ(add.status, 200u);
    EXPECT_EQ(add.body, "Hecho agregado correctamente");
    EXPECT_EQ(*add.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(download(), "p(0).\np(1).\nq(1).\n");
    // Solutions follow the order of the clauses, so X = 0 coming first shows that the running
    // program was rebuilt in the new order and not just the stored text.
    EXPECT_EQ(send(rawRequest("POST", "/query", R"({"query": "p(X)."})")).body, "{\"results\":[{\"X\":0},{\"X\":1}]}\n");
}

TEST(Engine, QueryOutputGoesToStandardOutputNotTheReply)
{
    loadEmptyProgram();
    testing::internal::CaptureStdout();
    HttpReply reply = send(rawRequest("POST", "/query", R"({"query": "write(hello), nl, X = 1."})"));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply.body, "{\"results\":[{\"X\":1}]}\n");
    // A search and not an exact comparison, so other output around the line does not matter.
    EXPECT_NE(printed.find("hello\n"), std::string::npos) << printed;
}

TEST(Engine, ProgramWritesAndReadsBackItsOwnFiles)
{
    // The term is written with writeq and ended by a period because read has to parse it again:
    // without quotes, 'A b' would come back as a syntax error, and without the period the term
    // would have no end.
    const char* program = "save(T) :- open(data, write, S), writeq(S, T), write(S, '.'), nl(S), close(S).\n"
                          "restore(T) :- open(data, read, S), read(S, T), close(S).\n";
    ASSERT_EQ(send(rawRequest("POST", "/load", program)).status, 200u);
    // Double quotes make a list of characters, so "cd" returns as ["c","d"], while the quoted atom
    // 'A b' returns as one string.
    EXPECT_EQ(send(rawRequest("POST", "/query", R"({"query": "save([1, 'A b', \"cd\"]), restore(X)."})")).body,
        "{\"results\":[{\"X\":[1,\"A b\",[\"c\",\"d\"]]}]}\n");
    // A file written by one query is consulted by a later one; the host's files stay out of reach.
    // (A stream bound to a query variable has no JSON value: the variable is left unbound here.)
    EXPECT_EQ(send(rawRequest("POST", "/query", R"({"query": "\\+ \\+ (open(more, write, S), write(S, 'q(42).'), nl(S), close(S))."})")).body,
        "{\"results\":[{\"S\":null}]}\n");
    // The loaded program defines no q, so the answer 42 can come only from the file.
    EXPECT_EQ(send(rawRequest("POST", "/query", R"({"query": "consult(more), q(X)."})")).body, "{\"results\":[{\"X\":42}]}\n");
    // The catcher's pattern binds F to the name inside the error. The host's file is reported as
    // not existing, rather than as forbidden.
    EXPECT_EQ(send(rawRequest("POST", "/query", R"({"query": "catch(open('/etc/passwd', read, _), error(existence_error(source_sink, F), _), true)."})")).body,
        "{\"results\":[{\"F\":\"/etc/passwd\"}]}\n");
}
