// The base of every detector that finds cameras with one UDP datagram sent to a broadcast or
// multicast address. It owns one socket per adapter, tied to that adapter's device, so that a
// probe leaves through that adapter only and its replies can be told from those on others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "detection/ip_camera_detection.h"
#include "util/datagram_view.h"
#include "util/udp_socket.h"

class UDPCameraDetection : public IPCameraDetection {
public:
    explicit UDPCameraDetection(ktCamDetect::PortEvents& owner);
    ~UDPCameraDetection() override;

    int PrepareSelect(fd_set* read, fd_set* write, fd_set* except) override;
    void Stop() override;

    // Empties the results, creates and binds the sockets on the first call of a scan and sends
    // the packet on each; without a packet it only opens. False, after a log line, when binding
    // or sending failed.
    bool SendDetectionPacket(const void* packet, std::size_t length, uint16_t remotePort,
                             uint16_t localPort, const quillon::ipaddress& destination);
    // The address of the adapter paired with the socket; 0.0.0.0 for a socket not in sockets.
    quillon::ipaddress GetAdapterForSocket(const quillon::UdpSocket* socket) const;

    // Position i belongs to the i-th entry of adapters.
    std::vector<std::unique_ptr<quillon::UdpSocket>> sockets;
    // The sockets of this scan have been made and bound.
    bool socketsOpen = false;
    // While true the sockets are offered for writing instead of reading.
    bool sendPending = true;

protected:
    // Accepts or drops one reply. record arrives with the sender's address, the adapter's
    // address and the plug-in id set; key receives the record's key in results.
    using ReplyParser = bool (*)(const quillon::DatagramView& datagram, CameraRecord& record,
                                 std::string* key);

    enum class OnReceiveError {
        // Return at once; the sockets not yet read wait for the next pass.
        StopReading,
        NextSocket,
    };

    // The reply handling most detectors share: one datagram from every socket in the read set,
    // each accepted reply filed under its key unless the key is already there or the scan is
    // full. 1 when a camera was filed, else 0 (always 0 after a receive error with StopReading).
    int FileReplies(const fd_set* read, std::size_t bufferSize, uint32_t pluginId,
                    ReplyParser parse, OnReceiveError onError);

    // For a detector whose probe carries something the reply must echo: false drops the reply
    // before it is parsed. The parser itself sees only the datagram.
    virtual bool AnswersOwnProbe(const quillon::DatagramView& /*datagram*/) const { return true; }

    // The adapter paired with position i of sockets; null when there is none.
    const AdapterInfo* AdapterAt(std::size_t i) const;
};

// Six bytes from offset as twelve upper-case hex digits without separators.
std::string MacTextFromBytes(const quillon::DatagramView& datagram, std::size_t offset);

// The four address octets as raw bytes joined by "." (seven bytes; NUL octets included).
std::string AddressKey(const quillon::ipaddress& address);
