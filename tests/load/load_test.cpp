// The load test: the service in this process on a loopback port, and many concurrent clients
// mixing every route with malformed requests, plus slow clients that stall in the middle of a
// body, clients that only hold connections open, and clients that send their header a byte at a
// time. Open connections are bounded well below what those clients ask for. Every reply is
// checked against the program states the clients could have produced, every request of the
// ordinary clients must be answered, the others must be served while a body is stalled, and the
// memory must come back afterwards.
//
// Usage: load_test [--seconds N] [--clients N] [--slow N] [--idle N] [--slow-header N]. It stops
// by itself after N seconds (4 by default, the form CTest runs) and prints its figures:
// throughput, latency percentiles and resident memory before and after. The exit status is 0 only
// when every check held.
#include "test_server.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Settings {
    int seconds = 4;
    int clients = 32;
    int slowClients = 4;
    int idleClients = 100;
    int slowHeaderClients = 8;
};

// A stalled body fails after this long without data; slow clients stall for shorter and longer.
constexpr auto s_stallTimeout = 1000ms;
constexpr auto s_shortStall = 300ms;
constexpr auto s_longStall = 1500ms;
// A header must arrive within this long; slow-header clients send a byte every so often, and
// would take seconds for the whole header.
constexpr auto s_headerTimeout = 1000ms;
constexpr auto s_headerBytePause = 50ms;
// Far fewer open connections than the clients together hold: the ordinary and slow ones fit, the
// idle and slow-header ones keep the bound reached.
constexpr size_t s_maxConnections = 64;

// The program of version K: its version, and the one clause of extra/2 that adds are placed
// before. Adds send extra(K, J) with J unique across the run, so any program text and any query
// reply tells which loads and adds made it.
std::string programText(int64_t version) { return "version(" + std::to_string(version) + ").\nextra(" + std::to_string(version) + ", 0).\n"; }
std::string addedClause(int64_t tag) { return "extra(1, " + std::to_string(tag) + ")."; }

std::string queryRequest(std::string_view text)
{
    return test::rawRequest("POST", "/query", "{\"query\": \"" + std::string(text) + "\"}");
}

