#include "detection/udp_camera_detection.h"

#include <cstdio>
#include <iterator>
#include <utility>

#include "plugin/host_messages.h"
#include "util/fdset.h"

UDPCameraDetection::UDPCameraDetection(ktCamDetect::PortEvents& owner) : IPCameraDetection(owner)
{
}

UDPCameraDetection::~UDPCameraDetection() = default;

int UDPCameraDetection::PrepareSelect(fd_set* read, fd_set* write, fd_set* /*except*/)
{
    if (active && sockets.empty() && !SendProbe()) {
        Stop();
        return -1;
    }
    int highest = -1;
    for (const auto& socket : sockets) {
        if (socket == nullptr || socket->Handle() == -1) {
            continue;
        }
        highest = quillon::AddToFdSet(socket->Handle(), sendPending ? write : read, highest);
    }
    return highest;
}

void UDPCameraDetection::Stop()
{
    IPCameraDetection::Stop();
    sockets.clear();
    socketsOpen = false;
}

bool UDPCameraDetection::SendDetectionPacket(const void* packet, std::size_t length,
                                             uint16_t remotePort, uint16_t localPort,
                                             const quillon::ipaddress& destination)
{
    if (packet == nullptr) {
        sendPending = false;
    }
    ClearResults();
    if (!socketsOpen) {
        socketsOpen = true;
        while (sockets.size() < adapters.size()) {
            sockets.push_back(std::make_unique<quillon::UdpSocket>(destination, remotePort));
        }
        if (sockets.empty()) {
            return true;
        }
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            const AdapterInfo* adapter = AdapterAt(i);
            if (sockets[i] == nullptr || adapter == nullptr) {
                continue;
            }
            try {
                sockets[i]->Bind(quillon::ipaddress(), localPort, adapter->nicName);
            } catch (const quillon::SocketError& error) {
                LogLine(LogFailure, "%s camera detection is not available.  %s.  %s.", Name(),
                        "Could not bind adapter send socket", error.what());
                socketsOpen = false;
                return false;
            }
        }
    }
    if (packet == nullptr) {
        return true;
    }
    for (const auto& socket : sockets) {
        if (socket != nullptr) {
            try {
                socket->Send(packet, length);
            } catch (const quillon::SocketError& error) {
                LogLine(LogFailure, "%s camera detection is not available.  %s.  %s.", Name(),
                        "Could not send detection packet", error.what());
                return false;
            }
        }
        sendPending = false;
    }
    return true;
}

const AdapterInfo* UDPCameraDetection::AdapterAt(std::size_t i) const
{
    if (i >= adapters.size()) {
        return nullptr;
    }
    return &std::next(adapters.begin(), static_cast<std::ptrdiff_t>(i))->second;
}

quillon::ipaddress UDPCameraDetection::GetAdapterForSocket(const quillon::UdpSocket* socket) const
{
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        if (sockets[i].get() == socket) {
            const AdapterInfo* adapter = AdapterAt(i);
            return adapter != nullptr ? adapter->ipAddress : quillon::ipaddress();
        }
    }
    return quillon::ipaddress();
}

int UDPCameraDetection::FileReplies(const fd_set* read, std::size_t bufferSize, uint32_t pluginId,
                                    ReplyParser parse, OnReceiveError onError)
{
    std::vector<uint8_t> buffer;
    bool filed = false;
    for (const auto& socket : sockets) {
        if (socket == nullptr || !quillon::IsFdSet(socket->Handle(), read)) {
            continue;
        }
        buffer.resize(bufferSize);
        std::size_t length = 0;
        quillon::ipaddress sender;
        try {
            if (!socket->Receive(buffer.data(), buffer.size(), &length, &sender)) {
                continue;
            }
        } catch (const quillon::SocketError& error) {
            LogLine(LogFailure, "Error receiving %s detection datagram.  %s.", Name(),
                    error.what());
            if (onError == OnReceiveError::StopReading) {
                return 0;
            }
            continue;
        }
        CameraRecord record;
        record.ip = sender;
        record.adapterIp = GetAdapterForSocket(socket.get());
        record.pluginId = pluginId;
        std::string key;
        const quillon::DatagramView datagram(buffer.data(), length);
        if (!AnswersOwnProbe(datagram) || !parse(datagram, record, &key)) {
            continue;
        }
        if (FileResult(key, std::move(record))) {
            filed = true;
        }
    }
    return filed ? 1 : 0;
}

std::string MacTextFromBytes(const quillon::DatagramView& datagram, std::size_t offset)
{
    char text[13];
    std::snprintf(text, sizeof text, "%2.2X%2.2X%2.2X%2.2X%2.2X%2.2X", datagram.Byte(offset),
                  datagram.Byte(offset + 1), datagram.Byte(offset + 2), datagram.Byte(offset + 3),
                  datagram.Byte(offset + 4), datagram.Byte(offset + 5));
    return text;
}

std::string AddressKey(const quillon::ipaddress& address)
{
    std::string key;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            key.push_back('.');
        }
        key.push_back(static_cast<char>(address[i]));
    }
    return key;
}
