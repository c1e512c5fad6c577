// The handlers of /load, /add and /download. Each reads its request body before it takes the
// lock, so a client that sends slowly holds up nobody else; everything after runs under the lock,
// and a compile is stopped once it outlives the time limit.
#include "store/handlers.h"

#include "store/clause_placement.h"
#include "store/program_store.h"
#include "store/time_bound.h"
#include "prolog/term_starts.h"
#include "store/utf8.h"
#include "web/handler.h"

#include <variant>

namespace store {

namespace {

constexpr std::string_view s_unreadableBody = "Error al leer el cuerpo de la solicitud";

constexpr std::string_view s_addErrorPrefix = "Error al agregar el hecho: ";

// How a compile under the bounds ended.
struct Compiled {
    std::optional<prolog::Error> error;
    bool clientLeft = false;
};

// Compiles `text` into prologVM, stopped with the engine's time-limit error past the limit or
// once the client has left. The text of an error is bounded as a query's results are, so that the
// reply of /add, which holds it, stays within the same bound.
Compiled compileBounded(std::string_view text, const web::Request& request, const WorkLimits& limits)
{
    TimeBound bound(*prologVM, limits.time, request.clientLeft);
    prologVM->limitErrorText(textRoom(limits, s_addErrorPrefix.size() + 1));
    applyToInterpreter(limits, *prologVM);
    Compiled compiled { prologVM->compile(text) };
    compiled.clientLeft = compiled.error && bound.clientLeft();
    return compiled;
}

} // namespace

void handleLoad(const web::Request& request, web::Reply& reply, const WorkLimits& limits)
{
    std::optional<std::string> body = web::acceptBody(request, reply, "POST", s_unreadableBody);
    if (!body)
        return;

    std::lock_guard lock(mutex);
    initProlog();
    // The program is the body itself, moved rather than copied, so that a large program is held
    // once while it compiles.
    code = std::move(*body);
    Compiled compiled = compileBounded(code, request, limits);
    if (compiled.clientLeft)
        return web::abandonReply(reply, "Error al cargar el código Prolog:");
    if (auto& error = compiled.error) {
        // The client gets a fixed text; the compile error goes to the console only.
        web::printDiagnostic("Error al cargar el código Prolog:", error->text);
        web::replyError(reply, "Error al cargar el código Prolog", 500);
        return;
    }
    reply.status = 200;
    reply.body = "Código Prolog cargado exitosamente";
}

void handleAddFact(const web::Request& request, web::Reply& reply, const WorkLimits& limits)
{
    std::optional<std::string> body = web::acceptBody(request, reply, "POST", s_unreadableBody);
    if (!body)
        return;

    std::lock_guard lock(mutex);
    std::string_view fact = trimWhiteSpace(*body);
    if (fact.empty() || fact.find('(') == std::string_view::npos) {
        web::replyError(reply, "Hecho o regla inválido", 400);
        return;
    }
    std::string newCode = placeClause(code, fact, prolog::termStartOffsets(code));
    Compiled compiled = compileBounded(newCode, request, limits);
    if (compiled.clientLeft)
        return web::abandonReply(reply, "Error al agregar el hecho:");
    if (auto& error = compiled.error) {
        web::printDiagnostic("Error al agregar el hecho:", error->text);
        web::replyError(reply, s_addErrorPrefix, error->text, 500);
        // code keeps the text it had before this add: the client was told the clause was not
        // added, and keeping it would make every later add fail on the same clause.
        return;
    }
    code = std::move(newCode);
    reply.body = "Hecho agregado correctamente";
}

void handleDownload(const web::Request& request, web::Reply& reply)
{
    if (!web::acceptsMethod(request, reply, "GET"))
        return;
    std::lock_guard lock(mutex);
    reply.setHeader("Content-Disposition", "attachment; filename=code.pl");
    reply.setHeader("Content-Type", "text/plain");
    // Copied under the lock, so the text sent is one whole state of the program.
    reply.body = code;
}

} // namespace store
