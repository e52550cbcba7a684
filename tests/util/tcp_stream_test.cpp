// The non-blocking TCP stream against listeners in a test namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <sys/select.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "ipchange/http_socket.h"
#include "plugin/host_messages.h"
#include "support/log_recorder.h"
#include "support/netns.h"
#include "util/tcp_stream.h"

namespace {

using quillon::SocketError;
using quillon::TcpStream;

// Returns a listening socket that the caller closes. A socket belongs to the network namespace it
// was created in, so this has to run inside RunIn for the peer; the descriptor can afterwards be
// used from another namespace, as the accept calls below do.
int Listener(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    // The kernel completes connections up to the backlog by itself, so a client becomes writable
    // before anyone calls accept.
    EXPECT_EQ(listen(fd, 4), 0);
    return fd;
}

// A non-blocking connect makes its socket writable when it ends, whether it succeeded or failed.
// True therefore means only that there is an outcome to ask for; false is a timeout of two seconds
// or a select error.
bool WaitWritable(int fd)
{
    fd_set write;
    FD_ZERO(&write);
    FD_SET(fd, &write);
    timeval timeout{2, 0};
    return select(fd + 1, nullptr, &write, nullptr, &timeout) == 1;
}

// End of stream and a reset make a socket readable too, and the tests below wait for both with
// this.
bool WaitReadable(int fd)
{
    fd_set read;
    FD_ZERO(&read);
    FD_SET(fd, &read);
    timeval timeout{2, 0};
    return select(fd + 1, &read, nullptr, nullptr, &timeout) == 1;
}

class TcpStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!qtest::TestNetwork::Available(&why)) {
            QTEST_LACKING("network namespaces unavailable: " << why);
        }
        server = network.AddNamespace("client");
        peer = network.AddNamespace("peer");
        network.Link(server, "cli0", "192.0.2.1/24", peer, "peer0", "192.0.2.10/24");
    }

    qtest::TestNetwork network;
    std::string server;
    std::string peer;
};

TEST_F(TcpStreamTest, OpenRefusesWhatItCannotConnectToWithoutBlocking)
{
    const struct {
        const char* host;
        // Wider than a port so that the bad values arrive unchanged: as uint16_t, 65536 would turn
        // into 0 and -1 into 65535.
        long port;
        const char* message;
    } cases[] = {
        {"192.0.2.10", 0, "Port 0 is outside 1 to 65535"},
        {"192.0.2.10", 65536, "Port 65536 is outside 1 to 65535"},
        {"192.0.2.10", -1, "Port -1 is outside 1 to 65535"},
        {"camera.local", 80, "Host camera.local is not a numeric IPv4 address"},
        {"", 80, "Host  is not a numeric IPv4 address"},
        {"192.0.2", 80, "Host 192.0.2 is not a numeric IPv4 address"},
    };
    network.RunIn(server, [&] {
        for (const auto& c : cases) {
            // Outside the try block: constructing a stream with a bad host or port must not throw,
            // the refusal belongs to Open.
            TcpStream stream(c.host, c.port);
            try {
                stream.Open();
                ADD_FAILURE() << c.message;
            } catch (const SocketError& error) {
                EXPECT_STREQ(error.what(), c.message);
                EXPECT_EQ(error.Code(), EINVAL);
            }
            // A refused Open leaves no descriptor behind.
            EXPECT_EQ(stream.Handle(), -1);
        }
    });
}

// The description fetch and the camera HTTP client start their connections in one way:
// non-blocking, closed on exec, under way when the call returns, refused at once only when
// the connect itself fails.
TEST_F(TcpStreamTest, BothClientsStartTheSameNonBlockingConnect)
{
    int listener = -1;
    network.RunIn(peer, [&] { listener = Listener(8080); });
    const std::function<int(const std::string&, uint16_t)> clients[] = {
        [](const std::string& host, uint16_t port) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            inet_pton(AF_INET, host.c_str(), &address.sin_addr);
            // Starts as a step other than Connect, so a failure that does not set it is noticed by
            // the check below.
            quillon::ConnectStep failed = quillon::ConnectStep::Socket;
            const int fd = quillon::StartTcpConnect(address, &failed);
            EXPECT_TRUE(fd >= 0 || failed == quillon::ConnectStep::Connect);
            return fd;
        },
        [](const std::string& host, uint16_t port) {
            return CreateSocket(host, port, true, nullptr);
        },
    };
    network.RunIn(server, [&] {
        qtest::LogRecorder log;
        for (const auto& start : clients) {
            const int fd = start("192.0.2.10", 8080);
            ASSERT_GE(fd, 0);
            EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            ASSERT_TRUE(WaitWritable(fd));
            EXPECT_EQ(GetSocketError(fd), 0);
            close(fd);

            // Nothing listens on 8081, but the refusal arrives only after the call has returned.
            // The client still hands out a valid descriptor, and the error is read from the socket
            // once it is writable.
            const int refused = start("192.0.2.10", 8081);
            ASSERT_GE(refused, 0);
            ASSERT_TRUE(WaitWritable(refused));
            EXPECT_EQ(GetSocketError(refused), ECONNREFUSED);
            close(refused);

            // No route there: the connect fails as it is made.
            errno = 0;
            EXPECT_EQ(start("198.51.100.7", 80), -1);
            // Read after the client has returned, so whatever it does after the failed connect has
            // to leave errno as it was.
            EXPECT_EQ(errno, ENETUNREACH);
        }
        // Both clients failed to reach this address, yet one line is expected in all, so just one
        // of the two paths logs the failure.
        EXPECT_EQ(log.Count(LogFailure, "198.51.100.7 connect socket error " +
                                            std::to_string(ENETUNREACH)),
                  1u)
            << log.Dump();
    });
    close(listener);
}

