#include "detection/vendors/panasonic_detection.h"

namespace {

constexpr uint16_t kRemotePort = 10670;
constexpr uint16_t kLocalPort = 10669;
constexpr uint32_t kPluginId = 0x150000;
constexpr std::size_t kReceiveBuffer = 65535;

constexpr uint8_t kProbe[] = {
    0x00, 0x01, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0x20, 0xD2, 0x28,
    0x11, 0xC0, 0xA8, 0x01, 0x01, 0x00, 0x01, 0x20, 0x11, 0x1E, 0x19, 0x13, 0x00, 0x00, 0x02, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x05, 0xA4,
};
static_assert(sizeof kProbe == 47, "");

constexpr std::size_t kMacOffset = 6;
// The end of the records as the camera counts it; they begin after a fixed header.
constexpr std::size_t kRecordsEndOffset = 2;
constexpr uint32_t kFirstRecord = 48;
// A record: a 16-bit type, a 16-bit length, the value.
constexpr uint32_t kRecordHeader = 4;
constexpr uint16_t kModelRecord = 0x00A8;

constexpr const char kOem[] = "Panasonic/i-PRO";

std::string ModelText(const quillon::DatagramView& datagram)
{
    const uint32_t end = datagram.BigEndian16(kRecordsEndOffset);
    const uint32_t length = static_cast<uint32_t>(datagram.Length());
    // 32 bits wide and growing by at least the header each step, the offset cannot wrap, so
    // the walk ends at the stated end or the datagram's, whichever comes first.
    for (uint32_t offset = kFirstRecord; offset < end && offset < length;
         offset += kRecordHeader + datagram.BigEndian16(offset + 2)) {
        if (datagram.BigEndian16(offset) == kModelRecord) {
            return datagram.Text(offset + kRecordHeader);
        }
    }
    return std::string();
}

}  // namespace

PanasonicDetection::PanasonicDetection(ktCamDetect::PortEvents& owner) : UDPCameraDetection(owner)
{
}

const char* PanasonicDetection::Name() const
{
    return "Panasonic";
}

bool PanasonicDetection::SendProbe()
{
    return SendDetectionPacket(kProbe, sizeof kProbe, kRemotePort, kLocalPort,
                               quillon::ipaddress(255, 255, 255, 255));
}

int PanasonicDetection::ProcessReadable(fd_set* read, fd_set* /*write*/, fd_set* /*except*/)
{
    return FileReplies(read, kReceiveBuffer, kPluginId, &PanasonicDetection::ParseReply,
                       OnReceiveError::StopReading);
}

bool PanasonicDetection::ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                                    std::string* key)
{
    // No length test: the model record is what makes a reply a camera's.
    record.model = ModelText(datagram);
    if (record.model.empty()) {
        return false;
    }
    record.mac = MacTextFromBytes(datagram, kMacOffset);
    record.oem = kOem;
    *key = record.mac;
    return true;
}
