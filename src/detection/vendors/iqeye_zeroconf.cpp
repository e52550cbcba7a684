#include "detection/vendors/iqeye_zeroconf.h"

#include <cstring>

#include "plugin/host_messages.h"

namespace {

constexpr uint32_t kPluginId = 0x110000;
constexpr char kNamePrefix[] = "IQ";

// Copies the key's value into field; an absent key or an empty value leaves field alone.
void ReadKey(const unsigned char* txt, uint16_t txtLength, const char* key, std::string* field)
{
    std::string value;
    if (TxtValue(txt, txtLength, key, &value) && !value.empty()) {
        *field = value;
    }
}

}  // namespace

IQEyeZeroconf::IQEyeZeroconf(ktCamDetect::PortEvents& owner)
    : IQEyeZeroconf(owner, quillon::SystemDnsSdLayer(), quillon::SystemDaemonCheck())
{
}

IQEyeZeroconf::IQEyeZeroconf(ktCamDetect::PortEvents& owner, quillon::DnsSdLayer& layer,
                             quillon::DaemonCheck& daemon)
    : BonjourCameraDetection(owner, "_http._tcp", "local", layer, daemon)
{
}

const char* IQEyeZeroconf::Name() const
{
    return "IQeye";
}

void IQEyeZeroconf::OnBrowseReply(uint32_t flags, const char* instance, const char* replyType,
                                  const char* replyDomain, uint32_t interfaceIndex)
{
    if (std::strncmp(instance, kNamePrefix, sizeof kNamePrefix - 1) != 0) {
        return;
    }
    BonjourCameraDetection::OnBrowseReply(flags, instance, replyType, replyDomain,
                                          interfaceIndex);
}

int IQEyeZeroconf::OnResolveReply(quillon::DnsSdRef ref, uint32_t flags, const char* fullName,
                                  const char* hostTarget, uint16_t txtLength,
                                  const unsigned char* txt, uint32_t interfaceIndex)
{
    if (BonjourCameraDetection::OnResolveReply(ref, flags, fullName, hostTarget, txtLength, txt,
                                               interfaceIndex) == 0) {
        return 0;
    }
    CameraRecord record = *EntryFor(ref);
    ReadKey(txt, txtLength, "hw addr", &record.mac);
    ReadKey(txt, txtLength, "product name", &record.model);
    ReadKey(txt, txtLength, "code version", &record.firmware);
    record.pluginId = kPluginId;
    // Reported before its address is known, so that the camera's details reach the
    // analysis even when the address query never answers.
    AddOrUpdateResult(record);
    return StartAddressQuery(ref, hostTarget, record);
}

int IQEyeZeroconf::OnQueryRecordReply(quillon::DnsSdRef ref, uint32_t flags, uint16_t recordType,
                                      uint16_t /*recordClass*/, uint16_t dataLength,
                                      const void* data, uint32_t /*interfaceIndex*/)
{
    quillon::ipaddress address;
    const CameraRecord* entry = EntryFor(ref);
    if (entry == nullptr || !AddedAddress(flags, recordType, dataLength, data, &address)) {
        return 1;
    }
    LogLine(LogDetail, " (%p) IP = %s  : %3d.%3d.%3d.%3d", ref, entry->name.c_str(), address[0],
            address[1], address[2], address[3]);
    ApplyAddress(ref, LinkLocalAddressAction(entry->ip, address), address);
    return 1;
}
