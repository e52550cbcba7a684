#include "detection/vendors/hikvision_detection.h"

#include <cstring>

#include <tinyxml2.h>
#include <vector>

#include "plugin/guid.h"
#include "plugin/host_messages.h"
#include "util/fdset.h"

// tinyxml2 parses and frees its tree recursively, one frame per level; a reply is anyone's
// datagram, so only a library that refuses deep nesting may read it.
static_assert(TINYXML2_MAX_ELEMENT_DEPTH <= 100, "tinyxml2 must bound the nesting it parses");

namespace {

const quillon::ipaddress kInquiryGroup(239, 255, 255, 250);
constexpr uint16_t kRemotePort = 37020;
// Any port: the devices answer to the inquiry's sender.
constexpr uint16_t kLocalPort = 0;
constexpr uint32_t kPluginId = 0x350000;
constexpr std::size_t kReceiveBuffer = 65535;

constexpr char kInquiryHead[] = "<?xml version=\"1.1\" encoding=\"utf-8\"?><Probe><Uuid>";
constexpr char kInquiryTail[] = "</Uuid><Types>inquiry</Types></Probe>";

constexpr char kMacElement[] = "MAC";
constexpr char kDescriptionElement[] = "DeviceDescription";
constexpr char kOemElement[] = "OEMInfo";
constexpr char kFirmwareElement[] = "SoftwareVersion";

// OEM texts that name a brand of their own; compared case-sensitively at the start.
struct OemBrand {
    const char* prefix;
    const char* oem;
};
constexpr OemBrand kOemBrands[] = {
    {"spectrel", "SpectrelStandardIN"},
    {"GRUNDIG", "GRUNDIG"},
};
// Devices of this line carry no OEM text; their description names them.
constexpr char kNorthernPrefix[] = "NTH-IP";
constexpr char kNorthernOem[] = "Northern";

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// A child without text reads as the empty text.
const tinyxml2::XMLElement* Child(const tinyxml2::XMLElement& root, const char* name,
                                  std::string* text)
{
    const tinyxml2::XMLElement* child = root.FirstChildElement(name);
    if (child != nullptr && child->GetText() != nullptr) {
        *text = child->GetText();
    }
    return child;
}

std::string OemFor(const tinyxml2::XMLElement* oemInfo, const std::string& oemText,
                   const std::string& name)
{
    if (oemInfo == nullptr) {
        return StartsWith(name, kNorthernPrefix) ? kNorthernOem : "";
    }
    for (const auto& brand : kOemBrands) {
        if (StartsWith(oemText, brand.prefix)) {
            return brand.oem;
        }
    }
    return "";
}

}  // namespace

HikvisionDetection::HikvisionDetection(ktCamDetect::PortEvents& owner) : UDPCameraDetection(owner)
{
}

const char* HikvisionDetection::Name() const
{
    return "HikVision";
}

std::string HikvisionDetection::BuildInquiry(const char* guidText)
{
    return std::string(kInquiryHead) + guidText + kInquiryTail;
}

bool HikvisionDetection::SendProbe()
{
    GUID guid;
    char guidText[37];
    if (CoCreateGuid(&guid) != 0 || !GuidToString(guid, guidText, sizeof guidText)) {
        LogLine(LogFailure, "%s camera detection is not available.  %s.", Name(),
                "Could not create the inquiry's message id");
        return false;
    }
    inquiry_ = BuildInquiry(guidText);
    return SendDetectionPacket(inquiry_.data(), inquiry_.size(), kRemotePort, kLocalPort,
                               kInquiryGroup);
}

int HikvisionDetection::ProcessReadable(fd_set* read, fd_set* write, fd_set* /*except*/)
{
    if (sockets.empty()) {
        return 1;
    }
    int result = 1;
    std::vector<uint8_t> buffer;
    for (const auto& socket : sockets) {
        if (socket == nullptr) {
            continue;
        }
        if (quillon::IsFdSet(socket->Handle(), write)) {
            sendPending = false;
            continue;
        }
        if (!quillon::IsFdSet(socket->Handle(), read)) {
            continue;
        }
        buffer.resize(kReceiveBuffer);
        std::size_t length = 0;
        quillon::ipaddress sender;
        try {
            if (!socket->Receive(buffer.data(), buffer.size(), &length, &sender)) {
                continue;
            }
        } catch (const quillon::SocketError& error) {
            LogLine(LogFailure, "Error receiving Hikvision detection datagram.  %s.",
                    error.what());
            return 0;
        }
        // The inquiry is itself an XML element, so one sent back to this socket would be
        // filed as a camera without a MAC address.
        if (length == inquiry_.size() &&
            std::memcmp(buffer.data(), inquiry_.data(), length) == 0) {
            result = 0;
            continue;
        }
        CameraRecord record;
        record.ip = sender;
        record.adapterIp = GetAdapterForSocket(socket.get());
        record.pluginId = kPluginId;
        std::string key;
        if (!ParseReply(quillon::DatagramView(buffer.data(), length), record, &key)) {
            result = 0;
            continue;
        }
        result = 1;
        // The first reply of a camera stays.
        FileResult(key, record);
    }
    return result;
}

bool HikvisionDetection::ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                                    std::string* key)
{
    // The reply ends at its first NUL, as it would in a zero-filled receive buffer.
    const std::string text = datagram.Text(0);
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    document.Parse(text.data(), text.size());
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (root == nullptr) {
        return false;
    }
    std::string oemText;
    Child(*root, kMacElement, &record.mac);
    Child(*root, kDescriptionElement, &record.name);
    record.model = record.name;
    Child(*root, kFirmwareElement, &record.firmware);
    const tinyxml2::XMLElement* oemInfo = Child(*root, kOemElement, &oemText);
    record.oem = OemFor(oemInfo, oemText, record.name);
    // Even an empty MAC keys the record, so a later device without one is not filed.
    *key = record.mac;
    return true;
}
