// The plug-in's UDP socket: one datagram socket aimed at a fixed peer. Failures of the system
// calls are thrown as SocketError; every user catches it next to the call and logs it, so no
// exception leaves the socket's caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "util/ipaddress.h"

namespace quillon {

class SocketError : public std::runtime_error {
public:
    SocketError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    // The errno of the failed call.
    int Code() const { return code_; }

private:
    int code_;
};

class UdpSocket {
public:
    UdpSocket(const ipaddress& peer, uint16_t peerPort);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // -1 until opened.
    int Handle() const { return handle_; }
    const ipaddress& Peer() const { return peer_; }
    uint16_t PeerPort() const { return peerPort_; }

    // A non-blocking datagram socket that may send to a broadcast address.
    void Open();
    void Close();

    // Opens the socket when closed, sets SO_REUSEADDR, SO_RCVBUFFORCE and, for a non-empty
    // device, SO_BINDTODEVICE, then binds. A failed option is logged and binding goes on; a
    // failed bind is logged and thrown.
    void Bind(const ipaddress& local, uint16_t localPort, const std::string& device);

    // Sends one datagram to the peer, opening the socket first when it is closed.
    void Send(const void* data, std::size_t length);

    // Receives one datagram without waiting. False when none is waiting: select() may call a
    // socket readable that has nothing to read.
    bool Receive(void* buffer, std::size_t capacity, std::size_t* length, ipaddress* sender,
                 uint16_t* senderPort = nullptr);

    // Joins an IPv4 multicast group on the interface with that index.
    void JoinMulticastGroup(const ipaddress& group, int interfaceIndex);

private:
    [[noreturn]] void Fail(int code, const std::string& what) const;

    int handle_ = -1;
    ipaddress peer_;
    uint16_t peerPort_;
};

// Size of the receive buffer that Bind forces on every detection socket.
constexpr int kDetectionReceiveBuffer = 1048576;

}  // namespace quillon
