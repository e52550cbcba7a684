/*
 * Starts IPv4 connections and moves bytes over them. Open only begins the connection; the first
 * Flush, called directly or through Write, asks the socket whether it failed. Bytes the socket
 * does not take stay queued in unsent_, so the owner has to call Flush again once the socket is
 * writable. Close resets this state, after which Open can start afresh.
 */
#include "util/tcp_stream.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon {

namespace {

constexpr long kLowestPort = 1;
constexpr long kHighestPort = 65535;
// A signal may interrupt a send before any byte went; trying again is right, but not forever.
constexpr int kInterruptedRetries = 4;

}  // namespace

int StartTcpConnect(const sockaddr_in& address, ConnectStep* failed)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        *failed = ConnectStep::Socket;
        return -1;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        errno == EINPROGRESS || errno == EINTR) {
        return fd;
    }
    // close() may overwrite errno, which the caller reads to learn why connect failed.
    const int code = errno;
    close(fd);
    errno = code;
    *failed = ConnectStep::Connect;
    return -1;
}

TcpStream::TcpStream(const std::string& host, long port) : host_(host), port_(port) {}

TcpStream::~TcpStream()
{
    Close();
}

std::string TcpStream::Peer() const
{
    return host_ + ":" + std::to_string(port_);
}

void TcpStream::Fail(int code, const std::string& what) const
{
    throw SocketError(code, what + ": " + std::strerror(code));
}

void TcpStream::Open()
{
    // An open stream is left as it is, even if its connection has failed, so a reconnect needs
    // Close first.
    if (handle_ != -1) {
        return;
    }
    if (port_ < kLowestPort || port_ > kHighestPort) {
        throw SocketError(EINVAL, "Port " + std::to_string(port_) + " is outside 1 to 65535");
    }
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    if (inet_pton(AF_INET, host_.c_str(), &address.sin_addr) != 1) {
        throw SocketError(EINVAL, "Host " + host_ + " is not a numeric IPv4 address");
    }
    ConnectStep failed = ConnectStep::Socket;
    const int fd = StartTcpConnect(address, &failed);
    if (fd < 0) {
        Fail(errno, failed == ConnectStep::Socket ? "Couldn't create socket"
                                                  : "Couldn't connect to " + Peer());
    }
    // A descriptor select() cannot report would never be served; better refused now than
    // watched in vain.
    if (fd >= FD_SETSIZE) {
        close(fd);
        throw SocketError(EMFILE, "Descriptor " + std::to_string(fd) +
                                      " is outside the select() range 0 to " +
                                      std::to_string(FD_SETSIZE - 1));
    }
    // Stored only now, so that an Open that throws leaves the stream closed and can be called
    // again.
    handle_ = fd;
}

void TcpStream::Adopt(int connectedFd)
{
    Close();
    handle_ = connectedFd;
    connected_ = true;
}

void TcpStream::Close()
{
    if (handle_ != -1) {
        close(handle_);
        handle_ = -1;
    }
    // Without these resets a reopened stream would skip the check of its new connection and send
    // bytes meant for the old one.
    connected_ = false;
    unsent_.clear();
}

void TcpStream::CheckConnected()
{
    if (connected_) {
        return;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR is 0 for a connection still in progress too, so connected_ may mean just that no
    // failure has shown yet; send() then gives EAGAIN until the connection stands, or reports the
    // failure itself.
    if (getsockopt(handle_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        Fail(errno, "Couldn't connect to " + Peer());
    }
    if (error != 0) {
        Fail(error, "Couldn't connect to " + Peer());
    }
    connected_ = true;
}

void TcpStream::Write(const void* data, std::size_t length)
{
    unsent_.append(static_cast<const char*>(data), length);
    Flush();
}

bool TcpStream::Flush()
{
    if (handle_ == -1) {
        throw SocketError(EBADF, "Couldn't send to " + Peer() + ": the connection is closed");
    }
    // Done even with an empty queue, so a Flush with nothing to send still reports a failed
    // connection.
    CheckConnected();
    int interrupted = 0;
    // Bounded by the queue: every round sends at least one byte or leaves.
    while (!unsent_.empty()) {
        // MSG_NOSIGNAL: a camera that has closed its end must give an error, not a SIGPIPE
        // that would end the host's process.
        const ssize_t sent =
            send(handle_, unsent_.data(), unsent_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            unsent_.erase(0, static_cast<std::size_t>(sent));
            continue;
        }
        // Interruptions are counted over the whole call: the first three are retried, the fourth
        // returns false with the rest still queued.
        if (sent < 0 && errno == EINTR && ++interrupted < kInterruptedRetries) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return false;
        }
        // send() sets no errno when it returns 0, hence EIO for that case.
        Fail(sent < 0 ? errno : EIO, "Couldn't send to " + Peer());
    }
    return true;
}

ssize_t TcpStream::Receive(void* buffer, std::size_t capacity)
{
    if (handle_ == -1) {
        throw SocketError(EBADF, "Couldn't receive from " + Peer() + ": the connection is closed");
    }
    // capacity must be above 0, because recv() with no room also returns 0, which here means that
    // the peer has closed.
    const ssize_t received = recv(handle_, buffer, capacity, 0);
    if (received >= 0) {
        return received;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return -1;
    }
    Fail(errno, "Couldn't receive from " + Peer());
}

}  // namespace quillon
