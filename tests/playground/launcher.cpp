// The service for the playground page's browser tests: the four routes of the real program, on a
// free port, under a short time bound on each request's work, so that a query
// that never ends is answered in seconds rather than thirty.
//
//   playground_launcher [--time-limit-ms N]
//
// Prints the port it listens on as its first line, then serves until its standard input reaches
// its end, which happens when the process that started it closes the pipe or ends: a test run that
// stops half-way leaves no service behind. Whatever the service prints follows on standard output.
#include "test_server.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

namespace {

bool parseNumber(const char* text, unsigned long& value)
{
    std::string_view view(text);
    auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    return error == std::errc() && end == view.data() + view.size();
}

int usage()
{
    std::fputs("usage: playground_launcher [--time-limit-ms N]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    store::WorkLimits limits;
    limits.time = std::chrono::milliseconds(2000);
    for (int i = 1; i < argc; ++i) {
        unsigned long value = 0;
        if (i + 1 >= argc || !parseNumber(argv[i + 1], value))
            return usage();
        if (std::strcmp(argv[i], "--time-limit-ms") == 0 && value > 0)
            limits.time = std::chrono::milliseconds(value);
        else
            return usage();
        ++i;
    }

    try {
        test::TestServer server(web::ServerOptions {}, {}, limits);
        std::printf("%u\n", static_cast<unsigned>(server.port()));
        std::fflush(stdout);
        char buffer[256];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "playground_launcher: %s\n", failure.what());
        return 1;
    }
    return 0;
}
