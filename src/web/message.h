// Requests and replies as handlers see them: plain values with no socket behind them, so that a
// handler is an ordinary function that runs, and is tested, without any network.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace web {

// Why a request body could not be read; handlers print its text in their diagnostic line.
struct ReadError {
    std::string text;
};

// The whole body, or why it could not be read.
using BodyResult = std::variant<std::string, ReadError>;

struct Request {
    std::string method; // byte for byte as the client sent it
    std::string target; // the request target: path and query string as sent, or "*"
    // Reads the whole body; call it once (a second call gets a ReadError). A handler that never
    // calls it leaves the body unread, and the server then closes the connection after the reply.
    std::function<BodyResult()> readBody;
    // True once the client has closed the connection (or its sending side: a server cannot tell
    // the two apart), so that long work for it may stop. It answers at once, without waiting;
    // null for a request with no connection behind it.
    std::function<bool()> clientLeft;

    // A request whose body is already in memory (for handlers called without a server).
    static Request withBody(std::string method, std::string target, std::string body);
};

// A reply built in memory and written by the server once the handler has returned. The status
// defaults to 200, as for a handler that writes its body without sending a status first.
class Reply {
public:
    unsigned status = 200;
    std::string body;
    // Asks the server to close the connection after this reply.
    bool closeConnection = false;
    // The client has left: nothing is written, and the connection is closed.
    bool abandoned = false;

    // Header names compare without regard to case; setting one replaces every earlier value.
    void setHeader(std::string_view name, std::string value);
    void removeHeader(std::string_view name);
    const std::string* header(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& headers() const { return m_headers; }

private:
    // In the order first set, which is the order they go on the wire.
    std::vector<std::pair<std::string, std::string>> m_headers;
};

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

} // namespace web
