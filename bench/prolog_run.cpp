// Runs one benchmark program in our engine: loads the file, runs `run` the given number of
// times and prints the best user CPU time in seconds. That is what the reference system's
// statistics(cputime, _) reports, and CPU time rather than wall time lets a busy machine skew
// both alike. With -v the system time of the same runs goes to standard error, and what the heap
// collector did in all the runs: how many collections, their time, and the longest one.
#include "engine.h"
#include "query.h"
#include "solver/machine.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

struct CpuTimes {
    double user;
    double system;
};

CpuTimes cpuTimes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return { seconds(usage.ru_utime), seconds(usage.ru_stime) };
}

} // namespace

int main(int argc, char** argv)
{
    bool verbose = argc > 1 && std::strcmp(argv[1], "-v") == 0;
    if (verbose) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: prolog_run [-v] program.pl [repeats]\n");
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
    double bestSystem = 0;
    for (int i = 0; i < repeats; ++i) {
        std::string error;
        CpuTimes start = cpuTimes();
        auto query = e.startQuery("run.", error);
        bool ok = query && query->next();
        CpuTimes end = cpuTimes();
        double seconds = end.user - start.user;
        if (!ok) {
            std::fprintf(stderr, "run failed: %s\n", query && query->error() ? query->error()->c_str() : error.c_str());
            return 1;
        }
        query->close();
        if (seconds < best) {
            best = seconds;
            bestSystem = end.system - start.system;
        }
    }
    std::printf("%.4f\n", best);
    if (verbose) {
        const engine::CollectorStatistics& gc = e.machine().collectorStatistics();
        std::fprintf(stderr, "system %.4f\n", bestSystem);
        std::fprintf(stderr, "collections %llu in %.4f s, longest pause %.4f s\n", static_cast<unsigned long long>(gc.collections),
            gc.seconds, gc.longestPause);
    }
    return 0;
}
