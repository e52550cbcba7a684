// The plug-in's TCP client connection. It never blocks the loop that drives it: the connection
// is started and left to complete while select() watches it, and a write hands the socket
// what it takes and keeps the rest for the next time the socket is writable. Failures are
// thrown as SocketError with the errno of the failed call; every user catches it next to the
// call and logs it.
#pragma once

#include <cstddef>
#include <netinet/in.h>
#include <string>
#include <sys/types.h>

#include "util/udp_socket.h"

namespace quillon {

// Which call StartTcpConnect failed in.
enum class ConnectStep { Socket, Connect };

// Creates a non-blocking TCP socket (closed on exec) and starts its connection to address. A
// connection still in progress counts as started: the socket turns writable once it is
// established, and SO_ERROR then tells how it went. An interrupted connect goes on in the
// background just as one in progress does. The descriptor, or -1 with errno set and *failed
// naming the call that failed (the socket is closed).
int StartTcpConnect(const sockaddr_in& address, ConnectStep* failed);

class TcpStream {
public:
    // Nothing is opened yet; the port is checked by Open, so any number may be handed in.
    TcpStream(const std::string& host, long port);
    ~TcpStream();
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // -1 until opened and after Close.
    int Handle() const { return handle_; }
    const std::string& Host() const { return host_; }
    long Port() const { return port_; }

    // Creates a non-blocking socket and starts the connection; a connection still in progress
    // counts as opened (the socket turns writable once it is established). Thrown when it
    // cannot even be started: a host that is not a numeric IPv4 address (it is never looked
    // up, as a lookup would block), a port outside 1 to 65535, a descriptor that select()
    // cannot watch, or a failed socket() or connect().
    void Open();
    // Takes over a descriptor that is already connected, in place of Open: for tests and fuzz
    // runs, whose peer is the other end of a socket pair and never a network.
    void Adopt(int connectedFd);
    void Close();

    // Queues the bytes after what is still unsent and sends as much as the socket takes now.
    // A full socket is not an error; the rest waits for Flush. The first write after the
    // connection was started reports a connection that failed.
    void Write(const void* data, std::size_t length);
    void Write(const std::string& data) { Write(data.data(), data.size()); }
    // Sends what is queued; true when nothing is left.
    bool Flush();
    std::size_t Unsent() const { return unsent_.size(); }

    // The bytes received (more than 0), 0 when the peer has closed the connection, or -1 when
    // nothing is waiting (EAGAIN or EINTR). Any other failure is thrown.
    ssize_t Receive(void* buffer, std::size_t capacity);

private:
    [[noreturn]] void Fail(int code, const std::string& what) const;
    // Throws the error with which a started connection failed.
    void CheckConnected();
    std::string Peer() const;

    std::string host_;
    long port_;
    int handle_ = -1;
    bool connected_ = false;
    std::string unsent_;
};

}  // namespace quillon
