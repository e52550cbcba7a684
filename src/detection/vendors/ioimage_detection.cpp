#include "detection/vendors/ioimage_detection.h"

#include <net/if.h>

namespace {

constexpr uint16_t kPort = 9766;
constexpr uint32_t kPluginId = 0x220000;
constexpr std::size_t kReceiveBuffer = 16384;

// The group on which the units announce themselves.
const quillon::ipaddress kAnnounceGroup(224, 9, 9, 9);

constexpr char kMarker[] = "ioimage_unit_publish_msg";
constexpr std::size_t kMarkerLength = sizeof kMarker - 1;

// The interface the socket is tied to. The host's index is the kernel's; a configuration
// without one still names the device the socket was bound to.
int InterfaceIndex(const AdapterInfo& adapter)
{
    if (adapter.index != 0 || adapter.nicName.empty()) {
        return static_cast<int>(adapter.index);
    }
    return static_cast<int>(if_nametoindex(adapter.nicName.c_str()));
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
        try {
            sockets[i]->JoinMulticastGroup(kAnnounceGroup,
                                           adapter != nullptr ? InterfaceIndex(*adapter) : 0);
        } catch (const quillon::SocketError&) {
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
