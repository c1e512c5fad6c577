// Requests served from bytes in memory, by the same steps and limits as a connection of the server.
#include "web/wire.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http.hpp>

#include <sstream>

namespace web {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using RequestParser = http::request_parser<http::string_body>;

// The unread rest of the connection's bytes.
struct Input {
    std::string_view bytes;
    size_t position = 0;

    asio::const_buffer rest() const { return asio::buffer(bytes.data() + position, bytes.size() - position); }
    bool atEnd() const { return position == bytes.size(); }
};

// Feeds the parser until it has what it was asked for (the header, or with eager parsing the whole
// message). need_more means the bytes ran out, since the parser always sees all that is left.
beast::error_code feed(RequestParser& parser, Input& input, bool wholeMessage)
{
    beast::error_code ec;
    while (!(wholeMessage ? parser.is_done() : parser.is_header_done())) {
        if (input.atEnd())
            return http::error::need_more;
        size_t used = parser.put(input.rest(), ec);
        input.position += used;
        if (ec)
            return ec;
        // No progress without an error cannot end; the parser would need more bytes than there are.
        if (used == 0)
            return http::error::need_more;
    }
    return {};
}

BodyResult readBody(RequestParser& parser, Input& input, const WireLimits& limits, std::string& out)
{
    auto tooLarge = [&] { return ReadError { "request body larger than " + std::to_string(limits.bodyLimit) + " bytes" }; };
    if (parser.is_done())
        return std::string {};
    if (auto length = parser.content_length(); length && *length > limits.bodyLimit)
        return tooLarge();
    const auto& header = parser.get();
    if (header.version() >= 11 && equalsIgnoringAsciiCase(header[http::field::expect], "100-continue")) {
        std::ostringstream goOn;
        goOn << http::response<http::empty_body> { http::status::continue_, 11 };
        out += goOn.str();
    }
    parser.body_limit(limits.bodyLimit);
    parser.eager(true);
    beast::error_code ec = feed(parser, input, true);
    if (ec == http::error::body_limit)
        return tooLarge();
    if (ec == http::error::need_more)
        return ReadError { "unexpected EOF" };
    if (ec)
        return ReadError { ec.message() };
    return std::move(parser.get().body());
}

void writeReply(std::string& out, Reply& reply, unsigned version, bool keepAlive, bool headOnly)
{
    http::response<http::string_body> response;
    response.version(version);
    response.result(reply.status);
    for (const auto& [name, value] : reply.headers())
        response.insert(name, value);
    if (!reply.body.empty() && !reply.header("Content-Type"))
        response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::move(reply.body);
    response.keep_alive(keepAlive);
    response.prepare_payload();
    std::ostringstream wire;
    if (headOnly)
        wire << response.base();
    else
        wire << response;
    out += wire.str();
}

} // namespace

std::string serveBytes(const Router& router, std::string_view bytes, const WireLimits& limits)
{
    std::string out;
    Input input { bytes };
    while (!input.atEnd()) {
        RequestParser parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.headerLimit));
        parser.body_limit(boost::none);
        beast::error_code ec = feed(parser, input, false);
        if (ec == http::error::need_more)
            return out; // the connection ended inside a header: no reply, as the server gives none
        if (ec) {
            Reply reply;
            replyError(reply, "400 Bad Request", 400);
            writeReply(out, reply, 11, false, false);
            return out;
        }
        const auto& header = parser.get();
        Request request { std::string(header.method_string()), std::string(header.target()), {} };
        bool bodyTaken = false;
        request.readBody = [&]() -> BodyResult {
            if (bodyTaken)
                return ReadError { "request body already read" };
            bodyTaken = true;
            return readBody(parser, input, limits, out);
        };
        Reply reply;
        try {
            router.dispatch(request, reply);
        } catch (...) {
            return out;
        }
        bool bodyUnread = !parser.is_done();
        bool keepAlive = header.keep_alive() && !reply.closeConnection && !bodyUnread;
        writeReply(out, reply, header.version(), keepAlive, header.method_string() == "HEAD");
        if (!keepAlive)
            return out;
    }
    return out;
}

} // namespace web
