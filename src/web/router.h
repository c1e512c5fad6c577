// The exact-path router: it brings the request path to its clean form, answers the "*" target,
// unclean paths and unknown paths itself, and passes each route's requests to its handler.
#pragma once

#include "web/handler.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

struct Route {
    std::string path;
    Handler handler;
};

class Router {
public:
    explicit Router(std::vector<Route> routes);

    void dispatch(const Request& request, Reply& reply) const;

private:
    std::vector<Route> m_routes;
};

// The clean form of an absolute path: doubled slashes merged, "." and ".." segments resolved,
// a final slash kept (so "/load/" stays apart from "/load").
std::string cleanPath(std::string_view path);

// Decodes %XX escapes; nullopt for a malformed escape.
std::optional<std::string> percentDecode(std::string_view text);

} // namespace web
