// The HTTP/1.x server on Beast's synchronous API: the listener, and one thread per connection
// running the connection loop over a socket whose waits are bounded. Beast and Asio stay in web/,
// so the rest of the service builds without them.
#include "web/http_server.h"

#include "web/connection_loop.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// One open connection as the acceptor sees it. Its thread marks it idle until a byte of its next
// request arrives, reading while that request's header arrives, and busy from the whole header
// until the reply is written. The acceptor may close an idle or a reading one to make room (it
// then marks it evicted), never a busy one.
struct ConnectionSlot {
    enum State : uint8_t {
        Idle,
        Reading,
        Busy,
        Evicted
    };
    std::atomic<uint8_t> state { Idle };
    // When the connection last began to wait: accepted, or its last reply written.
    std::atomic<Clock::rep> waitingSince { Clock::now().time_since_epoch().count() };

    // Idle or reading to busy; false when the acceptor has closed the connection first.
    bool take()
    {
        uint8_t seen = state.load(std::memory_order_relaxed);
        while (seen != Evicted && !state.compare_exchange_weak(seen, Busy, std::memory_order_acq_rel)) {
        }
        return seen != Evicted;
    }
};

// A connected socket whose reads and writes fail with timed_out when the peer takes too long.
// The socket blocks, and its own time-outs bound each wait: a read waits at most the bound of where
// the connection stands in its request, a write at most the stall bound. The receive time-out is
// changed only when that bound changes, which on the usual path (a request's header read in one
// go) it does not, so that a read costs one call. Asio's blocking calls would wait again after a
// time-out, so the calls are made here.
class TimedStream {
public:
    enum class Phase {
        Idle,
        Header,
        Body,
        Other
    };
    // Which bound a timed-out read met.
    enum class Expiry {
        None,
        Stall,
        Deadline
    };

    TimedStream(tcp::socket& socket, const ServerOptions& options, ConnectionSlot& slot)
        : m_socket(socket)
        , m_options(options)
        , m_slot(slot)
    {
        setTimeout(SO_SNDTIMEO, static_cast<int64_t>(options.stallTimeout.count()));
    }

    // What the connection loop tells the stream, and asks of it.

