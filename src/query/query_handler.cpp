// POST /query: the query is started, its solutions are asked for one at a time until there are no
// more, and the whole list is answered at once. Any failure drops the solutions gathered so far.
#include "query/query_handler.h"

#include "query/json_reader.h"
#include "query/json_writer.h"
#include "store/program_store.h"
#include "store/time_bound.h"
#include "web/handler.h"

#include <variant>

namespace query {

namespace {

constexpr std::string_view s_unreadableQuery = "Consulta inválida";

void replyUnreadable(web::Reply& reply, std::string_view text)
{
    web::printDiagnostic("Error al leer el cuerpo de la solicitud:", text);
    web::replyError(reply, std::string(s_unreadableQuery), 400);
}

constexpr std::string_view s_solvingErrorPrefix = "Error en la consulta ";
constexpr std::string_view s_solvingDiagnostic = "Error en la consulta Prolog:";

// Solving that ended in an error; when the client had left, the error is only that stop.
void replySolvingError(web::Reply& reply, std::string_view text, const store::TimeBound& bound)
{
    if (bound.clientLeft())
        return web::abandonReply(reply, s_solvingDiagnostic);
    web::printDiagnostic(s_solvingDiagnostic, text);
    web::replyError(reply, s_solvingErrorPrefix, text, 500);
}

} // namespace

void handleQuery(const web::Request& request, web::Reply& reply, const store::WorkLimits& limits)
{
    // The body is read and decoded before the lock, so a client that sends slowly holds up
    // nobody else, and the lock is held only for the work on the interpreter.
    std::optional<std::string> body = web::acceptBody(request, reply, "POST", s_unreadableQuery);
    if (!body)
        return;
    auto decoded = readQueryRequest(*body);
    if (auto* failure = std::get_if<JsonError>(&decoded)) {
        replyUnreadable(reply, failure->text);
        return;
    }

    std::lock_guard lock(store::mutex);
    // Ended after the set is closed and before the lock is released (declaration order).
    store::TimeBound timeBound(*store::prologVM, limits.time, request.clientLeft);
    // An error's text is bounded as the results are, its reply counted whole.
    store::prologVM->limitErrorText(store::textRoom(limits, s_solvingErrorPrefix.size() + 1));
    store::applyToInterpreter(limits, *store::prologVM);
    auto started = store::prologVM->startQuery(std::get<QueryRequest>(decoded).Query);
    if (auto* error = std::get_if<prolog::Error>(&started)) {
        replySolvingError(reply, error->text, timeBound);
        return;
    }
    // Declared after the lock, so that on every way out the set is closed (by its destructor)
    // before the lock is released, and no solving task outlives the request.
    std::unique_ptr<prolog::SolutionSet> solutions = std::move(std::get<std::unique_ptr<prolog::SolutionSet>>(started));

    // Each solution is encoded as it comes: the reply's size is known at every step, and no
    // solution is held twice.
    ResultsWriter writer(limits.replyBytes);
    while (solutions->next()) {
        if (writer.beginSolution()) {
            if (auto error = solutions->readBindings(writer)) {
                web::printDiagnostic("Error al escanear resultados:", error->text);
                web::replyError(reply, "Error al escanear resultados: ", error->text, 500);
                return;
            }
            writer.endSolution();
        }
        if (writer.exceeded()) {
            replySolvingError(reply, s_replyTooLarge, timeBound);
            return;
        }
        // The engine looks at its stop flag only every so many steps, and not while a solution
        // is converted and encoded here: between solutions the deadline is looked at here too.
        if (timeBound.expired()) {
            replySolvingError(reply, s_timeRanOut, timeBound);
            return;
        }
    }
    if (const auto& error = solutions->solvingError()) {
        replySolvingError(reply, error->text, timeBound);
        return;
    }
    // An infinite or NaN float has no JSON form; an empty 200 would pass for an answer, so the
    // query is answered as failed instead.
    if (auto& failure = writer.failure()) {
        replySolvingError(reply, failure->text, timeBound);
        return;
    }

    reply.setHeader("Content-Type", "application/json");
    reply.body = writer.finish();
    solutions->close();
}

} // namespace query
