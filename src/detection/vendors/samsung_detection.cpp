#include "detection/vendors/samsung_detection.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "plugin/guid.h"
#include "plugin/host_messages.h"

namespace {

constexpr uint16_t kRemotePort = 7701;
constexpr uint16_t kLocalPort = 7711;
constexpr uint32_t kPluginId = 0x410000;
constexpr std::size_t kReceiveBuffer = 65535;

constexpr uint8_t kRequestCode = 0x01;
constexpr uint8_t kReplyCode = 0x0B;
// The request carries the first three groups of a message id.
constexpr std::size_t kIdOffset = 1;
constexpr std::size_t kIdLength = 18;

constexpr std::size_t kMacOffset = 19;
constexpr std::size_t kMacLength = 18;
constexpr std::size_t kAddressOffset = 37;
constexpr std::size_t kModelOffset = 109;
constexpr std::size_t kModelLength = 10;

// Encoders of this line answer like the cameras; the word may sit anywhere in the model
// field, past its NUL too.
constexpr char kEncoderWord[] = "kolx";
constexpr char kEncoderOem[] = "Kolm HD encoder";
constexpr char kCameraOem[] = "Hanwha Vision";

constexpr std::size_t kAddressWords = 4;

// Only the low eight bits of a word make its octet. strtoll rather than atoi: a word of any
// length then has a defined value, the same on 32- and 64-bit builds.
uint8_t Octet(const std::string& word)
{
    return static_cast<uint8_t>(std::strtoll(word.c_str(), nullptr, 10) & 0xff);
}

// The dotted text read as up to four blank-separated words; a missing word gives 0.
quillon::ipaddress AddressFromText(std::string text)
{
    std::replace(text.begin(), text.end(), '.', ' ');
    uint8_t octets[kAddressWords] = {0, 0, 0, 0};
    std::size_t position = 0;
    for (std::size_t word = 0; word < kAddressWords; ++word) {
        const std::size_t start = text.find_first_not_of(' ', position);
        if (start == std::string::npos) {
            break;
        }
        const std::size_t end = std::min(text.find(' ', start), text.size());
        octets[word] = Octet(text.substr(start, end - start));
        position = end;
    }
    return quillon::ipaddress(octets[0], octets[1], octets[2], octets[3]);
}

// Only for a reply of the full length, which holds the whole field.
std::string OemFor(const quillon::DatagramView& datagram)
{
    std::string field(reinterpret_cast<const char*>(datagram.Data()) + kModelOffset,
                      kModelLength);
    std::transform(field.begin(), field.end(), field.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return field.find(kEncoderWord) != std::string::npos ? kEncoderOem : kCameraOem;
}

}  // namespace

DetectSamsung::DetectSamsung(ktCamDetect::PortEvents& owner) : UDPCameraDetection(owner)
{
    std::memset(probe, 0, sizeof probe);
}

const char* DetectSamsung::Name() const
{
    return "Samsung";
}

bool DetectSamsung::SendProbe()
{
    GUID guid;
    char guidText[37];
    if (CoCreateGuid(&guid) != 0 || !GuidToString(guid, guidText, sizeof guidText)) {
        LogLine(LogFailure, "%s camera detection is not available.  %s.", Name(),
                "Could not create the request's message id");
        return false;
    }
    std::memset(probe, 0, sizeof probe);
    probe[0] = kRequestCode;
    std::memcpy(probe + kIdOffset, guidText, kIdLength);
    return SendDetectionPacket(probe, sizeof probe, kRemotePort, kLocalPort,
                               quillon::ipaddress(255, 255, 255, 255));
}

int DetectSamsung::ProcessReadable(fd_set* read, fd_set* /*write*/, fd_set* /*except*/)
{
    return FileReplies(read, kReceiveBuffer, kPluginId, &DetectSamsung::ParseReply,
                       OnReceiveError::StopReading);
}

bool DetectSamsung::ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                               std::string* key)
{
    if (datagram.Length() != kMessageLength || datagram.Byte(0) != kReplyCode) {
        return false;
    }
    record.mac = datagram.Text(kMacOffset).substr(0, kMacLength);
    record.model = datagram.Text(kModelOffset).substr(0, kModelLength);
    record.ip = AddressFromText(datagram.Text(kAddressOffset));
    record.oem = OemFor(datagram);
    *key = record.mac;
    return true;
}
