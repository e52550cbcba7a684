#include "detection/vendors/acti_detection.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr uint16_t kRemotePort = 6005;
constexpr uint16_t kLocalPort = 6005;
constexpr uint32_t kPluginId = 0x160000;
constexpr std::size_t kReceiveBuffer = 65535;

// Eight bytes; no terminator goes with them.
constexpr char kProbe[] = "80503736";

// Every reply is one fixed-size record; anything else (the probe itself, looped back to our
// own socket on the shared port, among them) is not a camera.
constexpr std::size_t kReplyLength = 268;
constexpr std::size_t kNameOffset = 12;
constexpr std::size_t kModelOffset = 36;
constexpr std::size_t kMacOffset = 92;
constexpr std::size_t kFirmwareOffset = 128;
constexpr std::size_t kOemModelOffset = 176;
constexpr std::size_t kKindOffset = 218;
constexpr std::size_t kOemBrandOffset = 230;

std::string LowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Cameras built for Inaxsys carry an NB firmware and the brand at the end of the record; they
// are reported under the brand with the brand's model name.
bool IsInaxsysCamera(const std::string& firmware, const std::string& brand)
{
    return firmware.find("NB") != std::string::npos && !brand.empty() &&
           LowerCase(brand).find("inaxsys") != std::string::npos;
}

}  // namespace

ActiDetection::ActiDetection(ktCamDetect::PortEvents& owner) : UDPCameraDetection(owner) {}

const char* ActiDetection::Name() const
{
    return "ACTi";
}

bool ActiDetection::SendProbe()
{
    return SendDetectionPacket(kProbe, sizeof kProbe - 1, kRemotePort, kLocalPort,
                               quillon::ipaddress(255, 255, 255, 255));
}

int ActiDetection::ProcessReadable(fd_set* read, fd_set* /*write*/, fd_set* /*except*/)
{
    return FileReplies(read, kReceiveBuffer, kPluginId, &ActiDetection::ParseReply,
                       OnReceiveError::StopReading);
}

bool ActiDetection::ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                               std::string* key)
{
    const uint8_t kind = datagram.Byte(kKindOffset);
    if (datagram.Length() != kReplyLength || kind < 1 || kind > 4) {
        return false;
    }
    record.name = datagram.Text(kNameOffset);
    record.mac = datagram.Text(kMacOffset);
    record.model = datagram.Text(kModelOffset);
    record.firmware = datagram.Text(kFirmwareOffset);
    if (IsInaxsysCamera(record.firmware, datagram.Text(kOemBrandOffset))) {
        record.oem = "Inaxsys";
        record.model = datagram.Text(kOemModelOffset);
    }
    *key = record.mac;
    return true;
}