    // No request begun: a read waits for the idle bound, and its first byte starts the header's.
    // A connection served before is idle again.
    void awaitRequest()
    {
        uint8_t busy = ConnectionSlot::Busy;
        m_slot.state.compare_exchange_strong(busy, ConnectionSlot::Idle, std::memory_order_release);
        enter(Phase::Idle, m_options.idleTimeout);
    }
    bool takeRequest() { return m_slot.take(); }
    // A handler reads the body: it has the body's bound.
    void awaitBody() { enter(Phase::Body, m_options.bodyTimeout); }
    void endBody() { enter(Phase::Other, {}); }
    bool headerLate() const { return m_phase == Phase::Header; }
    std::string bodyLate() const
    {
        if (m_expiry == Expiry::Deadline)
            return "request body not received within " + std::to_string(m_options.bodyTimeout.count()) + " ms";
        return "no request body data for " + std::to_string(m_options.stallTimeout.count()) + " ms";
    }
    // The connection waits for its next request from here on; the time is taken before the client
    // can see the reply, so that connections served one after the other are ordered as served.
    void replyStarts() { m_slot.waitingSince.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
    void closeAfterUnread();
    // The peer's FIN (or a reset) has arrived; bytes it sent before, unread, do not count.
    bool peerClosed() const
    {
        pollfd entry { m_socket.native_handle(), POLLRDHUP, 0 };
        return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }
    static constexpr bool stampsDate() { return true; }

    template<class MutableBufferSequence>
    size_t read_some(const MutableBufferSequence& buffers, beast::error_code& ec)
    {
        // One buffer is enough: a read may always return less than asked for.
        asio::mutable_buffer into = *asio::buffer_sequence_begin(buffers);
        for (;;) {
            // How long this read may wait, and which bound that is.
            bool deadlineFirst = m_phase == Phase::Idle;
            int64_t waitMs = deadlineFirst ? static_cast<int64_t>(m_options.idleTimeout.count()) : static_cast<int64_t>(m_options.stallTimeout.count());
            if (m_phase == Phase::Header || m_phase == Phase::Body) {
                int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count() + 1;
                if (left <= waitMs) {
                    waitMs = left;
                    deadlineFirst = true;
                }
            }
            if (waitMs <= 0 || !setTimeout(SO_RCVTIMEO, waitMs))
                return timedOut(deadlineFirst, ec);
            ssize_t n = ::recv(m_socket.native_handle(), into.data(), into.size(), 0);
            if (n > 0) {
                ec = {};
                if (m_phase == Phase::Idle) {
                    enter(Phase::Header, m_options.headerTimeout);
                    uint8_t idle = ConnectionSlot::Idle;
                    m_slot.state.compare_exchange_strong(idle, ConnectionSlot::Reading, std::memory_order_relaxed);
                }
                return static_cast<size_t>(n);
            }
            if (n == 0) {
                ec = asio::error::eof;
                return 0;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return timedOut(deadlineFirst, ec);
            if (errno != EINTR) {
                ec = beast::error_code(errno, asio::error::get_system_category());
                return 0;
            }
        }
    }

    template<class MutableBufferSequence>
    size_t read_some(const MutableBufferSequence& buffers)
    {
        beast::error_code ec;
        size_t n = read_some(buffers, ec);
        if (ec)
            throw beast::system_error(ec);
        return n;
    }

    template<class ConstBufferSequence>
    size_t write_some(const ConstBufferSequence& buffers, beast::error_code& ec)
    {
        iovec pieces[8];
        size_t count = 0;
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && count < 8; ++it) {
            asio::const_buffer piece(*it);
            if (piece.size() > 0)
                pieces[count++] = iovec { const_cast<void*>(piece.data()), piece.size() };
        }
        msghdr message {};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        for (;;) {
            ssize_t n = ::sendmsg(m_socket.native_handle(), &message, MSG_NOSIGNAL);
            if (n >= 0) {
                ec = {};
                return static_cast<size_t>(n);
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                ec = asio::error::timed_out;
                return 0;
            }
            if (errno != EINTR) {
                ec = beast::error_code(errno, asio::error::get_system_category());
                return 0;
            }
        }
    }

    template<class ConstBufferSequence>
    size_t write_some(const ConstBufferSequence& buffers)
    {
        beast::error_code ec;
        size_t n = write_some(buffers, ec);
        if (ec)
            throw beast::system_error(ec);
        return n;
    }

private:
    void enter(Phase phase, std::chrono::milliseconds bound)
    {
        m_phase = phase;
        m_deadline = Clock::now() + bound;
    }

    size_t timedOut(bool deadlineFirst, beast::error_code& ec)
    {
        m_expiry = deadlineFirst ? Expiry::Deadline : Expiry::Stall;
        ec = asio::error::timed_out;
        return 0;
    }

    // Sets the socket's receive or send time-out, unless it is already that; false when it could
    // not be set.
    bool setTimeout(int option, int64_t ms)
    {
        int64_t& current = option == SO_RCVTIMEO ? m_receiveTimeoutMs : m_sendTimeoutMs;
        if (current == ms)
            return true;
        timeval limit { static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000) };
        if (::setsockopt(m_socket.native_handle(), SOL_SOCKET, option, &limit, sizeof limit) != 0)
            return false;
        current = ms;
        return true;
    }

    tcp::socket& m_socket;
    const ServerOptions& m_options;
    ConnectionSlot& m_slot;
    Phase m_phase = Phase::Idle;
    Clock::time_point m_deadline;
    Expiry m_expiry = Expiry::None;
    // The time-outs set on the socket; 0 (none) at first.
    int64_t m_receiveTimeoutMs = 0;
    int64_t m_sendTimeoutMs = 0;
};

// Before closing with request bytes still unread, let the peer see the reply: closing at once
// would make the kernel answer those bytes with a reset, which can destroy the reply in flight.
void TimedStream::closeAfterUnread()
{
    tcp::socket& socket = m_socket;
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    auto deadline = Clock::now() + std::chrono::seconds(1);
    char scratch[16384];
    size_t drained = 0;
    while (drained < (1u << 20)) {
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0)
            break;
        pollfd entry { socket.native_handle(), POLLIN, 0 };
        if (::poll(&entry, 1, static_cast<int>(remaining.count())) <= 0)
            break;
        ssize_t n = ::recv(socket.native_handle(), scratch, sizeof scratch, MSG_DONTWAIT);
        if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)))
            break;
        drained += static_cast<size_t>(std::max<ssize_t>(n, 0));
    }
}

