// The exact-path router.
#include "web/router.h"

#include <algorithm>
#include <cctype>

namespace web {

namespace {

// Turns a request target into a reply in steps: split off the query, decode the path, bring it to
// its clean form, and look that up among the routes. Router::dispatch drives this through
// parseTarget and cleanPath, and the order matters, since the redirect check and the lookup both
// work on decoded text. A target that cannot be parsed gets 400, a path that differs from its
// clean form is redirected with its raw query put back, and an exact match hands the request to
// the route's handler. The only lasting state is the route list given at construction.
struct Target {
    std::string path;                 // decoded
    std::optional<std::string> query; // raw, without its "?"; nullopt when the target had none
};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// target -> origin-form | absolute-form; nullopt for anything else.
std::optional<Target> parseTarget(std::string_view target)
{
    std::string_view rest = target;
    // A proxy-style target ("http://host:port/path") names the path after its authority.
    for (std::string_view scheme : { "http://", "https://" }) {
        if (startsWithIgnoringCase(rest, scheme)) {
            rest.remove_prefix(scheme.size());
            auto pathStart = rest.find_first_of("/?");
            rest = pathStart == std::string_view::npos ? std::string_view {} : rest.substr(pathStart);
            if (rest.empty() || rest.front() == '?')
                return parseTarget(std::string("/").append(rest));
            break;
        }
    }
    if (rest.empty() || rest.front() != '/')
        return std::nullopt;
    Target result;
    // The query is cut off before decoding, so an escaped question mark stays in the path:
    // "/a%3Fb?c" gives the path "/a?b" and the query "c".
    auto queryStart = rest.find('?');
    if (queryStart != std::string_view::npos) {
        result.query = std::string(rest.substr(queryStart + 1));
        rest = rest.substr(0, queryStart);
    }
    if (rest.find('%') == std::string_view::npos) {
        result.path = rest;
        return result;
    }
    auto path = percentDecode(rest);
    if (!path)
        return std::nullopt;
    result.path = std::move(*path);
    return result;
}

// Escapes what may not stand in a path, for the Location of a redirect.
std::string percentEncodePath(std::string_view path)
{
    // '%' and '?' are left out, so one that decoding put into the path is escaped again; a bare
    // '?' would start the query too early.
    static constexpr std::string_view s_allowed = "-._~!$&'()*+,;=:@/";
    static constexpr char s_hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because isalnum and the table index need non-negative values: byte 0xC3 becomes
    // "%C3".
    for (unsigned char c : path) {
        if (std::isalnum(c) || s_allowed.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += s_hex[c >> 4];
            out += s_hex[c & 15];
        }
    }
    return out;
}

} // namespace

std::optional<std::string> percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two characters must follow the sign: for "%4", 0 + 2 reaches the size of 2 and the text
        // is refused.
        if (i + 2 >= text.size())
            return std::nullopt;
        int high = hexValue(text[i + 1]);
        int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        // Together with the loop's own step this passes the whole escape, so decoding happens
        // once: "%2541" gives "%41".
        i += 2;
    }
    return out;
}

// A path with no empty, "." or ".." segment is its own clean form, as most are.
bool isClean(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return false;
    // start may equal the size, which is the empty segment after a final slash. In "/a//b" the
    // segment at 3 is empty but ends before the size of 5, so the path is not clean.
    for (size_t start = 1; start <= path.size(); ++start) {
        size_t end = std::min(path.find('/', start), path.size());
        std::string_view segment = path.substr(start, end - start);
        // An empty last segment is a final slash, which the clean form keeps.
        if ((segment.empty() && end != path.size()) || segment == "." || segment == "..")
            return false;
        start = end;
    }
    return true;
}

// Keeps a stack of segments: "/a/./b//../c/" leaves a and c, and gives "/a/c/". The result starts
// with a slash even for empty input.
std::string cleanPath(std::string_view path)
{
    if (isClean(path))
        return std::string(path);
    std::vector<std::string_view> segments;
    size_t position = 0;
    while (position <= path.size()) {
        size_t end = path.find('/', position);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view segment = path.substr(position, end - position);
        if (segment == "..") {
            // At the root there is nothing to pop, so "/../a" becomes "/a".
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        position = end + 1;
    }
    std::string clean;
    for (auto segment : segments)
        clean.append("/").append(segment);
    // "/a/.." leaves no segment and becomes "/", while "/a/b/.." becomes "/a", as the input did
    // not end in a slash.
    if (clean.empty() || (path.ends_with('/') && clean != "/"))
        clean += '/';
    return clean;
}

Router::Router(std::vector<Route> routes)
    : m_routes(std::move(routes))
{
}

void Router::dispatch(const Request& request, Reply& reply) const
{
    // "*" names the server, not a path: only a server-wide OPTIONS makes sense for it.
    if (request.target == "*") {
        if (request.method != "OPTIONS") {
            reply.status = 400;
            reply.closeConnection = true;
        }
        // An untouched reply is a 200 with an empty body, which answers "OPTIONS *".
        return;
    }
    auto target = parseTarget(request.target);
    if (!target) {
        replyError(reply, "400 Bad Request", 400);
        reply.closeConnection = true;
        return;
    }
    std::string clean = cleanPath(target->path);
    // Both sides are decoded, so "/%6Coad" is looked up as "/load" without a redirect, while
    // "//load?x=1" is sent to "/load?x=1".
    if (clean != target->path) {
        std::string location = percentEncodePath(clean);
        if (target->query)
            location.append("?").append(*target->query);
        reply.status = 301;
        reply.setHeader("Location", std::move(location));
        return;
    }
    // The method is not looked at, so each handler has to deal with whatever method arrives. Of
    // two routes with the same path, the first one gets the request.
    for (const auto& route : m_routes) {
        if (route.path == clean) {
            route.handler(request, reply);
            return;
        }
    }
    replyError(reply, "404 page not found", 404);
}

} // namespace web
