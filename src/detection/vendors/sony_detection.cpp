#include "detection/vendors/sony_detection.h"

#include <arpa/inet.h>
#include <cstring>
#include <vector>

#include "manager/adapter_table.h"
#include "plugin/host_messages.h"
#include "util/fdset.h"

namespace {

constexpr uint16_t kRemotePort = 2380;
constexpr uint16_t kLocalPort = 2380;
constexpr uint32_t kPluginId = 0x120000;
constexpr std::size_t kReceiveBuffer = 65535;

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kFieldSeparator = 0xFF;
constexpr char kKeyEnd = ':';

// STX, the request, the field separator and ETX; no terminator goes with them.
constexpr uint8_t kEnquiry[] = {kStx, 'E', 'N', 'Q', ':', 'a', 'l', 'l', 'i', 'n', 'f', 'o',
                                kFieldSeparator, kEtx};

// STX and ETX. In anything shorter the last byte is the STX itself, or, in an empty datagram,
// the byte before the end lies before its start.
constexpr std::size_t kMinReply = 2;

// The fields kept; every other key is skipped.
struct Field {
    const char* key;
    std::string CameraRecord::*text;
};

const Field kTextFields[] = {
    {"MAC", &CameraRecord::mac},
    {"MODEL", &CameraRecord::model},
    {"SOFTVERSION", &CameraRecord::firmware},
};

constexpr char kAddressKey[] = "IPADR";

// The enquiry is broadcast from the port the replies come to, so it comes back to us. It is
// itself a well-formed frame (key "ENQ", value "allinfo") and must never pass for a camera.
bool IsOwnEnquiry(const quillon::DatagramView& datagram)
{
    return datagram.StartsWith(kEnquiry, sizeof kEnquiry);
}

// As everywhere a datagram is read as text, a NUL ends it.
std::string UpToNul(const std::string& text)
{
    return text.substr(0, std::strlen(text.c_str()));
}

void StoreField(const std::string& key, const std::string& value, CameraRecord& record)
{
    for (const Field& field : kTextFields) {
        if (key == field.key) {
            record.*field.text = value;
            return;
        }
    }
    if (key == kAddressKey) {
        // inet_addr's "none" for a text that is no address: the reply then names no camera
        // that could be reached, and none of the server's own adapters either.
        record.ip = quillon::ipaddress::FromNetworkOrder(inet_addr(value.c_str()));
    }
}

// Walks the fields between STX and the end of the datagram; a key without its ":" or a value
// without its separator when the datagram ends (the ETX lands in it) is dropped. Only the
// first ":" of a field ends its key, so values may hold colons (MAC texts do).
void ReadFields(const quillon::DatagramView& datagram, CameraRecord& record)
{
    std::string key;
    std::string value;
    bool inValue = false;
    for (std::size_t i = 1; i < datagram.Length(); ++i) {
        const uint8_t byte = datagram.Byte(i);
        if (!inValue) {
            if (byte == kKeyEnd) {
                inValue = true;
            } else {
                key.push_back(static_cast<char>(byte));
            }
        } else if (byte == kFieldSeparator) {
            StoreField(UpToNul(key), UpToNul(value), record);
            key.clear();
            value.clear();
            inValue = false;
        } else {
            value.push_back(static_cast<char>(byte));
        }
    }
}

}  // namespace

SonyDetection::SonyDetection(ktCamDetect::PortEvents& owner) : UDPCameraDetection(owner) {}

const char* SonyDetection::Name() const
{
    return "Sony";
}

bool SonyDetection::SendProbe()
{
    return SendDetectionPacket(kEnquiry, sizeof kEnquiry, kRemotePort, kLocalPort,
                               quillon::ipaddress(255, 255, 255, 255));
}

// Not the shared reply loop: every framed reply is logged before it is filed, the enquiry
// coming back ends the call, and a reply naming one of the server's own addresses is dropped.
int SonyDetection::ProcessReadable(fd_set* read, fd_set* /*write*/, fd_set* /*except*/)
{
    // Only a socket with a datagram waiting needs the buffer: most passes have none.
    std::vector<uint8_t> buffer;
    bool filed = false;
    for (const auto& socket : sockets) {
        if (socket == nullptr || !quillon::IsFdSet(socket->Handle(), read)) {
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
            LogLine(LogFailure, "Error receiving %s detection datagram.  %s.", Name(),
                    error.what());
            return 0;
        }
        const quillon::DatagramView datagram(buffer.data(), length);
        if (IsOwnEnquiry(datagram)) {
            return filed ? 1 : 0;
        }
        CameraRecord record;
        record.ip = sender;
        record.adapterIp = GetAdapterForSocket(socket.get());
        record.pluginId = kPluginId;
        std::string key;
        if (!ParseReply(datagram, record, &key)) {
            continue;
        }
        LogLine(LogDetail, " SONY: %s @ %s discovered", record.mac.c_str(),
                IpToString(sender).c_str());
        if (FileCamera(key, record)) {
            filed = true;
        }
    }
    return filed ? 1 : 0;
}

bool SonyDetection::ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                               std::string* key)
{
    const std::size_t length = datagram.Length();
    if (length < kMinReply || IsOwnEnquiry(datagram) || datagram.Byte(0) != kStx ||
        datagram.Byte(length - 1) != kEtx) {
        return false;
    }
    ReadFields(datagram, record);
    *key = record.mac;
    return true;
}

bool SonyDetection::FileCamera(const std::string& key, const CameraRecord& record)
{
    if (results.count(key) != 0 || FindAdapterByIpAddress(record.ip)) {
        return false;
    }
    if (!FileResult(key, record)) {
        return false;
    }
    LogLine(LogDetail, "     Adding SONY: %s ", record.mac.c_str());
    return true;
}
