/*
 * Picks Basler cameras out of all web servers announced over DNS-SD and builds their records.
 * Browse replies are filtered by instance name before the base class sees them. A resolve reply
 * then supplies model, firmware and a MAC computed from the serial, all read from its TXT data,
 * and starts the address query whose replies settle the camera's IP.
 */
#include "detection/vendors/basler_detection.h"

#include <cstdio>
#include <cstring>

#include "plugin/host_messages.h"

namespace {

constexpr uint32_t kPluginId = 0x280000;
constexpr char kVendorWord[] = "Basler";

// To be confirmed against the vendor's documentation: each key is a word followed by the
// vendor's web domain.
constexpr char kModelKey[] = "model.baslerweb.com";
constexpr char kFirmwareKey[] = "firmware.baslerweb.com";
constexpr char kSerialKey[] = "serial.baslerweb.com";

// The serial's number fills the last three bytes of the vendor's MAC addresses.
constexpr unsigned long kMaxSerialNumber = 0xFFFFFF;
// More significant digits than this cannot fit, and are not read on.
constexpr std::size_t kMaxSerialDigits = 8;

}  // namespace

// Skips the first two characters whatever they are, then reads decimal digits up to the first
// other character. "SN1234567" gives 1234567, which is 0x12D687, so mac becomes
// "00-30-53-12-d6-87".
bool BaslerMacFromSerial(const std::string& serial, std::string* mac)
{
    const std::size_t start = serial.size() < 2 ? serial.size() : 2;
    unsigned long number = 0;
    std::size_t digits = 0;
    for (std::size_t i = start; i < serial.size() && serial[i] >= '0' && serial[i] <= '9'; ++i) {
        // Leading zeros add nothing to the number, so they do not count against the bound.
        if (number == 0 && serial[i] == '0') {
            continue;
        }
        // The largest number allowed, 16777215, has eight digits, so a ninth significant one
        // already proves the serial too big. Stopping here also keeps number below 100000000,
        // which cannot overflow even a 32-bit unsigned long.
        if (++digits > kMaxSerialDigits) {
            return false;
        }
        number = number * 10 + static_cast<unsigned long>(serial[i] - '0');
    }
    if (number > kMaxSerialNumber) {
        return false;
    }
    // The literal only sizes the buffer, terminator included. The masks below hold each part to
    // two hex digits, so the text fits exactly.
    char text[sizeof "00-30-53-00-00-00"];
    std::snprintf(text, sizeof text, "00-30-53-%02lx-%02lx-%02lx", (number >> 16) & 0xFF,
                  (number >> 8) & 0xFF, number & 0xFF);
    *mac = text;
    return true;
}

BaslerDetection::BaslerDetection(ktCamDetect::PortEvents& owner)
    : BaslerDetection(owner, quillon::SystemDnsSdLayer(), quillon::SystemDaemonCheck())
{
}

BaslerDetection::BaslerDetection(ktCamDetect::PortEvents& owner, quillon::DnsSdLayer& layer,
                                 quillon::DaemonCheck& daemon)
    : BonjourCameraDetection(owner, "_http._tcp", "local", layer, daemon)
{
}

const char* BaslerDetection::Name() const
{
    return "Basler";
}

void BaslerDetection::OnBrowseReply(uint32_t flags, const char* instance,
                                    const char* replyType, const char* replyDomain,
                                    uint32_t interfaceIndex)
{
    // The browsed type, _http._tcp, is shared by every kind of web server, so other devices must
    // be dropped before the base class handles them. The match is case-sensitive and may fall
    // anywhere in the name.
    if (std::strstr(instance, kVendorWord) == nullptr) {
        return;
    }
    BonjourCameraDetection::OnBrowseReply(flags, instance, replyType, replyDomain,
                                          interfaceIndex);
}

int BaslerDetection::OnResolveReply(quillon::DnsSdRef ref, uint32_t flags, const char* fullName,
                                    const char* hostTarget, uint16_t txtLength,
                                    const unsigned char* txt, uint32_t interfaceIndex)
{
    if (BonjourCameraDetection::OnResolveReply(ref, flags, fullName, hostTarget, txtLength, txt,
                                               interfaceIndex) == 0) {
        return 0;
    }
    // Changes go into a copy, which StartAddressQuery receives once it is complete. A key missing
    // from the TXT data leaves its field as the base class set it.
    CameraRecord record = *EntryFor(ref);
    std::string value;
    if (TxtValue(txt, txtLength, kModelKey, &value)) {
        record.model = value;
    }
    if (TxtValue(txt, txtLength, kFirmwareKey, &value)) {
        record.firmware = value;
    }
    if (TxtValue(txt, txtLength, kSerialKey, &value)) {
        // The result can be ignored because a serial that does not fit leaves record.mac
        // unchanged.
        BaslerMacFromSerial(value, &record.mac);
    }
    record.pluginId = kPluginId;
    return StartAddressQuery(ref, hostTarget, record);
}

int BaslerDetection::OnQueryRecordReply(quillon::DnsSdRef ref, uint32_t flags,
                                        uint16_t recordType, uint16_t /*recordClass*/,
                                        uint16_t dataLength, const void* data,
                                        uint32_t /*interfaceIndex*/)
{
    quillon::ipaddress address;
    const CameraRecord* entry = EntryFor(ref);
    // The entry is tested first, as it is read below for the name and the held address. Both
    // failures return 1, the same as a handled reply.
    if (entry == nullptr || !AddedAddress(flags, recordType, dataLength, data, &address)) {
        return 1;
    }
    LogLine(LogDetail, " (%p) IP = %s  : %3d.%3d.%3d.%3d", ref, entry->name.c_str(), address[0],
            address[1], address[2], address[3]);
    ApplyAddress(ref, LinkLocalAddressAction(entry->ip, address), address);
    return 1;
}
