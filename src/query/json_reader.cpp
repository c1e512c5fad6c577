// The body of POST /query decoded with Boost.JSON's event parser, so that members are seen in order
// and values nobody asked for are checked but never built.
#include "query/json_reader.h"

#include "web/message.h"

#include <boost/json/basic_parser_impl.hpp>

#include <optional>

namespace query {

namespace {

using boost::json::error_code;
using boost::json::string_view;

// Nesting far deeper than any real request needs, and past it the body is refused. The parser
// recurses once per level (a few hundred bytes of stack each, more in a sanitizer build), so the
// limit keeps it well inside a connection thread's stack.
constexpr size_t s_maxDepth = 4096;

class QueryRequestEvents {
public:
    static constexpr size_t max_object_size = size_t(-1);
    static constexpr size_t max_array_size = size_t(-1);
    static constexpr size_t max_key_size = size_t(-1);
    static constexpr size_t max_string_size = size_t(-1);

    explicit QueryRequestEvents(QueryRequest& request)
        : m_request(request)
    {
    }

    // The reason for a rejection that is ours rather than the parser's.
    std::optional<std::string> failure;

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }

    bool on_object_begin(error_code& ec)
    {
        if (!beginValue(Kind::Object, ec))
            return false;
        ++m_depth;
        return true;
    }
    bool on_object_end(size_t, error_code&)
    {
        --m_depth;
        return true;
    }
    bool on_array_begin(error_code& ec)
    {
        if (!beginValue(Kind::Other, ec))
            return false;
        ++m_depth;
        return true;
    }
    bool on_array_end(size_t, error_code&)
    {
        --m_depth;
        return true;
    }

    bool on_key_part(string_view part, size_t, error_code&)
    {
        if (m_depth == 1)
            m_key.append(part.data(), part.size());
        return true;
    }
    bool on_key(string_view part, size_t, error_code&)
    {
        if (m_depth == 1) {
            m_key.append(part.data(), part.size());
            m_queryPending = web::equalsIgnoringAsciiCase(m_key, "query");
            m_key.clear();
        }
        return true;
    }

    // A string may arrive in parts; it is one value, judged at its first part.
    bool on_string_part(string_view part, size_t, error_code& ec)
    {
        if (!m_inString) {
            if (!beginValue(Kind::String, ec))
                return false;
            m_inString = true;
        }
        if (m_capturing)
            m_text.append(part.data(), part.size());
        return true;
    }
    bool on_string(string_view part, size_t size, error_code& ec)
    {
        if (!on_string_part(part, size, ec))
            return false;
        if (m_capturing)
            m_request.Query = std::move(m_text);
        m_text.clear();
        m_inString = false;
        m_capturing = false;
        return true;
    }

    bool on_number_part(string_view, error_code&) { return true; }
    bool on_int64(int64_t, string_view, error_code& ec) { return beginValue(Kind::Other, ec); }
    bool on_uint64(uint64_t, string_view, error_code& ec) { return beginValue(Kind::Other, ec); }
    bool on_double(double, string_view, error_code& ec) { return beginValue(Kind::Other, ec); }
    bool on_bool(bool, error_code& ec) { return beginValue(Kind::Other, ec); }
    bool on_null(error_code& ec) { return beginValue(Kind::Null, ec); }

    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }

private:
    enum class Kind {
        Object,
        String,
        Null,
        Other
    };

    // Every value, at its start: the document must be an object or null, and a "query" member
    // a string or null.
    bool beginValue(Kind kind, error_code& ec)
    {
        if (m_depth == 0 && kind != Kind::Object && kind != Kind::Null)
            return reject("the request is not a JSON object", ec);
        if (m_depth == 1 && m_queryPending) {
            m_queryPending = false;
            if (kind != Kind::String && kind != Kind::Null)
                return reject("the member \"query\" is not a string", ec);
            m_capturing = kind == Kind::String;
        }
        return true;
    }

    bool reject(std::string text, error_code& ec)
    {
        failure = std::move(text);
        ec = boost::json::error::syntax;
        return false;
    }

    QueryRequest& m_request;
    size_t m_depth = 0; // containers open around the current value
    std::string m_key;
    std::string m_text;
    bool m_queryPending = false; // the last key at the top level was "query"
    bool m_inString = false;
    bool m_capturing = false;
};

} // namespace

std::variant<QueryRequest, JsonError> readQueryRequest(std::string_view body)
{
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return JsonError { "EOF" };
    boost::json::parse_options options;
    options.max_depth = s_maxDepth;
    QueryRequest request;
    boost::json::basic_parser<QueryRequestEvents> parser(options, request);
    error_code ec;
    // With more = false the parser stops at the end of the first value and leaves the rest unread.
    parser.write_some(false, body.data(), body.size(), ec);
    if (parser.handler().failure)
        return JsonError { *parser.handler().failure };
    if (ec == boost::json::error::incomplete)
        return JsonError { "unexpected EOF" };
    if (ec)
        return JsonError { "invalid JSON: " + ec.message() };
    return request;
}

} // namespace query
