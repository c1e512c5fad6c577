// The real program on its fixed port 8000: the start-up line, serving, and a second instance that
// cannot listen and says so with exit status 1.
#include "test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The program with its standard output on a pipe.
struct Child {
    pid_t pid = -1;
    int output = -1;
};

Child start()
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {};
    Child child;
    child.pid = ::fork();
    if (child.pid == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::execl(SERVICE_BINARY, SERVICE_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    child.output = pipeEnds[0];
    return child;
}

// Lines read until count lines or the end of the output; a ten-second wait per read guards
// against a program that hangs.
std::string readLines(int output, size_t count)
{
    std::string text;
    while (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) < count) {
        pollfd entry { output, POLLIN, 0 };
        if (::poll(&entry, 1, 10'000) <= 0)
            break;
        char buffer[512];
        ssize_t n = ::read(output, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// The program started and serving: its start-up line read, and a first request answered (the
// line comes before listening, so the first connections may still find no listener).
Child startServing()
{
    Child child = start();
    if (child.pid <= 0)
        return child;
    EXPECT_EQ(readLines(child.output, 1), "Servidor iniciado en http://localhost:8000\n");
    std::optional<test::HttpReply> reply;
    for (int attempt = 0; attempt < 100 && !reply; ++attempt) {
        reply = test::exchange(8000, test::rawRequest("OPTIONS", "/query"));
        if (!reply)
            ::usleep(50'000);
    }
    EXPECT_TRUE(reply);
    if (reply) {
        EXPECT_EQ(reply->status, 200u);
    }
    return child;
}

bool port8000InUse()
{
    int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
    bool inUse;
    if (probe >= 0) {
        int v6only = 0;
        ::setsockopt(probe, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(8000);
        address.sin6_addr = in6addr_any;
        inUse = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    } else {
        // No IPv6 here; the service then listens on IPv4 alone.
        probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(8000);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        inUse = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    }
    ::close(probe);
    return inUse;
}

} // namespace

TEST(Binary, ServesOnPort8000AndASecondInstanceFails)
{
    if (port8000InUse())
        GTEST_SKIP() << "port 8000 is in use";
    Child first = startServing();
    ASSERT_GT(first.pid, 0);

    Child second = start();
    ASSERT_GT(second.pid, 0);
    std::string printed = readLines(second.output, 2);
    int status = 0;
    ::waitpid(second.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string startUp = "Servidor iniciado en http://localhost:8000\n";
    const std::string failure = "Error al iniciar el servidor: ";
    EXPECT_TRUE(printed.starts_with(startUp + failure)) << printed;
    EXPECT_TRUE(printed.ends_with("\n")) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 2) << printed;

    ::kill(first.pid, SIGTERM);
    ::waitpid(first.pid, &status, 0);
    ::close(first.output);
    ::close(second.output);
}

TEST(Binary, HaltEndsTheProcessWithItsStatusAndNoReply)
{
    if (port8000InUse())
        GTEST_SKIP() << "port 8000 is in use";
    Child service = startServing();
    ASSERT_GT(service.pid, 0);
    // What the goal wrote reaches standard output before the process ends; the client gets nothing.
    std::optional<test::HttpReply> reply = test::exchange(8000, test::rawRequest("POST", "/query", R"({"query": "write(bye), nl, halt(3)."})"));
    EXPECT_FALSE(reply);
    int status = 0;
    ::waitpid(service.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(readLines(service.output, 1), "bye\n");
    ::close(service.output);
}
