#include "detection/vendors/vivotek_detection.h"

#include <cstdlib>

namespace {

constexpr uint16_t kRemotePort = 10000;
// Any free port: the id, not the port, tells our replies from others.
constexpr uint16_t kLocalPort = 0;
constexpr uint32_t kPluginId = 0x190000;
constexpr std::size_t kReceiveBuffer = 65535;

constexpr uint8_t kSearch = 0x01;
constexpr uint8_t kAnswer = 0x02;
constexpr std::size_t kIdOffset = 1;
constexpr std::size_t kIdLength = 4;

// A reply of the answer byte and the id alone, or with a record too short to say anything,
// carries no records worth walking.
constexpr std::size_t kShortestWithRecords = 8;
constexpr uint32_t kFirstRecord = 5;
// A record: its type, the length of its value, the value.
constexpr uint32_t kRecordHeader = 2;

enum RecordType : uint8_t {
    kFirmwareRecord = 1,
    kMacRecord = 2,
    kAddressRecord = 3,
    // Two bytes whatever its length byte says.
    kShortRecord = 4,
    kModelRecord = 9,
};
constexpr uint8_t kMacLength = 6;
constexpr uint8_t kAddressLength = 4;

// Where a record's value lies; a later record of the type replaces an earlier one.
struct Field {
    uint32_t offset = 0;
    uint8_t length = 0;
    bool present = false;
};

struct RecordFields {
    Field firmware;
    Field model;
    Field mac;
};

// Only the last value of each text type is read, once, after the walk: reading every one
// would scan the rest of a hostile datagram per record. The offset is 32 bits wide and grows
// by at least two each step, so the walk ends at the datagram's end.
void WalkRecords(const quillon::DatagramView& datagram, CameraRecord& record,
                 RecordFields* fields)
{
    const uint32_t length = static_cast<uint32_t>(datagram.Length());
    uint32_t offset = kFirstRecord;
    while (offset + kRecordHeader < length) {
        const uint8_t type = datagram.Byte(offset);
        const uint8_t valueLength = datagram.Byte(offset + 1);
        const uint32_t value = offset + kRecordHeader;
        if (type == kShortRecord) {
            offset = value;
            continue;
        }
        if (type == kFirmwareRecord) {
            fields->firmware = {value, valueLength, true};
        } else if (type == kModelRecord) {
            fields->model = {value, valueLength, true};
        } else if (type == kMacRecord && valueLength == kMacLength) {
            fields->mac = {value, valueLength, true};
        } else if (type == kAddressRecord && valueLength == kAddressLength &&
                   record.ip.IsZero()) {
            // Only a camera that answers from 0.0.0.0 is reached by the address it states.
            record.ip = quillon::ipaddress(datagram.Byte(value), datagram.Byte(value + 1),
                                           datagram.Byte(value + 2), datagram.Byte(value + 3));
        }
        offset = value + valueLength;
    }
}

uint32_t DrawProbeId()
{
    // Three values up to RAND_MAX overflow any 32-bit product; in unsigned arithmetic the
    // product wraps modulo 2^32, as the id must, where signed arithmetic is undefined.
    uint64_t id = 1;
    for (int i = 0; i < 3; ++i) {
        id = (id * static_cast<uint32_t>(std::rand())) & 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(id);
}

}  // namespace

VivotekDetection::VivotekDetection(ktCamDetect::PortEvents& owner)
    : UDPCameraDetection(owner), probeId(DrawProbeId())
{
}

const char* VivotekDetection::Name() const
{
    return "Vivotek";
}

bool VivotekDetection::SendProbe()
{
    const uint8_t probe[1 + kIdLength] = {
        kSearch,
        static_cast<uint8_t>(probeId),
        static_cast<uint8_t>(probeId >> 8),
        static_cast<uint8_t>(probeId >> 16),
        static_cast<uint8_t>(probeId >> 24),
    };
    return SendDetectionPacket(probe, sizeof probe, kRemotePort, kLocalPort,
                               quillon::ipaddress(255, 255, 255, 255));
}

int VivotekDetection::ProcessReadable(fd_set* read, fd_set* /*write*/, fd_set* /*except*/)
{
    return FileReplies(read, kReceiveBuffer, kPluginId, &VivotekDetection::ParseReply,
                       OnReceiveError::StopReading);
}

bool VivotekDetection::AnswersOwnProbe(const quillon::DatagramView& datagram) const
{
    for (std::size_t i = 0; i < kIdLength; ++i) {
        if (datagram.Byte(kIdOffset + i) != static_cast<uint8_t>(probeId >> (8 * i))) {
            return false;
        }
    }
    return true;
}

bool VivotekDetection::ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                                  std::string* key)
{
    if (datagram.Byte(0) != kAnswer) {
        return false;
    }
    RecordFields fields;
    if (datagram.Length() >= kShortestWithRecords) {
        WalkRecords(datagram, record, &fields);
    }
    // The stated length may reach past the datagram, and a value may hold a NUL: the text
    // ends at whichever comes first.
    if (fields.firmware.present) {
        record.firmware = datagram.Text(fields.firmware.offset, fields.firmware.length);
    }
    if (fields.model.present) {
        record.model = datagram.Text(fields.model.offset, fields.model.length);
    }
    if (fields.mac.present) {
        record.mac = MacTextFromBytes(datagram, fields.mac.offset);
    }
    *key = record.mac;
    return true;
}
