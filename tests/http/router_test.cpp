// The router: clean paths, exact matching, its own 301, 400 and 404 replies, and the "*" target;
// first as a plain function, then over a real socket for the bytes on the wire.
#include "web/router.h"

#include "test_server.h"

#include <gtest/gtest.h>

TEST(Router, CleanPath)
{
    // Each pair is a raw path and its cleaned form. A trailing slash survives, since "/load" and
    // "/load/" are different exact paths: "/load//" becomes "/load/", while a final "." or ".."
    // segment leaves none. A ".." at the root has nothing to climb out of, so "/../..//load" ends
    // at "/load".
    const std::pair<const char*, const char*> cases[] = {
        // clang-format off
        { "/", "/" }, { "/load", "/load" }, { "//load", "/load" }, { "/x/../load", "/load" }, { "/./load", "/load" },
        { "/load/.", "/load" }, { "/load/", "/load/" }, { "/load//", "/load/" }, { "/..", "/" }, { "/../..//load", "/load" },
        { "/a/b/../../load", "/load" }, { "///", "/" }, { "/a/./b/", "/a/b/" }, { "/load/..", "/" },
        // clang-format on
    };
    for (auto [path, clean] : cases)
        EXPECT_EQ(web::cleanPath(path), clean) << path;
}

TEST(Router, DispatchesExactPathsAndAnswersTheRestItself)
{
    struct Case {
        const char* method;
        const char* target;
        unsigned status; // 299 marks "the route's handler ran"
        const char* location;
        bool close;
    };
    // Paths are percent-decoded before they are cleaned and matched. "/%6Coad" decodes to "/load"
    // and runs the handler, while "/%2E%2E/load" decodes to "/../load", which is not clean, and is
    // redirected. Cleaning also comes before the route lookup: "/a b/../x" gets 301 to "/x"
    // although no route has that path.
    const Case cases[] = {
        { "POST", "/load", 299, nullptr, false },
        { "POST", "/load?x=1", 299, nullptr, false },
        { "GET", "/%6Coad", 299, nullptr, false },
        { "GET", "http://example.com:8000/load?x=1", 299, nullptr, false },
        { "GET", "/load/", 404, nullptr, false },
        { "GET", "/LOAD", 404, nullptr, false },
        { "GET", "/", 404, nullptr, false },
        { "GET", "/index.html", 404, nullptr, false },
        { "GET", "//load?x=1", 301, "/load?x=1", false },
        { "GET", "/x/../load", 301, "/load", false },
        { "GET", "/a b/../x", 301, "/x", false },
        { "GET", "/%2E%2E/load", 301, "/load", false },
        { "GET", "/%zz", 400, nullptr, true },
        { "GET", "load", 400, nullptr, true },
        { "OPTIONS", "*", 200, nullptr, false },
        { "GET", "*", 400, nullptr, true },
    };
    web::Router router({ { "/load", [](const web::Request&, web::Reply& reply) { reply.status = 299; } } });
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        web::Reply reply;
        router.dispatch(web::Request::withBody(c.method, c.target, ""), reply);
        EXPECT_EQ(reply.status, c.status);
        // A missing header comes back as a null pointer, so absence is checked against nullptr and
        // presence is asserted before the dereference.
        const std::string* location = reply.header("Location");
        if (c.location) {
            ASSERT_NE(location, nullptr);
            EXPECT_EQ(*location, c.location);
        } else {
            EXPECT_EQ(location, nullptr);
        }
        // In this table the connection is to be closed for the 400 rows alone; the 301 and 404
        // rows leave it usable.
        EXPECT_EQ(reply.closeConnection, c.close);
    }
}

namespace {

// Built at the first call and then shared by the wire tests of this file that run in the same
// process.
test::TestServer& server()
{
    static test::TestServer s_server({});
    return s_server;
}

} // namespace

TEST(Router, NotFoundOnTheWireHasNoCrossOriginHeaders)
{
    auto reply = test::exchange(server().port(), test::rawRequest("GET", "/load/"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->statusLine, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(reply->body, "404 page not found\n");
    EXPECT_EQ(*reply->header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(*reply->header("X-Content-Type-Options"), "nosniff");
    // 18 characters of text plus the newline make 19.
    EXPECT_EQ(*reply->header("Content-Length"), "19");
    EXPECT_EQ(reply->header("Access-Control-Allow-Origin"), nullptr);
}

TEST(Router, RedirectOnTheWireKeepsTheQueryString)
{
    // The path cleans to "/load", which is a real route, yet the POST is redirected instead of
    // being run.
    auto reply = test::exchange(server().port(), test::rawRequest("POST", "/x/..//load?a=1&b=2"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->statusLine, "HTTP/1.1 301 Moved Permanently");
    EXPECT_EQ(*reply->header("Location"), "/load?a=1&b=2");
    EXPECT_EQ(reply->header("Access-Control-Allow-Origin"), nullptr);
}

TEST(Router, AsteriskTargetOnTheWire)
{
    auto options = test::exchange(server().port(), "OPTIONS * HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(options);
    EXPECT_EQ(options->status, 200u);
    EXPECT_EQ(options->body, "");
    EXPECT_EQ(*options->header("Content-Length"), "0");
    EXPECT_EQ(options->header("Access-Control-Allow-Origin"), nullptr);

    // A connection of its own, because the test must still watch it after the reply to see the
    // server close it.
    test::Connection connection(server().port());
    connection.send("GET * HTTP/1.1\r\nHost: localhost\r\n\r\n");
    auto other = connection.readReply();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 400u);
    EXPECT_EQ(other->body, "");
    EXPECT_EQ(*other->header("Connection"), "close");
    EXPECT_EQ(other->header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_TRUE(connection.closedByServer());
}
