// What every route handler shares.
#include "web/handler.h"

#include <cstdio>
#include <string>

namespace web {

Handler withCORS(Handler next)
{
    return [next = std::move(next)](const Request& request, Reply& reply) {
        reply.setHeader("Access-Control-Allow-Origin", "*");
        reply.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        reply.setHeader("Access-Control-Allow-Headers", "Content-Type");
        // Byte for byte: "options" is an ordinary method and gets the handler's 405.
        if (request.method == "OPTIONS") {
            reply.status = 200;
            return;
        }
        next(request, reply);
    };
}

void replyError(Reply& reply, std::string_view message, unsigned status)
{
    reply.removeHeader("Content-Length");
    reply.setHeader("Content-Type", "text/plain; charset=utf-8");
    reply.setHeader("X-Content-Type-Options", "nosniff");
    reply.status = status;
    reply.body.assign(message);
    reply.body += '\n';
}

bool acceptsMethod(const Request& request, Reply& reply, std::string_view method)
{
    if (request.method == method)
        return true;
    replyError(reply, "Método no permitido", 405);
    return false;
}

void printDiagnostic(std::string_view prefix, std::string_view text)
{
    std::string line;
    line.reserve(prefix.size() + text.size() + 2);
    line.append(prefix).append(" ").append(text).append("\n");
    // One write per line, so lines of concurrent requests never interleave mid-line.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace web
