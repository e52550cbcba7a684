#include "detection/vendors/iqeye_detection.h"

namespace {

constexpr uint16_t kPort = 43283;
constexpr uint32_t kPluginId = 0x110000;
constexpr std::size_t kReceiveBuffer = 65535;

constexpr uint8_t kProbe[] = {0x01, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00};

// Shorter datagrams, our own probe looped back to the shared port among them, are no reply.
constexpr std::size_t kMinimumLength = 68;
constexpr std::size_t kMacOffset = 6;
constexpr uint32_t kFirstRecord = 28;
// A record: its type, two bytes we do not read, the length of its value, the value.
constexpr uint32_t kLengthByte = 3;
constexpr uint32_t kRecordHeader = 4;

enum RecordType : uint8_t {
    kAddressRecord = 1,
    kNameRecord = 4,
    kModelRecord = 7,
    kFirmwareRecord = 10,
};
constexpr uint8_t kAddressLength = 4;

}  // namespace

IQEyeDetection::IQEyeDetection(ktCamDetect::PortEvents& owner) : UDPCameraDetection(owner) {}

const char* IQEyeDetection::Name() const
{
    return "IQeye";
}

bool IQEyeDetection::SendProbe()
{
    return SendDetectionPacket(kProbe, sizeof kProbe, kPort, kPort,
                               quillon::ipaddress(255, 255, 255, 255));
}

int IQEyeDetection::ProcessReadable(fd_set* read, fd_set* /*write*/, fd_set* /*except*/)
{
    return FileReplies(read, kReceiveBuffer, kPluginId, &IQEyeDetection::ParseReply,
                       OnReceiveError::StopReading);
}

bool IQEyeDetection::ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                                std::string* key)
{
    if (datagram.Length() < kMinimumLength) {
        return false;
    }
    record.mac = MacTextFromBytes(datagram, kMacOffset);
    *key = record.mac;

    // A later record of a type wins, so only the last text of each is read, once: reading
    // every one would scan the rest of a hostile datagram per record. The offset is 32 bits
    // wide and grows by at least the header each step, so the walk ends within the datagram.
    const uint32_t length = static_cast<uint32_t>(datagram.Length());
    uint32_t nameAt = 0;
    uint32_t modelAt = 0;
    uint32_t firmwareAt = 0;
    for (uint32_t offset = kFirstRecord; offset + kLengthByte < length;
         offset += kRecordHeader + datagram.Byte(offset + kLengthByte)) {
        const uint8_t valueLength = datagram.Byte(offset + kLengthByte);
        const uint32_t value = offset + kRecordHeader;
        switch (datagram.Byte(offset)) {
        case kAddressRecord:
            // A camera that answers from 0.0.0.0 has no address yet but may state the one it
            // will take; the sender's address is otherwise the one to reach it by.
            if (valueLength == kAddressLength && record.ip.IsZero()) {
                record.ip = quillon::ipaddress(datagram.Byte(value), datagram.Byte(value + 1),
                                               datagram.Byte(value + 2), datagram.Byte(value + 3));
            }
            break;
        case kNameRecord:
            nameAt = value;
            break;
        case kModelRecord:
            modelAt = value;
            break;
        case kFirmwareRecord:
            firmwareAt = value;
            break;
        default:
            break;
        }
    }
    if (nameAt != 0) {
        record.name = datagram.Text(nameAt);
    }
    if (modelAt != 0) {
        record.model = datagram.Text(modelAt);
    }
    if (firmwareAt != 0) {
        record.firmware = datagram.Text(firmwareAt);
    }
    return true;
}
