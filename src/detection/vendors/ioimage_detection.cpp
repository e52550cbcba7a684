#include "detection/vendors/ioimage_detection.h"

#include <cstring>
#include <net/if.h>

#include "plugin/host_messages.h"

namespace {

constexpr uint16_t kPort = 9766;
constexpr uint32_t kPluginId = 0x220000;
constexpr std::size_t kReceiveBuffer = 16384;

// The group on which the units announce themselves.
const quillon::ipaddress kAnnounceGroup(224, 9, 9, 9);

constexpr char kMarker[] = "ioimage_unit_publish_msg";
constexpr std::size_t kMarkerLength = sizeof kMarker - 1;

// The interface the socket is tied to by name. The host's index may name another interface,
// or none, so it is trusted only when the name does not resolve.
int InterfaceIndex(const AdapterInfo& adapter)
{
    if (!adapter.nicName.empty()) {
        const unsigned int byName = if_nametoindex(adapter.nicName.c_str());
        if (byName != 0) {
            return static_cast<int>(byName);
        }
    }
    return static_cast<int>(adapter.index);
}

}  // namespace

IoimageDetection::IoimageDetection(ktCamDetect::PortEvents& owner) : UDPCameraDetection(owner) {}

const char* IoimageDetection::Name() const
{
    return "ioimage";
}

bool IoimageDetection::SendProbe()
{
    const bool opened = SendDetectionPacket(nullptr, 0, kPort, kPort,
                                            quillon::ipaddress(255, 255, 255, 255));
    if (!opened) {
        return false;
    }
    // Joined on the socket's own adapter: left to the routing table, the membership would
    // follow the default route, and announcements on this adapter would never arrive.
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        if (sockets[i] == nullptr) {
            continue;
        }
        const AdapterInfo* adapter = AdapterAt(i);
        const int index = adapter != nullptr ? InterfaceIndex(*adapter) : 0;
        try {
            sockets[i]->JoinMulticastGroup(kAnnounceGroup, index);
        } catch (const quillon::SocketError& error) {
            LogLine(LogFailure,
                    "%s camera detection: could not join multicast group 224.9.9.9 on %s "
                    "(interface index %d): %s",
                    Name(), adapter != nullptr ? adapter->nicName.c_str() : "", index,
                    std::strerror(error.Code()));
            return false;
        }
    }
    return opened;
}

int IoimageDetection::ProcessReadable(fd_set* read, fd_set* /*write*/, fd_set* /*except*/)
{
    FileReplies(read, kReceiveBuffer, kPluginId, &IoimageDetection::ParseReply,
                OnReceiveError::NextSocket);
    // Always activity: the units announce on their own schedule, so the scan is ended by an
    // unchanged result check rather than by the owner's inactivity stop.
    return 1;
}

bool IoimageDetection::ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                                  std::string* key)
{
    if (!datagram.StartsWith(kMarker, kMarkerLength)) {
        return false;
    }
    // The announcement carries nothing else the detector keeps; its address keys it.
    *key = AddressKey(record.ip);
    return true;
}
