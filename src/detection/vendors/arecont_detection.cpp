#include "detection/vendors/arecont_detection.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// The cameras listen for the search on their TFTP port.
constexpr uint16_t kRemotePort = 69;
constexpr uint16_t kLocalPort = 4554;
constexpr uint32_t kPluginId = 0x180000;
constexpr std::size_t kReceiveBuffer = 65535;

// The text without its terminator, then a 0x01 request byte.
constexpr char kProbe[] = "Arecont_Vision-AV2000\x01";

// Answers from something other than a camera on the TFTP port carry these markers.
constexpr std::size_t kMarkerOffsetA = 1;
constexpr uint8_t kRejectedMarkerA = 5;
constexpr std::size_t kMarkerOffsetB = 3;
constexpr uint8_t kRejectedMarkerB = 4;
constexpr std::size_t kMacOffset = 22;
constexpr std::size_t kFirmwareOffset = 32;
constexpr std::size_t kModelOffset = 34;
constexpr std::size_t kNameOffset = 37;

// Models that answer the search but are left to other drivers; compared with the lower-cased
// name.
constexpr const char* kArecontExcludedModels[] = {
    "av08cpd-118",  "av20cpd-118",  "av02cmb-100",  "av05cmb-100",  "av02clb-100",
    "av05clb-100",  "av02cid-100",  "av02cid-200",  "av02cid-201",  "av05cid-100",
    "av05cid-200",  "av05cid-201",  "av08cid-200",  "av02cld-100",  "av02cld-200",
    "av05cld-100",  "av05cld-200",  "av08cld-200",  "av5426pmir-s", "av5456pmir-s",
    "av2756dn",     "av2756dnir",   "av2856dnir",   "av5756dn",     "av5756dnir",
    "av5856dnir",   "av8856dnir",   "av8476dn",     "av8476rs",     "av20476dn",
    "av20476rs",    "av20576dn",    "av20576rs",    "av4856dn",     "av4956dn",
    "av10856dn",    "av10956dn",    "av16856dn",    "av16956dn",    "av8576dn",
    "av8576rs",     "av20576rsir",  "av32576rsir",
};
static_assert(sizeof kArecontExcludedModels / sizeof kArecontExcludedModels[0] == 43, "");

bool IsExcludedModel(const std::string& name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* model : kArecontExcludedModels) {
        if (lower == model) {
            return true;
        }
    }
    return false;
}

// A version of 0 means the camera did not say.
std::string VersionText(uint16_t value)
{
    return value != 0 ? std::to_string(value) : std::string();
}

}  // namespace

bool IsArecontExcludedModel(const std::string& model)
{
    return IsExcludedModel(model);
}

ArecontDetection::ArecontDetection(ktCamDetect::PortEvents& owner) : UDPCameraDetection(owner) {}

const char* ArecontDetection::Name() const
{
    return "Arecont";
}

bool ArecontDetection::SendProbe()
{
    return SendDetectionPacket(kProbe, sizeof kProbe - 1, kRemotePort, kLocalPort,
                               quillon::ipaddress(255, 255, 255, 255));
}

int ArecontDetection::ProcessReadable(fd_set* read, fd_set* /*write*/, fd_set* /*except*/)
{
    return FileReplies(read, kReceiveBuffer, kPluginId, &ArecontDetection::ParseReply,
                       OnReceiveError::StopReading);
}

bool ArecontDetection::ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                                  std::string* key)
{
    // No length test: a short reply reads as if padded with zero bytes.
    if (datagram.Byte(kMarkerOffsetA) == kRejectedMarkerA ||
        datagram.Byte(kMarkerOffsetB) == kRejectedMarkerB) {
        return false;
    }
    const std::string name = datagram.Text(kNameOffset);
    if (!name.empty() && IsExcludedModel(name)) {
        return false;
    }
    record.name = name;
    record.mac = MacTextFromBytes(datagram, kMacOffset);
    record.model = VersionText(datagram.BigEndian16(kModelOffset));
    record.firmware = VersionText(datagram.BigEndian16(kFirmwareOffset));
    *key = record.mac;
    return true;
}
