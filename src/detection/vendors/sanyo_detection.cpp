#include "detection/vendors/sanyo_detection.h"

namespace {

constexpr uint16_t kPort = 10000;
constexpr uint32_t kPluginId = 0x310000;
constexpr std::size_t kReceiveBuffer = 65535;

constexpr std::size_t kBlockLength = 512;
constexpr uint8_t kRequestStart[] = {0x40, 0x31, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
struct RequestByte {
    std::size_t offset;
    uint8_t value;
};
constexpr RequestByte kRequestBytes[] = {{9, 0x01}, {11, 0x02}, {13, 0x01}, {15, 0x01}, {33, 0x01}};

// Every camera's MAC begins with these three bytes; they also tell a reply from our own
// request (all FF there) looped back to the shared port.
constexpr std::size_t kMacOffset = 2;
constexpr uint8_t kCameraPrefix[] = {0x08, 0x00, 0x7B};

constexpr std::size_t kCountOffset = 10;
constexpr std::size_t kBlockSizeOffset = 44;
constexpr std::size_t kBlockKindOffset = 46;
constexpr uint16_t kInformationBlock = 0x00C9;
constexpr uint32_t kFirmwareLengthOffset = 53;
// The stated size covers the three texts and thirteen bytes of framing around them.
constexpr uint32_t kBlockOverhead = 13;

struct InformationTexts {
    std::string firmware;
    std::string name;
    std::string model;
};

bool HasCameraPrefix(const quillon::DatagramView& datagram)
{
    for (std::size_t i = 0; i < sizeof kCameraPrefix; ++i) {
        if (datagram.Byte(kMacOffset + i) != kCameraPrefix[i]) {
            return false;
        }
    }
    return true;
}

// Three texts, each after a 16-bit length that places the next. The lengths come from the
// camera, so each position is kept to 16 bits as the camera computes it, and the view reads
// whatever lies past the datagram as zero: a chain that runs off the end gives empty texts,
// never a read outside the reply.
bool ReadInformationBlock(const quillon::DatagramView& datagram, InformationTexts* texts)
{
    const uint16_t count = datagram.BigEndian16(kCountOffset);
    const uint32_t size = datagram.BigEndian16(kBlockSizeOffset);
    if (size == 0 || count <= 1 || datagram.BigEndian16(kBlockKindOffset) != kInformationBlock) {
        return false;
    }
    const uint32_t firmwareLength = datagram.BigEndian16(kFirmwareLengthOffset);
    const uint32_t nameAt = (kFirmwareLengthOffset + 2 + firmwareLength) & 0xFFFF;
    const uint32_t nameLength = datagram.BigEndian16(nameAt);
    const uint32_t modelAt = (kFirmwareLengthOffset + 4 + firmwareLength + nameLength) & 0xFFFF;
    const uint32_t modelLength = datagram.BigEndian16(modelAt);
    if (size != firmwareLength + nameLength + modelLength + kBlockOverhead) {
        return false;
    }
    texts->firmware = datagram.Text(kFirmwareLengthOffset + 2);
    texts->name = datagram.Text(nameAt + 2);
    texts->model = datagram.Text(modelAt + 2);
    return true;
}

}  // namespace

SanyoDetection::SanyoDetection(ktCamDetect::PortEvents& owner) : UDPCameraDetection(owner) {}

const char* SanyoDetection::Name() const
{
    return "Sanyo";
}

std::string SanyoDetection::BuildRequest()
{
    std::string request(kBlockLength, '\0');
    request.replace(0, sizeof kRequestStart, reinterpret_cast<const char*>(kRequestStart),
                    sizeof kRequestStart);
    for (const auto& byte : kRequestBytes) {
        request[byte.offset] = static_cast<char>(byte.value);
    }
    return request;
}

bool SanyoDetection::SendProbe()
{
    static const std::string request = BuildRequest();
    return SendDetectionPacket(request.data(), request.size(), kPort, kPort,
                               quillon::ipaddress(255, 255, 255, 255));
}

int SanyoDetection::ProcessReadable(fd_set* read, fd_set* /*write*/, fd_set* /*except*/)
{
    return FileReplies(read, kReceiveBuffer, kPluginId, &SanyoDetection::ParseReply,
                       OnReceiveError::StopReading);
}

bool SanyoDetection::ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                                std::string* key)
{
    if (datagram.Length() != kBlockLength || !HasCameraPrefix(datagram)) {
        return false;
    }
    record.mac = MacTextFromBytes(datagram, kMacOffset);
    *key = record.mac;
    // A camera without the block, or with one that does not add up, is still a camera.
    InformationTexts texts;
    if (ReadInformationBlock(datagram, &texts)) {
        record.firmware = texts.firmware;
        record.name = texts.name;
        record.model = texts.model;
    }
    return true;
}
