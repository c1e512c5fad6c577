// Runs one benchmark program in our engine: loads the file, runs `run` the given number of
// times and prints the best wall time in seconds.
#include "engine.h"
#include "query.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: prolog_run program.pl [repeats]\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    engine::Engine e;
    if (auto failure = e.consultText(text.str())) {
        std::fprintf(stderr, "load failed: %s\n", failure->c_str());
        return 1;
    }
    double best = 1e9;
    for (int i = 0; i < repeats; ++i) {
        std::string error;
        auto start = std::chrono::steady_clock::now();
        auto query = e.startQuery("run.", error);
        bool ok = query && query->next();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            std::fprintf(stderr, "run failed: %s\n", query && query->error() ? query->error()->c_str() : error.c_str());
            return 1;
        }
        query->close();
        best = std::min(best, seconds);
    }
    std::printf("%.4f\n", best);
    return 0;
}
