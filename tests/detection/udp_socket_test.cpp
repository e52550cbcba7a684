// The socket class, inside a namespace of its own.
#include <gtest/gtest.h>

#include "support/emulation.h"

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/log_recorder.h"
#include "support/netns.h"
#include "util/udp_socket.h"

namespace {

using quillon::ipaddress;
using quillon::SocketError;
using quillon::UdpSocket;

// The result of getsockopt is not looked at: value starts at -1, so a failed read comes back as -1
// and cannot match the 1 or the doubled buffer size the tests compare with.
int IntOption(int fd, int option)
{
    int value = -1;
    socklen_t length = sizeof value;
    getsockopt(fd, SOL_SOCKET, option, &value, &length);
    return value;
}

// A socket bound to no device gives an empty text and a failed read gives "error", so neither can
// pass for "srv0". strnlen ends the name at its NUL or at the length the kernel returned,
// whichever comes first.
std::string BoundDevice(int fd)
{
    char name[IFNAMSIZ] = "";
    socklen_t length = sizeof name;
    if (getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &length) != 0) {
        return "error";
    }
    return std::string(name, strnlen(name, length));
}

// Asks the kernel which port the socket really holds. The address starts zeroed, so a failed call
// reads as port 0. sin_port is in network byte order and has to be converted.
uint16_t LocalPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// gtest builds a fresh fixture for each test, so each one gets its own pair of linked namespaces
// and can use fixed ports without meeting the sockets of another test.
class UdpSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QTEST_REQUIRE_NETNS();
        server_ = network_.AddNamespace("server");
        camera_ = network_.AddNamespace("camera");
        network_.Link(server_, "srv0", "192.0.2.1/24", camera_, "cam0", "192.0.2.10/24");
    }

    qtest::TestNetwork network_;
    std::string server_;
    std::string camera_;
};

TEST_F(UdpSocketTest, ClosedUntilOpenedAndBroadcastAllowed)
{
    network_.RunIn(server_, [] {
        UdpSocket socket(ipaddress(255, 255, 255, 255), 6005);
        EXPECT_EQ(socket.Handle(), -1);
        socket.Open();
        ASSERT_NE(socket.Handle(), -1);
        EXPECT_EQ(IntOption(socket.Handle(), SO_BROADCAST), 1);
        socket.Close();
        EXPECT_EQ(socket.Handle(), -1);
    });
}

TEST_F(UdpSocketTest, BindSetsItsOptionsAndTheDevice)
{
    network_.RunIn(server_, [] {
        qtest::LogRecorder log;
        UdpSocket socket(ipaddress(255, 255, 255, 255), 6005);
        // Bind is called without Open before it, so it has to create the socket itself; the
        // options below are read from the handle it leaves open.
        socket.Bind(ipaddress(), 6005, "srv0");
        EXPECT_EQ(IntOption(socket.Handle(), SO_REUSEADDR), 1);
        // The kernel keeps twice the requested size for its own bookkeeping.
        EXPECT_EQ(IntOption(socket.Handle(), SO_RCVBUF), 2 * quillon::kDetectionReceiveBuffer);
        // qemu-user sets SO_BINDTODEVICE but cannot read it back.
        if (!qtest::RunningUnderEmulator()) {
            EXPECT_EQ(BoundDevice(socket.Handle()), "srv0");
        }
        EXPECT_EQ(LocalPort(socket.Handle()), 6005);
        EXPECT_TRUE(log.Entries().empty()) << log.Dump();
    });
}

TEST_F(UdpSocketTest, SendAndReceiveGiveTheSender)
{
    network_.RunIn(server_, [] {
        UdpSocket receiver(ipaddress(), 0);
        // No device is named because the datagram arrives over loopback, which a socket bound to
        // srv0 would not hear.
        receiver.Bind(ipaddress(), 47000, "");
        UdpSocket sender(ipaddress(127, 0, 0, 1), 47000);
        // The sender takes a fixed local port so that the port reported by Receive can be checked
        // against it.
        sender.Bind(ipaddress(), 47001, "");

        char buffer[16];
        std::size_t length = 0;
        ipaddress from;
        uint16_t fromPort = 0;
        // Nothing waiting: no datagram, and no error.
        EXPECT_FALSE(receiver.Receive(buffer, sizeof buffer, &length, &from, &fromPort));

        sender.Send("hello", 5);
        bool received = false;
        // Receive returns at once when nothing is waiting, so the loop polls: up to 100 tries,
        // with a pause of about 1 ms after each miss, ending at the first datagram.
        for (int i = 0; i < 100 && !received; ++i) {
            received = receiver.Receive(buffer, sizeof buffer, &length, &from, &fromPort);
            if (!received) {
                usleep(1000);
            }
        }
        ASSERT_TRUE(received);
        EXPECT_EQ(std::string(buffer, length), "hello");
        EXPECT_EQ(from, ipaddress(127, 0, 0, 1));
        EXPECT_EQ(fromPort, 47001);
    });
}

TEST_F(UdpSocketTest, FailuresAreThrownWithErrno)
{
    network_.RunIn(server_, [] {
        qtest::LogRecorder log;
        UdpSocket first(ipaddress(), 0);
        // Open and a plain bind are used here, since UdpSocket::Bind would turn on SO_REUSEADDR
        // and the second socket could then share the port.
        first.Open();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(47010);
        // Bound without address reuse, the port stays taken for every later socket.
        ASSERT_EQ(bind(first.Handle(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

        UdpSocket second(ipaddress(), 0);
        try {
            second.Bind(ipaddress(), 47010, "");
            FAIL() << "bind succeeded";
        } catch (const SocketError& error) {
            EXPECT_EQ(error.Code(), EADDRINUSE);
            EXPECT_STREQ(error.what(), "Couldn't bind to local socket");
        }
        EXPECT_EQ(log.Count(50, "Unable to bind socket on IP 0.0.0.0. Error 98"), 1u)
            << log.Dump();

        // A socket that was not opened must throw, so that a caller can tell it from an open one
        // with nothing waiting, where Receive returns false.
        UdpSocket closed(ipaddress(), 0);
        char buffer[4];
        std::size_t length = 0;
        ipaddress from;
        EXPECT_THROW(closed.Receive(buffer, sizeof buffer, &length, &from), SocketError);

        // No route to the peer in this namespace.
        UdpSocket unroutable(ipaddress(198, 51, 100, 7), 9);
        try {
            // The socket is neither opened nor bound beforehand. An ENETUNREACH from routing
            // therefore also shows that Send opens the socket itself.
            unroutable.Send("x", 1);
            FAIL() << "send succeeded";
        } catch (const SocketError& error) {
            EXPECT_EQ(error.Code(), ENETUNREACH);
            EXPECT_NE(std::string(error.what()).find("Couldn't send datagram"), std::string::npos);
        }
    });
}

}  // namespace
