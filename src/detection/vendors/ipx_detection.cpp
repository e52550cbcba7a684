#include "detection/vendors/ipx_detection.h"

#include <cstdio>

#include "detection/vendors/ipx_family_table.h"
#include "plugin/host_messages.h"

namespace {

constexpr uint16_t kPort = 8992;
constexpr uint32_t kPluginId = 0x260000;
constexpr std::size_t kReceiveBuffer = 65535;

constexpr uint8_t kProbe[84] = {0x55, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x01};
// The search's second packet, sent after the first on every socket.
constexpr uint8_t kExPacket[4] = {0x55, 0xAA, 0x00, 0x00};

// Every reply is one fixed-size record, so our own packets, looped back to the shared port,
// are never taken for one.
constexpr std::size_t kReplyLength = 88;
constexpr std::size_t kCodeOffset = 2;
constexpr std::size_t kMacOffset = 6;
constexpr std::size_t kOemOffset = 19;
constexpr std::size_t kNameOffset = 48;
constexpr std::size_t kNameLength = 12;

constexpr const char kDefaultModel[] = "IP Camera";
constexpr const char kMarlowOem[] = "Marlow Imaging";
constexpr uint8_t kMarlowOemBytes[] = {1, 3, 21, 23, 255};

constexpr IpxModelRow kModels[] = {
    {0x1234, "DMS 3011", nullptr},
    {0x1240, "DMS 3014", nullptr},
    {0x1250, "NVR 2018", nullptr},
    {0x1260, "NVR 2028", nullptr},
    {0x1280, "VS 2101", nullptr},
    {0x1281, "VS 2111", nullptr},
    {0x1290, "VS 2104", nullptr},
    {0x1670, "VS 2112", nullptr},
    {0x1671, "Ip Camera 7228", nullptr},
    {0x1672, "IP Camera 7231 Series", nullptr},
    {0x1673, "VS 2112H", kIpxFamilyOemModel1673},
    {0x1674, "IP Camera", kIpxFamilyOemModel1674},
    {0x1687, "IP Camera 7226", nullptr},
    {0x1688, "IP Camera 7214", nullptr},
    {0x1689, "IP Camera 7224", nullptr},
    {0x1770, "IP Camera 7222 Series", kIpxFamilyOemModel1770},
    {0x1788, "IP Camera 7215", nullptr},
    {0x1789, "IP Camera 7225", nullptr},
    {0x2234, "DMS 3016", nullptr},
    {0x2235, "DMS 3009", nullptr},
    {0x2236, "DMS 3004", nullptr},
    {0x5678, "IP Camera 7211", nullptr},
    {0x5679, "IP Camera 7211W", nullptr},
};

const IpxModelRow* FindModel(uint32_t code)
{
    for (const auto& row : kModels) {
        if (row.code == code) {
            return &row;
        }
    }
    for (const auto& row : kIpxFamilyModels) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

uint32_t LittleEndian(const quillon::DatagramView& datagram, std::size_t offset, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | datagram.Byte(offset + static_cast<std::size_t>(i));
    }
    return value;
}

// Older products fill only the last two bytes of the code field and leave its first two 0.
uint32_t ProductCode(const quillon::DatagramView& datagram)
{
    if (datagram.Byte(kCodeOffset) == 0 && datagram.Byte(kCodeOffset + 1) == 0) {
        return LittleEndian(datagram, kCodeOffset + 2, 2);
    }
    return LittleEndian(datagram, kCodeOffset, 4);
}

std::string DashedMacText(const quillon::DatagramView& datagram, std::size_t offset)
{
    char text[18];
    std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x", datagram.Byte(offset),
                  datagram.Byte(offset + 1), datagram.Byte(offset + 2), datagram.Byte(offset + 3),
                  datagram.Byte(offset + 4), datagram.Byte(offset + 5));
    return text;
}

bool IsMarlowOem(uint8_t oem)
{
    for (uint8_t value : kMarlowOemBytes) {
        if (oem == value) {
            return true;
        }
    }
    return false;
}

bool IsFamilyCamera(const std::string& name)
{
    for (const char* prefix : IpxExcludedNamePrefixes) {
        if (name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

IpxDetection::IpxDetection(ktCamDetect::PortEvents& owner) : UDPCameraDetection(owner) {}

const char* IpxDetection::Name() const
{
    return "IPX";
}

bool IpxDetection::SendProbe()
{
    if (!SendDetectionPacket(kProbe, sizeof kProbe, kPort, kPort,
                             quillon::ipaddress(255, 255, 255, 255))) {
        return false;
    }
    // A socket that cannot send it stops the scan, but every other adapter still gets it.
    bool sent = true;
    for (const auto& socket : sockets) {
        if (socket == nullptr) {
            continue;
        }
        try {
            socket->Send(kExPacket, sizeof kExPacket);
        } catch (const quillon::SocketError& error) {
            LogLine(LogFailure, "%s camera detection is not available.  %s.  %s.", Name(),
                    "Could not send detection ex-packet", error.what());
            sent = false;
        }
    }
    return sent;
}

int IpxDetection::ProcessReadable(fd_set* read, fd_set* /*write*/, fd_set* /*except*/)
{
    return FileReplies(read, kReceiveBuffer, kPluginId, &IpxDetection::ParseReply,
                       OnReceiveError::StopReading);
}

std::string IpxDetection::ModelName(uint32_t code, bool oem)
{
    const IpxModelRow* row = FindModel(code);
    if (row == nullptr) {
        return kDefaultModel;
    }
    return oem && row->oemModel != nullptr ? row->oemModel : row->model;
}

bool IpxDetection::ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                              std::string* key)
{
    if (datagram.Length() != kReplyLength) {
        return false;
    }
    // The name field is always there, so a blank name still makes a camera.
    record.name = datagram.Text(kNameOffset, kNameLength);
    if (IsFamilyCamera(record.name)) {
        return false;
    }
    record.mac = DashedMacText(datagram, kMacOffset);
    const uint8_t oem = datagram.Byte(kOemOffset);
    record.model = ModelName(ProductCode(datagram), oem != 0);
    if (IsMarlowOem(oem)) {
        record.oem = kMarlowOem;
    }
    *key = record.mac;
    return true;
}
