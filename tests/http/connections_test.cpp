// Connections over real sockets: an idle one is closed, a header or a body that trickles in is
// cut off at its bound, and past the bound on open connections the one that waited longest makes
// room, or, when every connection is busy with a request, the new one gets 503. Small bounds here
// stand for the service's own (a minute idle, half a minute for a header).
#include "test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using test::HttpReply;
using test::rawRequest;

namespace {

// Sends `text` a byte at a time, one every `pause`, until it is all sent or stop is set.
class Trickle {
public:
    Trickle(test::Connection& connection, std::string text, std::chrono::milliseconds pause)
        : m_thread([this, &connection, text = std::move(text), pause] {
            for (char c : text) {
                if (m_stop.load())
                    return;
                connection.send(std::string_view(&c, 1));
                std::this_thread::sleep_for(pause);
            }
        })
    {
    }
    ~Trickle()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

HttpReply expectReply(test::Connection& connection, std::string_view request)
{
    connection.send(request);
    auto reply = connection.readReply();
    if (!reply)
        throw std::runtime_error("no reply");
    return *reply;
}

// A header that would take about ten seconds to arrive at a byte every 20 ms.
std::string slowHeader() { return "GET /download HTTP/1.1\r\nHost: localhost\r\nX-Padding: " + std::string(500, 'p') + "\r\n\r\n"; }

} // namespace

TEST(Idle, ConnectionWithNoRequestIsClosed)
{
    test::TestServer server({ .stallTimeout = 600s, .idleTimeout = 1500ms });
    // Never a request.
    test::Connection silent(server.port());
    // Between requests: kept alive within the bound, closed after it.
    test::Connection kept(server.port());
    EXPECT_EQ(expectReply(kept, rawRequest("OPTIONS", "/query")).status, 200u);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(expectReply(kept, rawRequest("OPTIONS", "/query")).status, 200u);
    EXPECT_TRUE(kept.closedByServer());
    EXPECT_FALSE(kept.readReply());
    EXPECT_TRUE(silent.closedByServer());
}

TEST(SlowHeader, IsAnswered408AtItsBound)
{
    // The stall bound never fires: a byte comes every 20 ms.
    test::TestServer server({ .stallTimeout = 600s, .headerTimeout = 500ms });
    test::Connection connection(server.port());
    Trickle trickle(connection, slowHeader(), 20ms);
    auto reply = connection.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 408u);
    EXPECT_EQ(reply->body, "408 Request Timeout\n");
    EXPECT_EQ(*reply->header("Connection"), "close");
    EXPECT_TRUE(connection.closedByServer());
}

TEST(SlowBody, IsAFailedReadAtItsBound)
{
    test::TestServer server({ .stallTimeout = 600s, .bodyTimeout = 500ms });
    test::Connection connection(server.port());
    const std::string body = "{\"query\": \"" + std::string(1000, ' ') + "true.\"}";
    connection.send("POST /query HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    testing::internal::CaptureStdout();
    std::optional<HttpReply> reply;
    {
        Trickle trickle(connection, body, 20ms);
        reply = connection.readReply();
    }
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400u);
    EXPECT_EQ(reply->body, "Consulta inválida\n");
    EXPECT_EQ(printed, "Error al leer el cuerpo de la solicitud: request body not received within 500 ms\n");
    EXPECT_TRUE(connection.closedByServer());
}

TEST(ConnectionBound, TheLongestWaitingConnectionMakesRoom)
{
    test::TestServer server({ .stallTimeout = 600s, .maxConnections = 4 });
    // Four connections, each served once, in order: the first has waited longest since.
    std::vector<std::unique_ptr<test::Connection>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<test::Connection>(server.port()));
        EXPECT_EQ(expectReply(*idle.back(), rawRequest("OPTIONS", "/load")).status, 200u);
    }
    // A fifth, and then a sixth: each is served, and each time the oldest of the others goes.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // A moment for the threads of the connections just served to be back to waiting.
        std::this_thread::sleep_for(100ms);
        idle.push_back(std::make_unique<test::Connection>(server.port()));
        EXPECT_EQ(expectReply(*idle.back(), rawRequest("GET", "/nowhere")).status, 404u);
        EXPECT_TRUE(idle[round]->closedByServer());
    }
    // The ones not chosen still serve.
    for (int i = 2; i < 4; ++i)
        EXPECT_EQ(expectReply(*idle[i], rawRequest("OPTIONS", "/load")).status, 200u);
}

TEST(ConnectionBound, NoRoomAmongBusyConnectionsGets503)
{
    test::TestServer server({ .stallTimeout = 600s, .maxConnections = 2 });
    // Two requests whose bodies are missing: both connections are busy, with their handlers
    // reading (the 100 Continue says so).
    std::vector<std::unique_ptr<test::Connection>> busy;
    for (int i = 0; i < 2; ++i) {
        busy.push_back(std::make_unique<test::Connection>(server.port()));
        busy.back()->send("POST /query HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 17\r\n\r\n");
        auto goOn = busy.back()->readReply();
        ASSERT_TRUE(goOn);
        ASSERT_EQ(goOn->status, 100u);
    }
    test::Connection refused(server.port());
    refused.send(rawRequest("GET", "/download"));
    auto reply = refused.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503u);
    EXPECT_EQ(reply->body, "503 Service Unavailable\n");
    EXPECT_EQ(*reply->header("Connection"), "close");
    EXPECT_TRUE(refused.closedByServer());

    // The busy ones finish, and then there is room again.
    for (auto& connection : busy) {
        connection->send("{\"query\":\"true.\"}");
        auto done = connection->readReply();
        ASSERT_TRUE(done);
        EXPECT_EQ(done->status, 200u);
    }
    // Their threads are back to waiting a moment after the replies.
    unsigned status = 0;
    for (int attempt = 0; attempt < 100 && status != 200; ++attempt) {
        std::this_thread::sleep_for(20ms);
        test::Connection later(server.port());
        status = expectReply(later, rawRequest("GET", "/download")).status;
    }
    EXPECT_EQ(status, 200u);
}

TEST(ConnectionBound, DerivedFromTheDescriptorLimitByDefault)
{
    web::HttpServer server(web::Router({}), { .port = 0 });
    EXPECT_GE(server.maxConnections(), 16u);
    EXPECT_LE(server.maxConnections(), 10'000u);
}
