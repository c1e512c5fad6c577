// Start-up and the route table: the interpreter first, then the four routes behind their
// cross-origin wrappers (with the bounds on each request's work), the start-up line, and serving
// on port 8000 until that fails.
#include "query/query_handler.h"
#include "store/handlers.h"
#include "store/program_store.h"
#include "web/handler.h"
#include "web/http_server.h"

#include <cstdio>

int main()
{
    store::initProlog();

    // 30 seconds of work on the interpreter per request, replies of at most 256 MiB.
    const store::WorkLimits limits;
    web::Router router({
        { "/load", web::withCORS(store::withLimits(store::handleLoad, limits)) },
        { "/add", web::withCORS(store::withLimits(store::handleAddFact, limits)) },
        { "/query", web::withCORS(store::withLimits(query::handleQuery, limits)) },
        { "/download", web::withCORS(store::handleDownload) },
    });

    // Printed before the socket is opened, so it shows even when listening then fails.
    std::fputs("Servidor iniciado en http://localhost:8000\n", stdout);
    std::fflush(stdout);

    // Every connection holds a descriptor: as many as the system allows this process.
    web::raiseDescriptorLimit();
    web::HttpServer server(std::move(router), web::ServerOptions {});
    auto failure = server.listen();
    if (!failure)
        failure = server.serve();
    // Serving only ends when it fails; that is no success, so the exit status says so.
    web::printDiagnostic("Error al iniciar el servidor:", failure.value_or("the listener stopped"));
    return 1;
}
