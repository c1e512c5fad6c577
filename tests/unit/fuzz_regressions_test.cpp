// Replays every committed fuzz input (the seed corpus and the inputs kept from findings, under
// fuzz/corpus and fuzz/regressions) through the entry points of the fuzz targets, so that each
// build, the sanitizer build above all, checks them without clang or libFuzzer.
#include "../../fuzz/entry_points.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

namespace fs = std::filesystem;

const fs::path s_fuzzDir = fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz";

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs every file of fuzz/corpus/<target> and fuzz/regressions/<target>, and of the seeds of
// `alsoSeededFrom` (as fuzz/run.sh starts the target from them too), in name order; returns how
// many there were. A fault aborts the test binary, and the line printed before it names the file.
// A finding not fixed yet is kept with the suffix ".open" and only listed, since replaying it
// would crash or hang the suite; its fix removes the suffix.
size_t replay(const std::string& target, const std::function<void(std::string_view)>& entryPoint, const char* alsoSeededFrom = nullptr)
{
    std::vector<fs::path> files;
    std::vector<fs::path> dirs { s_fuzzDir / "corpus" / target, s_fuzzDir / "regressions" / target };
    if (alsoSeededFrom)
        dirs.push_back(s_fuzzDir / "corpus" / alsoSeededFrom);
    for (const fs::path& dir : dirs) {
        if (!fs::is_directory(dir))
            continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.is_regular_file())
                files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        if (file.extension() == ".open") {
            std::fprintf(stderr, "open finding, not replayed: %s\n", file.string().c_str());
            continue;
        }
        SCOPED_TRACE(file.string());
        std::fprintf(stderr, "replaying %s\n", file.string().c_str());
        entryPoint(readFile(file));
    }
    return files.size();
}

TEST(FuzzRegressions, Program) { EXPECT_GT(replay("program", fuzzing::consultProgram), 0u); }
TEST(FuzzRegressions, Terms) { EXPECT_GT(replay("terms", fuzzing::readTerms, "program"), 0u); }
TEST(FuzzRegressions, Query) { EXPECT_GT(replay("query", fuzzing::startQuery), 0u); }
TEST(FuzzRegressions, Json) { EXPECT_GT(replay("json", fuzzing::readQueryRequest), 0u); }
TEST(FuzzRegressions, Placement) { EXPECT_GT(replay("placement", fuzzing::placeClause), 0u); }
TEST(FuzzRegressions, Http) { EXPECT_GT(replay("http", fuzzing::serveRequests), 0u); }

// The in-memory request path answers as the server does on a socket.
TEST(FuzzRegressions, WireAnswersLikeTheServer)
{
    std::string out;
    auto serve = [&](std::string_view bytes) { out = fuzzing::serveRequests(bytes); };
    serve("GET /download HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(out.starts_with("HTTP/1.1 200 OK\r\n")) << out;
    EXPECT_NE(out.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos) << out;
    serve("GET /download HTTP/1.1\r\n\r\nPOST /load HTTP/1.1\r\nContent-Length: 5\r\n\r\na(1).");
    EXPECT_EQ(out.find("HTTP/1.1 200 OK\r\n", 1) != std::string::npos, true) << out;
    EXPECT_TRUE(out.ends_with("\r\n\r\n5")) << out;
    serve("POST /load HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nab");
    EXPECT_TRUE(out.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n")) << out;
    serve("POST /load HTTP/1.1\r\nContent-Length: 10\r\n\r\nab");
    EXPECT_TRUE(out.starts_with("HTTP/1.1 400 Bad Request\r\n")) << out;
    EXPECT_NE(out.find("Error al leer el cuerpo de la solicitud\n"), std::string::npos) << out;
    serve("POST /load HTTP/1.1\r\nContent-Length: 5000\r\n\r\n");
    EXPECT_NE(out.find("Error al leer el cuerpo de la solicitud\n"), std::string::npos) << out;
    serve("GARBAGE\r\n\r\n");
    EXPECT_TRUE(out.starts_with("HTTP/1.1 400 Bad Request\r\n")) << out;
    EXPECT_TRUE(out.ends_with("400 Bad Request\n")) << out;
    serve("GET /download HTTP/1.1\r\nHost: x\r\n");
    EXPECT_EQ(out, "");
    serve("HEAD /download HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(out.starts_with("HTTP/1.1 405 Method Not Allowed\r\n")) << out;
    EXPECT_TRUE(out.ends_with("\r\n\r\n")) << out;
    serve("GET /download HTTP/1.1\r\nConnection: close\r\n\r\nGET /download HTTP/1.1\r\n\r\n");
    EXPECT_EQ(out.find("HTTP/1.1", 1), std::string::npos) << out;
    // A body whose end its Transfer-Encoding does not tell is refused, and nothing after it runs.
    serve("POST /load HTTP/1.1\r\nTransfer-Encoding: identity\r\nContent-Length: 2\r\n\r\nabGET /download HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(out.starts_with("HTTP/1.1 400 Bad Request\r\n")) << out;
    EXPECT_EQ(out.find("HTTP/1.1", 1), std::string::npos) << out;
    // A trailer past the header bound is a failed body read.
    serve("POST /load HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " + std::string(3000, 'a') + "\r\n\r\n");
    EXPECT_TRUE(out.starts_with("HTTP/1.1 400 Bad Request\r\n")) << out;
    EXPECT_NE(out.find("Error al leer el cuerpo de la solicitud\n"), std::string::npos) << out;
    // A handler's fault is answered, with the headers it had set but its own type, and ends the
    // connection.
    serve("POST /fault HTTP/1.1\r\n\r\nGET /download HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(out.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << out;
    EXPECT_NE(out.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("\r\n\r\n500 Internal Server Error\n")) << out;
}

} // namespace
