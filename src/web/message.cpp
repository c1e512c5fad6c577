// Requests and replies as handlers see them.
#include "web/message.h"

#include <algorithm>
#include <memory>

namespace web {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

Request Request::withBody(std::string method, std::string target, std::string body)
{
    auto shared = std::make_shared<std::string>(std::move(body));
    return Request { std::move(method), std::move(target), [shared] { return BodyResult { *shared }; }, {} };
}

void Reply::setHeader(std::string_view name, std::string value)
{
    auto same = [&](const auto& field) { return equalsIgnoringAsciiCase(field.first, name); };
    auto first = std::find_if(m_headers.begin(), m_headers.end(), same);
    if (first == m_headers.end()) {
        // Room for the usual few at once: the cross-origin ones and a type.
        if (m_headers.empty())
            m_headers.reserve(6);
        m_headers.emplace_back(std::string(name), std::move(value));
        return;
    }
    // The header keeps the place where it was first set; any further copies go.
    first->second = std::move(value);
    m_headers.erase(std::remove_if(first + 1, m_headers.end(), same), m_headers.end());
}

void Reply::removeHeader(std::string_view name)
{
    std::erase_if(m_headers, [&](const auto& field) { return equalsIgnoringAsciiCase(field.first, name); });
}

const std::string* Reply::header(std::string_view name) const
{
    for (const auto& [existing, value] : m_headers) {
        if (equalsIgnoringAsciiCase(existing, name))
            return &value;
    }
    return nullptr;
}

} // namespace web
