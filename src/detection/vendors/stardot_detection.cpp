#include "detection/vendors/stardot_detection.h"

#include <cctype>
#include <string>

namespace {

constexpr uint16_t kRemotePort = 7364;
constexpr uint16_t kLocalPort = 7364;
constexpr uint32_t kPluginId = 0x230000;
constexpr std::size_t kReceiveBuffer = 65535;

constexpr uint8_t kProbe[] = {0x00};

// The probe is broadcast from the port the replies come to, so it comes back to us; being one
// byte, it is shorter than any reply.
constexpr std::size_t kMinReply = 2;

// Each marker is followed by its value, up to the next white space or the end of the text;
// the markers may come in any order.
struct Marker {
    const char* text;
    std::string CameraRecord::*field;
    // The MAC comes with separators of the camera's choosing; only its digits are kept.
    bool hexDigitsOnly;
};

const Marker kMarkers[] = {
    {"StarDot/", &CameraRecord::name, false},
    {"Version ", &CameraRecord::firmware, false},
    {"id=", &CameraRecord::mac, true},
    {"subtype=", &CameraRecord::model, false},
};

constexpr char kWhiteSpace[] = " \t\n\v\f\r";

std::string ValueAfter(const std::string& text, const char* marker)
{
    const std::size_t found = text.find(marker);
    if (found == std::string::npos) {
        return std::string();
    }
    const std::size_t start = found + std::char_traits<char>::length(marker);
    const std::size_t end = text.find_first_of(kWhiteSpace, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string HexDigitsOf(const std::string& text)
{
    std::string digits;
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits.push_back(c);
        }
    }
    return digits;
}

}  // namespace

StarDotDetection::StarDotDetection(ktCamDetect::PortEvents& owner) : UDPCameraDetection(owner) {}

const char* StarDotDetection::Name() const
{
    return "StarDot";
}

bool StarDotDetection::SendProbe()
{
    return SendDetectionPacket(kProbe, sizeof kProbe, kRemotePort, kLocalPort,
                               quillon::ipaddress(255, 255, 255, 255));
}

int StarDotDetection::ProcessReadable(fd_set* read, fd_set* /*write*/, fd_set* /*except*/)
{
    return FileReplies(read, kReceiveBuffer, kPluginId, &StarDotDetection::ParseReply,
                       OnReceiveError::StopReading);
}

bool StarDotDetection::ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                                  std::string* key)
{
    if (datagram.Length() < kMinReply) {
        return false;
    }
    const std::string text = datagram.Text(0);
    for (const Marker& marker : kMarkers) {
        const std::string value = ValueAfter(text, marker.text);
        record.*marker.field = marker.hexDigitsOnly ? HexDigitsOf(value) : value;
    }
    if (record.name.empty() || record.mac.empty() || record.model.empty() ||
        record.firmware.empty()) {
        return false;
    }
    *key = record.mac;
    return true;
}
