// Requests served from bytes in memory, by the same steps and limits as a connection of the server.
#include "web/wire.h"

#include "web/connection.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <sstream>

namespace web {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// The unread rest of the connection's bytes.
struct Input {
    std::string_view bytes;
    size_t position = 0;

    // At most `window` bytes, as the server's bounded buffer holds at most that many unparsed.
    asio::const_buffer rest(size_t window) const
    {
        return asio::buffer(bytes.data() + position, std::min(bytes.size() - position, window));
    }
    bool atEnd() const { return position == bytes.size(); }
};

// Feeds the parser until it has what it was asked for (the header, or with eager parsing the whole
// message). need_more means the bytes ran out, and buffer_overflow that the parser needs more
// than the server's buffer holds at once.
beast::error_code feed(RequestParser& parser, Input& input, bool wholeMessage, size_t window)
{
    beast::error_code ec;
    while (!(wholeMessage ? parser.is_done() : parser.is_header_done())) {
        if (input.atEnd())
            return http::error::need_more;
        auto rest = input.rest(window);
        size_t used = parser.put(rest, ec);
        input.position += used;
        if (ec && ec != http::error::need_more)
            return ec;
        // No progress: the parser wants more than it was shown.
        if (used == 0)
            return rest.size() == window ? http::error::buffer_overflow : http::error::need_more;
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
    beast::error_code ec = feed(parser, input, true, limits.headerLimit);
    if (ec == http::error::body_limit)
        return tooLarge();
    if (ec == http::error::need_more)
        return ReadError { "unexpected EOF" };
    if (ec == http::error::buffer_overflow)
        return ReadError { "chunk header or trailer larger than " + std::to_string(limits.headerLimit) + " bytes" };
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
        beast::error_code ec = feed(parser, input, false, limits.headerLimit);
        if (ec == http::error::need_more)
            return out; // the connection ended inside a header: no reply, as the server gives none
        if (ec) {
            Reply reply;
            replyFraming(reply, 400);
            writeReply(out, reply, 11, false, false);
            return out;
        }
        const auto& header = parser.get();
        Request request { std::string(header.method_string()), std::string(header.target()), {} };
        Reply reply;
        if (unsigned status = transferEncodingFault(parser)) {
            replyFraming(reply, status);
        } else {
            bool bodyTaken = false;
            request.readBody = [&]() -> BodyResult {
                if (bodyTaken)
                    return ReadError { "request body already read" };
                bodyTaken = true;
                return readBody(parser, input, limits, out);
            };
            try {
                router.dispatch(request, reply);
            } catch (const std::exception& fault) {
                replyFault(reply, request, fault.what());
            } catch (...) {
                replyFault(reply, request, "unknown exception");
            }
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