// A connection the service cannot take: 503, written without waiting, and closed. Whatever the
// client has sent already is read first, so that the close does not turn into a reset that could
// destroy the reply.
void refuseConnection(int descriptor)
{
    static const std::string s_reply = [] {
        Reply reply;
        replyError(reply, "503 Service Unavailable", 503);
        return replyHead(reply, 11, false, false) + reply.body;
    }();
    ::send(descriptor, s_reply.data(), s_reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(descriptor, SHUT_WR);
    char scratch[4096];
    for (int i = 0; i < 16 && ::recv(descriptor, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
    }
}

void logConnectionFault(std::string_view what)
{
    std::string line = "fault on a connection: " + std::string(what) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

size_t descriptorLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1 << 20;
    return static_cast<size_t>(limit.rlim_cur);
}

} // namespace

void raiseDescriptorLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

struct HttpServer::Impl {
    Impl(Router router, ServerOptions options)
        : router(std::move(router))
        , options(options)
    {
        // Half the descriptors leave room for everything else the process opens, and the
        // connections' threads stay well within what the system gives one process.
        maxConnections = options.maxConnections ? options.maxConnections : std::clamp<size_t>(descriptorLimit() / 2, 16, 10'000);
    }

    void serveConnection(tcp::socket& socket, ConnectionSlot& slot);
    bool makeRoom();

    Router router;
    ServerOptions options;
    size_t maxConnections;
    asio::io_context context;
    tcp::acceptor acceptor { context };
    uint16_t port = 0;

    // Open connections, by socket, so that stop() can end them and the acceptor can make room.
    std::mutex connectionsMutex;
    std::condition_variable connectionsDone;
    std::unordered_map<int, ConnectionSlot*> openConnections;
    // Of those, the ones closed to make room that have not finished yet.
    size_t evicted = 0;
    bool stopping = false;
};

// With connectionsMutex held: closes the connection that has been idle longest, or when none is
// idle, the one whose header has been arriving longest; false when every open connection is busy
// with a request. An idle connection whose client has sent a request that its thread has not read
// yet is no idle one: closing it would drop that request.
bool HttpServer::Impl::makeRoom()
{
    std::vector<ConnectionSlot*> passedOver;
    for (uint8_t wanted : { ConnectionSlot::Idle, ConnectionSlot::Reading }) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            int victim = -1;
            ConnectionSlot* oldest = nullptr;
            Clock::rep oldestSince = 0;
            for (auto [descriptor, slot] : openConnections) {
                if (slot->state.load(std::memory_order_relaxed) != wanted
                    || std::find(passedOver.begin(), passedOver.end(), slot) != passedOver.end())
                    continue;
                Clock::rep since = slot->waitingSince.load(std::memory_order_relaxed);
                if (!oldest || since < oldestSince) {
                    victim = descriptor;
                    oldest = slot;
                    oldestSince = since;
                }
            }
            if (!oldest)
                break;
            int pending = 0;
            if (wanted == ConnectionSlot::Idle && ::ioctl(victim, FIONREAD, &pending) == 0 && pending > 0) {
                passedOver.push_back(oldest);
                continue;
            }
            // Its thread may take a request meanwhile; then another is chosen.
            uint8_t seen = wanted;
            if (oldest->state.compare_exchange_strong(seen, ConnectionSlot::Evicted)) {
                // Wakes its thread, which finds the connection ended and finishes it.
                ::shutdown(victim, SHUT_RDWR);
                ++evicted;
                return true;
            }
            passedOver.push_back(oldest);
        }
    }
    return false;
}

void HttpServer::Impl::serveConnection(tcp::socket& socket, ConnectionSlot& slot)
{
    TimedStream stream(socket, options, slot);
    ConnectionLoop(stream, router, options).run();
}

HttpServer::HttpServer(Router router, ServerOptions options)
    : m_impl(std::make_unique<Impl>(std::move(router), options))
{
}

HttpServer::~HttpServer() { stop(); }