size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Bytes the allocator has handed out and not got back, over all its arenas.
size_t heapInUse()
{
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::optional<int64_t> parseInteger(std::string_view text)
{
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// What every client has sent that can change the program: recorded before it is sent, so a state
// seen by anyone is made of recorded pieces only.
class Sent {
public:
    void load(int64_t version)
    {
        std::lock_guard lock(m_mutex);
        m_versions.insert(version);
    }
    void add(int64_t tag)
    {
        std::lock_guard lock(m_mutex);
        m_tags.insert(tag);
    }

    // A program state: a loaded version, and the tags of adds since, newest first.
    bool isState(int64_t version, const std::vector<int64_t>& tags) const
    {
        std::lock_guard lock(m_mutex);
        if (!m_versions.count(version))
            return false;
        std::set<int64_t> seen;
        for (int64_t tag : tags) {
            if (!m_tags.count(tag) || !seen.insert(tag).second)
                return false;
        }
        return true;
    }

private:
    mutable std::mutex m_mutex;
    std::set<int64_t> m_versions;
    std::set<int64_t> m_tags;
};

// A downloaded program text is one whole state: "version(K).", the added clauses each on a line of
// its own, newest first, then "extra(K, 0)." and a line feed.
bool isProgramState(const Sent& sent, std::string_view text)
{
    constexpr std::string_view head = "version(";
    if (text.substr(0, head.size()) != head)
        return false;
    size_t close = text.find(").\n");
    if (close == std::string_view::npos)
        return false;
    auto version = parseInteger(text.substr(head.size(), close - head.size()));
    if (!version)
        return false;
    std::string_view rest = text.substr(close + 3);
    std::string tail = "extra(" + std::to_string(*version) + ", 0).\n";
    if (rest.size() < tail.size() || rest.substr(rest.size() - tail.size()) != tail)
        return false;
    rest.remove_suffix(tail.size());
    std::vector<int64_t> tags;
    constexpr std::string_view addHead = "extra(1, ";
    while (!rest.empty()) {
        size_t end = rest.find(").\n");
        if (rest.substr(0, addHead.size()) != addHead || end == std::string_view::npos)
            return false;
        auto tag = parseInteger(rest.substr(addHead.size(), end - addHead.size()));
        if (!tag)
            return false;
        tags.push_back(*tag);
        rest.remove_prefix(end + 3);
    }
    return sent.isState(*version, tags);
}

// The reply to "version(V), findall(J, extra(_, J), L)." is one state:
// {"results":[{"J":null,"L":[tags...,0],"V":K}]}.
bool isStateReply(const Sent& sent, std::string_view body)
{
    constexpr std::string_view head = "{\"results\":[{\"J\":null,\"L\":[";
    constexpr std::string_view middle = "],\"V\":";
    constexpr std::string_view tail = "}]}\n";
    if (body.substr(0, head.size()) != head || body.size() < head.size() + tail.size()
        || body.substr(body.size() - tail.size()) != tail)
        return false;
    std::string_view inner = body.substr(head.size(), body.size() - head.size() - tail.size());
    size_t split = inner.find(middle);
    if (split == std::string_view::npos)
        return false;
    auto version = parseInteger(inner.substr(split + middle.size()));
    std::string_view list = inner.substr(0, split);
    std::vector<int64_t> tags;
    while (true) {
        size_t comma = list.find(',');
        auto tag = parseInteger(list.substr(0, comma));
        if (!tag)
            return false;
        tags.push_back(*tag);
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    // The last clause of extra/2 is the loaded program's own, extra(K, 0).
    if (!version || tags.back() != 0)
        return false;
    tags.pop_back();
    return sent.isState(*version, tags);
}

struct Sample {
    Clock::time_point start;
    Clock::time_point end;
};

struct Figures {
    std::mutex mutex;
    std::vector<Sample> samples;       // requests of the ordinary clients
    std::vector<Sample> stalls;        // the windows in which a slow client held a body back
    std::vector<std::string> failures; // the first few wrong replies
    size_t failureCount = 0;
    size_t slowRequests = 0;
    std::atomic<size_t> retried { 0 };         // ordinary requests sent again on a fresh connection
    std::atomic<size_t> idleClosed { 0 };      // idle connections the service closed
    std::atomic<size_t> headersTimedOut { 0 }; // slow headers answered 408
    std::atomic<size_t> headersDropped { 0 };  // slow headers closed to make room

    void fail(std::string what)
    {
        std::lock_guard lock(mutex);
        if (++failureCount <= 20)
            failures.push_back(std::move(what));
    }
};

std::string describe(std::string_view request, const std::optional<test::HttpReply>& reply)
{
    std::string text = "request " + std::string(request.substr(0, std::min<size_t>(request.find("\r\n"), 60)));
    if (!reply)
        return text + ": no reply";
    return text + ": " + std::to_string(reply->status) + " " + reply->body.substr(0, 200);
}

class OrdinaryClient {
public:
    OrdinaryClient(int id, uint16_t port, Sent& sent, Figures& figures)
        : m_id(id)
        , m_port(port)
        , m_sent(sent)
        , m_figures(figures)
        , m_random(static_cast<uint32_t>(id) * 7919u + 1)
    {
    }

    void run(const std::atomic<bool>& stop)
    {
        std::vector<Sample> samples;
        while (!stop.load()) {
            auto start = Clock::now();
            if (!oneRequest())
                m_connection.reset();
            samples.push_back({ start, Clock::now() });
        }
        std::lock_guard lock(m_figures.mutex);
        m_figures.samples.insert(m_figures.samples.end(), samples.begin(), samples.end());
    }

private:
    // Sends one request of the mix and checks its reply; false when the connection is done for.
    bool oneRequest()
    {
        if (!m_connection || !m_connection->connected())
            m_connection = std::make_unique<test::Connection>(m_port);
        int64_t unique = int64_t(m_id + 1) * 100'000'000 + ++m_sequence;
        int pick = static_cast<int>(m_random() % 100);
        if (pick < 30) {
            return check(queryRequest("version(V), findall(J, extra(_, J), L)."), [&](const test::HttpReply& r) {
                return r.status == 200 && isStateReply(m_sent, r.body);
            });
        }
        if (pick < 40) {
            return check(queryRequest("between(1, 50, X), X mod 7 =:= 0."), [](const test::HttpReply& r) {
                return r.status == 200 && r.body == "{\"results\":[{\"X\":7},{\"X\":14},{\"X\":21},{\"X\":28},{\"X\":35},{\"X\":42},{\"X\":49}]}\n";
            });
        }
        if (pick < 47) {
            m_sent.load(unique);
            return check(test::rawRequest("POST", "/load", programText(unique)), [](const test::HttpReply& r) {
                return r.status == 200 && r.body == "Código Prolog cargado exitosamente";
            });
        }
        if (pick < 59) {
            m_sent.add(unique);
            return check(test::rawRequest("POST", "/add", addedClause(unique)), [](const test::HttpReply& r) {
                return r.status == 200 && r.body == "Hecho agregado correctamente";
            });
        }
        if (pick < 71) {
            return check(test::rawRequest("GET", "/download"), [&](const test::HttpReply& r) {
                return r.status == 200 && isProgramState(m_sent, r.body);
            });
        }
        if (pick < 79) {
            return check(test::rawRequest("OPTIONS", "/query"), [](const test::HttpReply& r) {
                const std::string* origin = r.header("Access-Control-Allow-Origin");
                return r.status == 200 && r.body.empty() && origin && *origin == "*";
            });
        }
        if (pick < 84) {
            return check(test::rawRequest("POST", "/query", "{\"query\": "), [](const test::HttpReply& r) {
                return r.status == 400 && r.body == "Consulta inválida\n";
            });
        }
        if (pick < 89) {
            return check(queryRequest("X = "), [](const test::HttpReply& r) {
                return r.status == 500 && r.body == "Error en la consulta EOF\n";
            });
        }
        if (pick < 92) {
            return check(test::rawRequest("GET", "/add"), [](const test::HttpReply& r) {
                return r.status == 405 && r.body == "Método no permitido\n";
            });
        }
        if (pick < 95) {
            return check(test::rawRequest("GET", "/nowhere"), [](const test::HttpReply& r) {
                return r.status == 404 && r.body == "404 page not found\n";
            });
        }
        if (pick < 97) {
            return check(test::rawRequest("POST", "/add", "sin parentesis."), [](const test::HttpReply& r) {
                return r.status == 400 && r.body == "Hecho o regla inválido\n";
            });
        }
        // A request line that is no HTTP: answered 400, and the connection is closed.
        auto reply = exchange("NOT HTTP AT ALL\r\n\r\n");
        if (!reply || reply->status != 400)
            m_figures.fail(describe("malformed request", reply));
        return false;
    }

    // Sends a request and reads its reply. A connection may have been closed to make room for
    // another before its request was taken (a kept-alive one waiting for it, or a fresh one whose
    // request had not come yet): the service took nothing from it, so a client sends the request
    // again on a fresh connection, as browsers do. Were a request taken and then dropped, the
    // program states seen later would show it twice. Three closes in a row are a fault.
    std::optional<test::HttpReply> exchange(const std::string& request)
    {
        for (int attempt = 0;; ++attempt) {
            m_connection->send(request);
            auto reply = m_connection->readReply();
            if (reply || attempt == 2)
                return reply;
            ++m_figures.retried;
            m_connection = std::make_unique<test::Connection>(m_port);
        }
    }

    template<class Check>
    bool check(const std::string& request, Check isCorrect)
    {
        auto reply = exchange(request);
        if (!reply || !isCorrect(*reply)) {
            m_figures.fail(describe(request, reply));
            return false;
        }
        const std::string* connection = reply->header("Connection");
        return !(connection && *connection == "close");
    }

    int m_id;
    uint16_t m_port;
    Sent& m_sent;
    Figures& m_figures;
    std::mt19937 m_random;
    int64_t m_sequence = 0;
    std::unique_ptr<test::Connection> m_connection;
};

// Sends half a body, stalls, and then either finishes it in time or lets the server give up.
void slowClient(int id, uint16_t port, Sent& sent, Figures& figures, const std::atomic<bool>& stop)
{
    std::mt19937 random(static_cast<uint32_t>(id) * 104729u + 3);
    int64_t sequence = 0;
    while (!stop.load()) {
        bool finishes = random() % 2 == 0;
        bool isLoad = random() % 2 == 0;
        int64_t version = -(int64_t(id + 1) * 100'000'000 + ++sequence);
        std::string body = isLoad ? programText(version) : std::string("{\"query\": \"version(V).\"}");
        std::string head = std::string(isLoad ? "POST /load" : "POST /query") + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\n\r\n";
        if (isLoad && finishes)
            sent.load(version);
        test::Connection connection(port);
        connection.send(head + body.substr(0, body.size() / 2));
        auto stallStart = Clock::now();
        std::this_thread::sleep_for(finishes ? s_shortStall : s_longStall);
        auto stallEnd = Clock::now();
        if (finishes)
            connection.send(body.substr(body.size() / 2));
        auto reply = connection.readReply();
        bool correct = false;
        if (reply && finishes && isLoad)
            correct = reply->status == 200;
        else if (reply && finishes)
            correct = reply->status == 200 && reply->body.starts_with("{\"results\":[");
        else if (reply && isLoad)
            correct = reply->status == 400 && reply->body == "Error al leer el cuerpo de la solicitud\n";
        else if (reply)
            correct = reply->status == 400 && reply->body == "Consulta inválida\n";
        if (!correct)
            figures.fail(describe(head, reply));
        std::lock_guard lock(figures.mutex);
        ++figures.slowRequests;
        figures.stalls.push_back({ stallStart, stallEnd });
    }
}

// Opens a connection and sends nothing, until the service closes it; then, after a moment, again.
void idleClient(uint16_t port, Figures& figures, const std::atomic<bool>& stop)
{
    while (!stop.load()) {
        test::Connection connection(port, "127.0.0.1", std::chrono::seconds(1));
        while (!stop.load() && !connection.closedByServer()) {
        }
        if (stop.load())
            return;
        ++figures.idleClosed;
        std::this_thread::sleep_for(100ms);
    }
}

// Sends a request header a byte at a time, far slower than its bound allows: answered 408, or
// closed without a reply to make room.
void slowHeaderClient(uint16_t port, Figures& figures, const std::atomic<bool>& stop)
{
    const std::string header = "GET /download HTTP/1.1\r\nHost: localhost\r\nX-Padding: " + std::string(200, 'p') + "\r\n\r\n";
    while (!stop.load()) {
        test::Connection connection(port, "127.0.0.1", std::chrono::seconds(5));
        for (char c : header) {
            if (stop.load() || connection.serverHasSpoken())
                break;
            connection.send(std::string_view(&c, 1));
            std::this_thread::sleep_for(s_headerBytePause);
        }
        if (stop.load())
            return;
        auto reply = connection.readReply();
        if (!reply)
            ++figures.headersDropped;
        else if (reply->status == 408 && reply->body == "408 Request Timeout\n")
            ++figures.headersTimedOut;
        else
            figures.fail(describe("slow header", reply));
    }
}

double percentile(std::vector<double>& sorted, double fraction)
{
    if (sorted.empty())
        return 0;
    size_t index = std::min(sorted.size() - 1, static_cast<size_t>(fraction * static_cast<double>(sorted.size())));
    return sorted[index];
}

Settings readSettings(int argc, char** argv)
{
    Settings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        int value = std::atoi(argv[i + 1]);
        if (name == "--seconds")
            settings.seconds = std::max(1, value);
        else if (name == "--clients")
            settings.clients = std::max(1, value);
        else if (name == "--slow")
            settings.slowClients = std::max(0, value);
        else if (name == "--idle")
            settings.idleClients = std::max(0, value);
        else if (name == "--slow-header")
            settings.slowHeaderClients = std::max(0, value);
    }
    return settings;
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings = readSettings(argc, argv);
    test::TestServer server(
        { .stallTimeout = s_stallTimeout, .headerTimeout = s_headerTimeout, .bodyLimit = 1 << 20, .maxConnections = s_maxConnections });
    uint16_t port = server.port();

    // The service's diagnostic lines (one per malformed request) go nowhere during the run.
    std::fflush(stdout);
    int console = dup(STDOUT_FILENO);
    int nothing = open("/dev/null", O_WRONLY);
    dup2(nothing, STDOUT_FILENO);

    auto sent = std::make_unique<Sent>();
    Figures figures;
    sent->load(0);
    test::exchange(port, test::rawRequest("POST", "/load", programText(0)));
    // The base: the service once warm, with a program loaded.
    for (int i = 0; i < 50; ++i)
        test::exchange(port, queryRequest("version(V), findall(J, extra(_, J), L)."));
    size_t residentBefore = residentBytes();
    size_t heapBefore = heapInUse();

    std::atomic<bool> stop { false };
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<OrdinaryClient>> clients;
    auto started = Clock::now();
    for (int i = 0; i < settings.clients; ++i) {
        clients.push_back(std::make_unique<OrdinaryClient>(i, port, *sent, figures));
        threads.emplace_back([&stop, client = clients.back().get()] { client->run(stop); });
    }
    for (int i = 0; i < settings.slowClients; ++i)
        threads.emplace_back([&, i] { slowClient(settings.clients + i, port, *sent, figures, stop); });
    for (int i = 0; i < settings.idleClients; ++i)
        threads.emplace_back([&] { idleClient(port, figures, stop); });
    for (int i = 0; i < settings.slowHeaderClients; ++i)
        threads.emplace_back([&] { slowHeaderClient(port, figures, stop); });
    std::this_thread::sleep_for(std::chrono::seconds(settings.seconds));
    stop = true;
    auto stopped = Clock::now();
    for (auto& thread : threads)
        thread.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - started).count();

    // Every long stall saw other requests begin and end within it, but for the last stalls of
    // the run, which may end after the ordinary clients have stopped.
    size_t stallsWithoutService = 0;
    for (const Sample& stall : figures.stalls) {
        if (stall.end > stopped || stall.end - stall.start < s_longStall)
            continue;
        bool served = std::any_of(figures.samples.begin(), figures.samples.end(),
            [&](const Sample& s) { return s.start >= stall.start && s.end <= stall.end; });
        stallsWithoutService += !served;
    }
    std::vector<double> latencies;
    for (const Sample& s : figures.samples)
        latencies.push_back(std::chrono::duration<double, std::milli>(s.end - s.start).count());
    std::sort(latencies.begin(), latencies.end());
    size_t served = latencies.size();
    double p50 = percentile(latencies, 0.5);
    double p90 = percentile(latencies, 0.9);
    double p99 = percentile(latencies, 0.99);
    double slowest = latencies.empty() ? 0.0 : latencies.back();
    size_t stallCount = figures.stalls.size();

    // The test's own records go before memory is measured again, and so do the clients' open
    // connections, so that what is measured is the service's.
    std::vector<double>().swap(latencies);
    std::vector<Sample>().swap(figures.samples);
    std::vector<Sample>().swap(figures.stalls);
    clients.clear();
    sent.reset();
    // Back to the base program, so the interpreter holds what it held at the start.
    test::exchange(port, test::rawRequest("POST", "/load", programText(0)));
    for (int i = 0; i < 50; ++i)
        test::exchange(port, queryRequest("version(V), findall(J, extra(_, J), L)."));
    // Let connection threads that are still closing end.
    std::this_thread::sleep_for(300ms);
    size_t residentAfter = residentBytes();
    size_t heapAfter = heapInUse();
    malloc_trim(0);
    size_t residentTrimmed = residentBytes();

    std::fflush(stdout);
    dup2(console, STDOUT_FILENO);
    close(nothing);
    close(console);

    constexpr double mebibyte = 1024.0 * 1024.0;
    std::printf("load test: %d clients, %d slow clients, %d idle and %d slow-header clients for %.1f s over loopback, at most %zu connections\n",
        settings.clients, settings.slowClients, settings.idleClients, settings.slowHeaderClients, elapsed, s_maxConnections);
    std::printf("requests: %zu ordinary (%.0f per second, %zu sent again after their connection made room), %zu slow, %zu stall windows\n",
        served, static_cast<double>(served) / elapsed, figures.retried.load(), figures.slowRequests, stallCount);
    std::printf("held connections: %zu idle ones closed, %zu slow headers answered 408, %zu closed to make room\n", figures.idleClosed.load(),
        figures.headersTimedOut.load(), figures.headersDropped.load());
    std::printf("latency ms: p50 %.2f, p90 %.2f, p99 %.2f, max %.2f\n", p50, p90, p99, slowest);
    std::printf("resident memory MiB: before %.1f, after %.1f, after returning freed heap to the system %.1f\n",
        static_cast<double>(residentBefore) / mebibyte, static_cast<double>(residentAfter) / mebibyte,
        static_cast<double>(residentTrimmed) / mebibyte);
    std::printf("heap in use MiB: before %.2f, after %.2f\n", static_cast<double>(heapBefore) / mebibyte,
        static_cast<double>(heapAfter) / mebibyte);

    size_t failed = figures.failureCount;
    for (const auto& failure : figures.failures)
        std::printf("wrong reply: %s\n", failure.c_str());
    if (served == 0) {
        std::printf("no request was served\n");
        ++failed;
    }
    // The idle clients alone ask for more connections than the bound: some must have been closed.
    if (settings.idleClients > 0 && static_cast<size_t>(settings.idleClients) >= s_maxConnections && figures.idleClosed.load() == 0) {
        std::printf("no idle connection was closed\n");
        ++failed;
    }
    if (stallsWithoutService > 0) {
        std::printf("%zu stall windows with no other request served\n", stallsWithoutService);
        ++failed;
    }
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer holds freed memory back on purpose and counts its own allocations apart;
    // there the figures are printed, and leaks are LeakSanitizer's to find.
    constexpr bool judgeMemory = false;
#else
    constexpr bool judgeMemory = true;
#endif
    // The memory that a run of any length leaves held: thread stacks and allocator arenas of the
    // connection threads, not the requests. Far below this unless something leaks per request.
    constexpr size_t allowedGrowth = size_t(96) << 20;
    if (judgeMemory && residentTrimmed > residentBefore + allowedGrowth) {
        std::printf("resident memory grew by %.1f MiB\n", static_cast<double>(residentTrimmed - residentBefore) / mebibyte);
        ++failed;
    }
    // What requests allocate they give back: what stays is the allocator's own bookkeeping.
    constexpr size_t allowedHeapGrowth = size_t(4) << 20;
    if (judgeMemory && heapAfter > heapBefore + allowedHeapGrowth) {
        std::printf("heap in use grew by %.2f MiB\n", static_cast<double>(heapAfter - heapBefore) / mebibyte);
        ++failed;
    }
    std::printf("load test %s\n", failed == 0 ? "passed" : "failed");
    return failed == 0 ? 0 : 1;
}
