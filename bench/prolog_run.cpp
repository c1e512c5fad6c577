// Runs one benchmark program in our engine: loads the file, runs `run` the given number of
// times and prints the best CPU time in seconds (CPU time, as the reference system reports it,
// so that a busy machine skews both alike).
#include "engine.h"
#include "query.h"

#include <ctime>
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: prolog_run program.pl [repeats]\n");
        return 2;
    }
    // The text is read into one string of its size, so that a large program is held once.
    std::ifstream in(argv[1], std::ios::binary);
    std::string text;
    in.seekg(0, std::ios::end);
    text.resize(size_t(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(text.data(), std::streamsize(text.size()));
    int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    engine::Engine e;
    if (auto failure = e.consultText(text)) {
        std::fprintf(stderr, "load failed: %s\n", failure->c_str());
        return 1;
    }
    double best = 1e9;
    for (int i = 0; i < repeats; ++i) {
        std::string error;
        std::clock_t start = std::clock();
        auto query = e.startQuery("run.", error);
        bool ok = query && query->next();
        double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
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