std::optional<std::string> HttpServer::listen()
{
    auto& acceptor = m_impl->acceptor;
    beast::error_code ec;
    auto failure = [&](std::string_view step) {
        return "listen tcp :" + std::to_string(m_impl->options.port) + ": " + std::string(step) + ": " + ec.message();
    };
    // One IPv6 socket that also takes IPv4 connections covers every local address of both kinds.
    tcp::endpoint endpoint { asio::ip::address_v6::any(), m_impl->options.port };
    acceptor.open(tcp::v6(), ec);
    if (!ec)
        acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) {
        // No IPv6 on this host: IPv4 alone.
        beast::error_code ignored;
        acceptor.close(ignored);
        endpoint = tcp::endpoint { asio::ip::address_v4::any(), m_impl->options.port };
        acceptor.open(tcp::v4(), ec);
        if (ec)
            return failure("socket");
    }
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (ec)
        return failure("bind");
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return failure("listen");
    m_impl->port = acceptor.local_endpoint(ec).port();
    return std::nullopt;
}

uint16_t HttpServer::port() const { return m_impl->port; }

size_t HttpServer::maxConnections() const { return m_impl->maxConnections; }

std::optional<std::string> HttpServer::serve()
{
    Impl& impl = *m_impl;
    for (;;) {
        tcp::socket socket(impl.context);
        beast::error_code ec;
        impl.acceptor.accept(socket, ec);
        int descriptor = socket.native_handle();
        auto slot = std::make_unique<ConnectionSlot>();
        bool refused = false;
        {
            // Checked and registered in one step, so stop() either sees this socket or stops it here.
            std::lock_guard lock(impl.connectionsMutex);
            if (impl.stopping)
                return std::nullopt;
            if (!ec) {
                // Connections already closed to make room are on their way out and count no more.
                refused = impl.openConnections.size() - impl.evicted >= impl.maxConnections && !impl.makeRoom();
                if (!refused)
                    impl.openConnections.emplace(descriptor, slot.get());
            }
        }
        if (ec) {
            // Running out of descriptors or memory passes; wait a moment and accept again.
            if (ec == asio::error::connection_aborted || ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space
                || ec == asio::error::no_memory || ec == asio::error::interrupted || ec == asio::error::would_block
                || ec == asio::error::try_again || ec.value() == ENFILE) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            return "accept: " + ec.message();
        }
        if (refused) {
            refuseConnection(descriptor);
            continue; // the socket closes here
        }
        // Serve it on a thread of its own, which owns the socket and the slot from then on.
        struct Task {
            tcp::socket socket;
            std::unique_ptr<ConnectionSlot> slot;
        };
        auto task = std::make_unique<Task>(Task { std::move(socket), std::move(slot) });
        try {
            std::thread([&impl, descriptor, taken = task.get()] {
                std::unique_ptr<Task> task(taken);
                // A fault outside any handler (reading, writing) ends this connection alone.
                try {
                    impl.serveConnection(task->socket, *task->slot);
                } catch (const std::exception& fault) {
                    logConnectionFault(fault.what());
                } catch (...) {
                    logConnectionFault("unknown exception");
                }
                std::lock_guard lock(impl.connectionsMutex);
                // Closed under the lock, so neither stop() nor makeRoom() ever shuts down a
                // descriptor reused by another socket.
                beast::error_code ignored;
                task->socket.close(ignored);
                impl.openConnections.erase(descriptor);
                if (task->slot->state.load(std::memory_order_relaxed) == ConnectionSlot::Evicted)
                    --impl.evicted;
                impl.connectionsDone.notify_all();
            }).detach();
            task.release();
        } catch (const std::system_error&) {
            // No thread to be had: this connection is refused, and serving goes on.
            std::lock_guard lock(impl.connectionsMutex);
            impl.openConnections.erase(descriptor);
            refuseConnection(descriptor);
            beast::error_code ignored;
            task->socket.close(ignored);
            impl.connectionsDone.notify_all();
        }
    }
}

void HttpServer::stop()
{
    Impl& impl = *m_impl;
    std::unique_lock lock(impl.connectionsMutex);
    impl.stopping = true;
    // shutdown() wakes a thread blocked on a descriptor; closing it under that thread would not.
    if (impl.acceptor.is_open())
        ::shutdown(impl.acceptor.native_handle(), SHUT_RDWR);
    for (const auto& entry : impl.openConnections)
        ::shutdown(entry.first, SHUT_RDWR);
    impl.connectionsDone.wait(lock, [&] { return impl.openConnections.empty(); });
}

} // namespace web
