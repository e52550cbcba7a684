/*
 * Turns DNS-SD replies for the _axis-video._tcp service into camera records. A resolve reply
 * passes through the base class first, then gains a model and plug-in id here and starts an
 * address query. Each address that query yields is ranked against the one the entry already holds,
 * and ApplyAddress receives the verdict.
 */
#include "detection/vendors/axis_detection.h"

#include <sstream>

#include "plugin/host_messages.h"

namespace {

constexpr uint32_t kPluginId = 0x070000;
const quillon::ipaddress kFactoryAddress(192, 168, 0, 90);

// The instance name is "AXIS <model> - <MAC>".
std::string SecondWord(const std::string& name)
{
    std::istringstream words(name);
    std::string word;
    words >> word;
    // A read that finds no further word leaves its target untouched, so without this a one-word
    // name would return its first word instead of an empty text.
    word.clear();
    words >> word;
    return word;
}

}  // namespace

AddressAction AxisAddressAction(const quillon::ipaddress& held, const quillon::ipaddress& offered)
{
    // A first octet of 0 stands for no address held yet.
    const bool holds = held[0] != 0;
    if (offered == kFactoryAddress) {
        return holds ? AddressAction::Ignore : AddressAction::ReportAndKeepQuerying;
    }
    if (IsLinkLocal(offered)) {
        return holds && held != kFactoryAddress ? AddressAction::Ignore
                                                : AddressAction::ReportAndKeepQuerying;
    }
    return AddressAction::ReportAndEndQuery;
}

AxisDetection::AxisDetection(ktCamDetect::PortEvents& owner)
    : AxisDetection(owner, quillon::SystemDnsSdLayer(), quillon::SystemDaemonCheck())
{
}

AxisDetection::AxisDetection(ktCamDetect::PortEvents& owner, quillon::DnsSdLayer& layer,
                             quillon::DaemonCheck& daemon)
    : BonjourCameraDetection(owner, "_axis-video._tcp", "local", layer, daemon)
{
}

const char* AxisDetection::Name() const
{
    return "Axis";
}

int AxisDetection::OnResolveReply(quillon::DnsSdRef ref, uint32_t flags, const char* fullName,
                                  const char* hostTarget, uint16_t txtLength,
                                  const unsigned char* txt, uint32_t interfaceIndex)
{
    if (BonjourCameraDetection::OnResolveReply(ref, flags, fullName, hostTarget, txtLength, txt,
                                               interfaceIndex) == 0) {
        return 0;
    }
    // Works on a copy; the changes reach the base class through StartAddressQuery.
    CameraRecord record = *EntryFor(ref);
    if (!record.name.empty()) {
        record.model = SecondWord(record.name);
    }
    record.pluginId = kPluginId;
    return StartAddressQuery(ref, hostTarget, record);
}

int AxisDetection::OnQueryRecordReply(quillon::DnsSdRef ref, uint32_t flags, uint16_t recordType,
                                      uint16_t /*recordClass*/, uint16_t dataLength,
                                      const void* data, uint32_t /*interfaceIndex*/)
{
    quillon::ipaddress address;
    const CameraRecord* entry = EntryFor(ref);
    if (entry == nullptr || !AddedAddress(flags, recordType, dataLength, data, &address)) {
        return 1;
    }
    LogLine(LogDetail, " (%p) IP = %s  : %u.%u.%u.%u", ref, entry->name.c_str(), address[0],
            address[1], address[2], address[3]);
    ApplyAddress(ref, AxisAddressAction(entry->ip, address), address);
    return 1;
}
