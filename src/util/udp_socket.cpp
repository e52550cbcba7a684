/*
 * Exchanges IPv4 datagrams over a non-blocking socket whose sends go to one fixed peer. Bind and
 * Send open the socket on demand, while Receive and JoinMulticastGroup need it open already and
 * throw EBADF otherwise. The port, device and group memberships belong to the descriptor, so after
 * Close they are gone and Bind and JoinMulticastGroup have to be called again.
 */
#include "util/udp_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "plugin/host_messages.h"

namespace quillon {

namespace {

sockaddr_in SocketAddress(const ipaddress& address, uint16_t port)
{
    sockaddr_in result;
    std::memset(&result, 0, sizeof result);
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    result.sin_addr.s_addr = address.NetworkOrder();
    return result;
}

// SO_BINDTODEVICE takes an interface name of at most 15 characters and a terminating zero.
constexpr std::size_t kDeviceNameMax = 15;
constexpr std::size_t kDeviceBuffer = 32;

}  // namespace

UdpSocket::UdpSocket(const ipaddress& peer, uint16_t peerPort) : peer_(peer), peerPort_(peerPort) {}

UdpSocket::~UdpSocket()
{
    Close();
}

void UdpSocket::Fail(int code, const std::string& what) const
{
    throw SocketError(code, what + ": " + std::strerror(code));
}

void UdpSocket::Open()
{
    if (handle_ != -1) {
        return;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        Fail(errno, "Couldn't create socket");
    }
    // Most probes go to 255.255.255.255; without this the kernel refuses the send.
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        const int code = errno;
        close(fd);
        Fail(code, "Couldn't allow broadcast");
    }
    // Kept only once broadcast is allowed, so a failed Open leaves the socket closed.
    handle_ = fd;
}

void UdpSocket::Close()
{
    if (handle_ != -1) {
        close(handle_);
        handle_ = -1;
    }
}

void UdpSocket::Bind(const ipaddress& local, uint16_t localPort, const std::string& device)
{
    Open();
    // Every option must be in place before bind(): the address reuse and the device decide
    // whether and where bind() succeeds, and replies may arrive as soon as it has.
    const int reuse = 1;
    // A refused option, here and below, is logged and does not stop Bind.
    if (setsockopt(handle_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
        LogLine(LogUnexpected, "Unable to set SO_REUSEADDR option. Error %d", errno);
    }
    // SO_RCVBUFFORCE, unlike SO_RCVBUF, is not held to the system's limit, so a burst of
    // replies from many cameras is not dropped.
    const int receiveBuffer = kDetectionReceiveBuffer;
    // The kernel grants this option only to a process with CAP_NET_ADMIN; without it the buffer
    // keeps its earlier size.
    if (setsockopt(handle_, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) !=
        0) {
        LogLine(LogUnexpected, "Could not increase receive buffer size. Error %d", errno);
    }
    if (!device.empty()) {
        char name[kDeviceBuffer];
        std::memset(name, 0, sizeof name);
        // At most 15 characters go into the zeroed buffer, so a name of 20 is cut to its first 15
        // and a terminating zero always follows.
        std::memcpy(name, device.data(), device.size() < kDeviceNameMax ? device.size()
                                                                          : kDeviceNameMax);
        if (setsockopt(handle_, SOL_SOCKET, SO_BINDTODEVICE, name, sizeof name) < 0) {
            LogLine(LogUnexpected, "Could not set socket option to bind to device %s. Error %d",
                    name, errno);
        }
    }
    const sockaddr_in address = SocketAddress(local, localPort);
    if (bind(handle_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, as the logging may change errno. The socket stays open after the throw,
        // until Close or the destructor.
        const int code = errno;
        LogLine(LogUnexpected, "Unable to bind socket on IP %d.%d.%d.%d. Error %d", local[0],
                local[1], local[2], local[3], code);
        throw SocketError(code, "Couldn't bind to local socket");
    }
}

void UdpSocket::Send(const void* data, std::size_t length)
{
    Open();
    const sockaddr_in address = SocketAddress(peer_, peerPort_);
    // A datagram goes out whole or not at all, so there is no remainder to queue; a full send
    // buffer is thrown as EAGAIN rather than waited for.
    const ssize_t sent = sendto(handle_, data, length, MSG_DONTWAIT,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (sent < 0) {
        Fail(errno, "Couldn't send datagram");
    }
}

bool UdpSocket::Receive(void* buffer, std::size_t capacity, std::size_t* length,
                        ipaddress* sender, uint16_t* senderPort)
{
    if (handle_ == -1) {
        throw SocketError(EBADF, "Couldn't receive datagram: socket is closed");
    }
    sockaddr_in from;
    std::memset(&from, 0, sizeof from);
    socklen_t fromLength = sizeof from;
    // A datagram longer than capacity is cut to it and the rest is lost, with *length giving the
    // bytes kept. An empty datagram is a success: true with *length 0.
    const ssize_t received = recvfrom(handle_, buffer, capacity, MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Nothing is waiting; the output arguments are left untouched.
            return false;
        }
        Fail(errno, "Couldn't receive datagram");
    }
    *length = static_cast<std::size_t>(received);
    *sender = ipaddress::FromNetworkOrder(from.sin_addr.s_addr);
    if (senderPort != nullptr) {
        *senderPort = ntohs(from.sin_port);
    }
    return true;
}

void UdpSocket::JoinMulticastGroup(const ipaddress& group, int interfaceIndex)
{
    if (handle_ == -1) {
        throw SocketError(EBADF, "Couldn't join multicast group: socket is closed");
    }
    ip_mreqn request;
    std::memset(&request, 0, sizeof request);
    request.imr_multiaddr.s_addr = group.NetworkOrder();
    // A nonzero interfaceIndex decides the interface by itself; with 0 and INADDR_ANY the kernel
    // chooses one by its routes.
    request.imr_address.s_addr = htonl(INADDR_ANY);
    request.imr_ifindex = interfaceIndex;
    // Joining a group again on the same interface fails with EADDRINUSE, which is thrown like any
    // other failure.
    if (setsockopt(handle_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
        Fail(errno, "Couldn't join multicast group");
    }
}

}  // namespace quillon
