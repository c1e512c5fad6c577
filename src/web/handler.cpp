// What every route handler shares.
#include "web/handler.h"

#include <cstdio>
#include <string>

namespace web {

Handler withCORS(Handler next)
{
    return [next = std::move(next)](const Request& request, Reply& reply) {
        // Set before next runs, so the handler's error replies carry them too: replyError touches
        // none of these three.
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

void replyError(Reply& reply, std::string message, unsigned status)
{
    // A handler may have set a length for the body it meant to send; it would not match the
    // message that replaces that body here.
    reply.removeHeader("Content-Length");
    reply.setHeader("Content-Type", "text/plain; charset=utf-8");
    reply.setHeader("X-Content-Type-Options", "nosniff");
    reply.status = status;
    reply.body = std::move(message);
    reply.body += '\n';
}

void replyError(Reply& reply, std::string_view prefix, std::string_view text, unsigned status)
{
    std::string message;
    // The extra byte is for the line feed the other overload appends: a 10-byte prefix and a
    // 90-byte text reserve 101.
    message.reserve(prefix.size() + text.size() + 1);
    message.append(prefix).append(text);
    replyError(reply, std::move(message), status);
}

bool acceptsMethod(const Request& request, Reply& reply, std::string_view method)
{
    if (request.method == method)
        return true;
    replyError(reply, "Método no permitido", 405);
    return false;
}

std::optional<std::string> acceptBody(const Request& request, Reply& reply, std::string_view method, std::string_view unreadableText)
{
    if (!acceptsMethod(request, reply, method))
        return std::nullopt;
    // Reached only once the method has matched, so a request refused with 405 does not have its
    // body read here.
    BodyResult body = request.readBody();
    if (auto* failure = std::get_if<ReadError>(&body)) {
        printDiagnostic("Error al leer el cuerpo de la solicitud:", failure->text);
        // The client gets only the caller's text; the reason stays in the diagnostic line.
        replyError(reply, std::string(unreadableText), 400);
        return std::nullopt;
    }
    return std::move(std::get<std::string>(body));
}

void printDiagnostic(std::string_view prefix, std::string_view text)
{
    // Written under the stream's lock, so lines of concurrent requests never interleave, and
    // piece by piece, so that a large text is not copied for it.
    flockfile(stdout);
    fwrite_unlocked(prefix.data(), 1, prefix.size(), stdout);
    fputc_unlocked(' ', stdout);
    fwrite_unlocked(text.data(), 1, text.size(), stdout);
    fputc_unlocked('\n', stdout);
    // Flushed with the lock still held, so the line goes out now even when standard output is a
    // pipe or a file.
    std::fflush(stdout);
    funlockfile(stdout);
}

void abandonReply(Reply& reply, std::string_view prefix)
{
    printDiagnostic(prefix, "el cliente cerró la conexión");
    // Only flags change here, not status or body; the calling handler must still return by itself.
    reply.abandoned = true;
    reply.closeConnection = true;
}

} // namespace web