TEST_F(TcpStreamTest, AConnectInProgressIsOpenAndARefusalComesWithTheFirstWrite)
{
    network.RunIn(server, [&] {
        TcpStream stream("192.0.2.10", 8081);
        stream.Open();
        ASSERT_NE(stream.Handle(), -1);
        // Waits for the refusal to arrive; a write made earlier could find the connect still under
        // way.
        ASSERT_TRUE(WaitWritable(stream.Handle()));
        try {
            stream.Write("GET / HTTP/1.0\r\n\r\n");
            ADD_FAILURE() << "no error";
        } catch (const SocketError& error) {
            EXPECT_EQ(error.Code(), ECONNREFUSED);
            EXPECT_STREQ(error.what(), "Couldn't connect to 192.0.2.10:8081: Connection refused");
        }
    });
}

TEST_F(TcpStreamTest, WhatTheSocketDoesNotTakeWaitsForFlush)
{
    int listener = -1;
    network.RunIn(peer, [&] { listener = Listener(8080); });
    network.RunIn(server, [&] {
        TcpStream stream("192.0.2.10", 8080);
        stream.Open();
        ASSERT_TRUE(WaitWritable(stream.Handle()));
        // The connection is already established, so this blocking accept does not hang the test.
        const int accepted = accept(listener, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        // Far more than both socket buffers hold while the peer reads nothing.
        const std::string data(32 * 1024 * 1024, 'd');
        stream.Write(data);
        // Write takes the whole string without an error, although the socket accepted only part of
        // it; the rest is kept and counted here. Flush returns false as long as some of it
        // remains.
        const std::size_t unsent = stream.Unsent();
        EXPECT_GT(unsent, 0u);
        EXPECT_LT(unsent, data.size());
        EXPECT_FALSE(stream.Flush());
        std::size_t received = 0;
        std::vector<char> buffer(1 << 20);
        // One thread plays both ends: reading at the peer makes room, and Flush then fills it. The
        // round limit, with a millisecond's sleep when nothing was read, ends the loop even if
        // data stops flowing.
        for (int round = 0; round < 10000 && received < data.size(); ++round) {
            // The accepted socket is a blocking one. Without MSG_DONTWAIT an empty socket would
            // stop this thread for good, as the Flush that would send more comes after it.
            const ssize_t n = recv(accepted, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0) {
                received += static_cast<std::size_t>(n);
            }
            stream.Flush();
            if (n <= 0) {
                usleep(1000);
            }
        }
        EXPECT_EQ(received, data.size());
        EXPECT_EQ(stream.Unsent(), 0u);
        EXPECT_TRUE(stream.Flush());

        char byte = 0;
        // Receive tells two cases apart: -1 while the connection is open with nothing to read, and
        // 0, further down, once the peer has closed.
        EXPECT_EQ(stream.Receive(&byte, 1), -1);
        ASSERT_EQ(send(accepted, "r", 1, 0), 1);
        ASSERT_TRUE(WaitReadable(stream.Handle()));
        EXPECT_EQ(stream.Receive(&byte, 1), 1);
        EXPECT_EQ(byte, 'r');
        close(accepted);
        ASSERT_TRUE(WaitReadable(stream.Handle()));
        EXPECT_EQ(stream.Receive(&byte, 1), 0);
    });
    close(listener);
}

// Without MSG_NOSIGNAL the write to a closed peer would end the process with SIGPIPE.
TEST_F(TcpStreamTest, AWriteToAClosedPeerIsAnError)
{
    int listener = -1;
    network.RunIn(peer, [&] { listener = Listener(8080); });
    struct sigaction previous {};
    // The default action is set explicitly because a SIGPIPE ignored by the test program or
    // inherited as ignored would let this test pass even without MSG_NOSIGNAL.
    struct sigaction deflt {};
    deflt.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &deflt, &previous);
    network.RunIn(server, [&] {
        TcpStream stream("192.0.2.10", 8080);
        stream.Open();
        ASSERT_TRUE(WaitWritable(stream.Handle()));
        const int accepted = accept(listener, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        // A reset, so that the next send fails at once.
        linger abort{1, 0};
        // With lingering on and a time of zero, close drops the connection with a reset instead of
        // the usual orderly end.
        setsockopt(accepted, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(accepted);
        // Once the socket is readable the reset has arrived, so the writes below meet a connection
        // that is already gone.
        ASSERT_TRUE(WaitReadable(stream.Handle()));
        int code = 0;
        for (int i = 0; i < 100 && code == 0; ++i) {
            try {
                stream.Write("x");
            } catch (const SocketError& error) {
                code = error.Code();
            }
        }
        // Either code is right: a pending reset is reported as ECONNRESET, and a send after that
        // error has been taken gives EPIPE.
        EXPECT_TRUE(code == EPIPE || code == ECONNRESET) << code;
    });
    // Reached even when an ASSERT above fails, since that returns from the lambda only. The signal
    // action belongs to the whole process and would otherwise carry over into later tests.
    sigaction(SIGPIPE, &previous, nullptr);
    close(listener);
}

}  // namespace
