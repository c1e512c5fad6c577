// What every route handler shares: its shape, the cross-origin wrapper in front of it, the method
// check, the one plain-text error reply and the diagnostic line on standard output.
#pragma once

#include "web/message.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace web {

using Handler = std::function<void(const Request&, Reply&)>;

// Sets the three cross-origin headers on every reply and answers "OPTIONS" itself, without
// calling next (so a preflight never waits for the program store's lock).
Handler withCORS(Handler next);

// The plain-text error reply: message and a line feed, with the given status.
void replyError(Reply& reply, std::string message, unsigned status);
// The same for the message prefix followed by text, which may be large (an error's text): the
// body is built once, with no copy of it on the way.
void replyError(Reply& reply, std::string_view prefix, std::string_view text, unsigned status);

// The first step of every handler: true when the method is exactly the accepted one; otherwise
// the 405 reply has been made and the handler must return.
bool acceptsMethod(const Request& request, Reply& reply, std::string_view method);

// The first steps of a handler whose request has a body: the method check, then the whole body,
// read before any lock is taken. Null when the reply has been made: 405, or for a body that could
// not be read, the diagnostic line "Error al leer el cuerpo de la solicitud:" with the reason
// and 400 with `unreadableText`.
std::optional<std::string> acceptBody(const Request& request, Reply& reply, std::string_view method, std::string_view unreadableText);

// One line on standard output: prefix (which ends in a colon), a blank, text and a line feed.
void printDiagnostic(std::string_view prefix, std::string_view text);

// Work stopped because its client closed the connection: the diagnostic line with `prefix` says
// so, and no reply is written.
void abandonReply(Reply& reply, std::string_view prefix);

} // namespace web
