#include "detection/detection_document.h"

#include <cstring>
#include <memory>
#include <vector>

#include <tinyxml.h>

#include "detection/detection_helpers.h"
#include "detection/ip_camera_detection.h"
#include "manager/adapter_table.h"
#include "manager/discovery_result.h"
#include "plugin/carriable_document.h"
#include "plugin/host_messages.h"
#include "ipchange/ip_change_request.h"
#include "portevents/port_events.h"

namespace {

// The two detectors whose cameras are merged into elements that vendor detectors wrote.
const char* const kUpnpName = "UPnP";
const char* const kOnvifName = "ONVIF";
// The family elements a merged camera may already stand under, examined in this order.
const char* const kFamilyNames[] = {"SpectrelFlex", "Spectrel3"};

bool IsNamed(const IPCameraDetection& detector, const char* name)
{
    return std::strcmp(detector.Name(), name) == 0;
}

// A detector that does not classify its cameras names none of them; they stand under the
// detector's own name then.
std::string ElementNameFor(IPCameraDetection& detector, const std::string& key)
{
    const char* name = detector.NameFor(key);
    return name != nullptr ? name : detector.Name();
}

std::string AttributeText(const TiXmlElement& element, const char* attribute)
{
    const char* value = element.Attribute(attribute);
    return value != nullptr ? value : "";
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The MAC decides when both sides have one; otherwise the model, which a vendor detector may
// have written from a reply that carries no MAC.
bool MatchesFamilyElement(const TiXmlElement& element, const CameraRecord& record)
{
    const std::string mac = AttributeText(element, "mac");
    if (!mac.empty() && !record.mac.empty()) {
        return Contains(mac, record.mac);
    }
    return !record.model.empty() && Contains(AttributeText(element, "model"), record.model);
}

void ProcessPendingRecords(IPCameraDetection& detector)
{
    // Taken out first, so that what the detector queues meanwhile cannot disturb the walk.
    std::vector<CameraRecord> queued;
    queued.swap(detector.pending);
    if (IsNamed(detector, kOnvifName)) {
        for (const CameraRecord& record : queued) {
            detector.ProcessPendingRecord(record);
        }
    }
    detector.pending.clear();
}

// The request is kept alive for the call; its entry goes either way, so a request that no
// longer exists is not looked for again.
void ReportSeen(ktCamDetect::PortEvents& owner, const std::string& mac, const std::string& ip)
{
    const auto entry = owner.toVerify.find(mac);
    if (entry == owner.toVerify.end()) {
        return;
    }
    if (const std::shared_ptr<ktCamDetect::IpChangeRequest> request = entry->second.lock()) {
        request->OnDetected(ip);
    }
    owner.toVerify.erase(mac);
}

void MergeIntoFamily(IPCameraDetection& detector, const CameraRecord& record,
                     TiXmlElement& detection)
{
    const bool upnp = IsNamed(detector, kUpnpName);
    const std::string classified = ElementNameFor(detector, record.key);
    bool matched = false;
    for (const char* family : kFamilyNames) {
        for (TiXmlElement* child = detection.FirstChildElement(family); child != nullptr;
             child = child->NextSiblingElement(family)) {
            if (!MatchesFamilyElement(*child, record)) {
                continue;
            }
            matched = true;
            // UPnP's description is richer than a vendor reply, once UPnP has classified it.
            if (upnp && classified != kUpnpName) {
                WriteCameraAttributes(detector, record, *child);
            }
        }
    }
    if (IsNamed(detector, kOnvifName) && classified != kOnvifName && record.oem.empty()) {
        AppendCameraElement(detector, kOnvifName, record, detection);
    }
    if (!matched) {
        AppendCameraElement(detector, classified, record, detection);
    }
}

}  // namespace

void IPCameraDetection::AppendResults(TiXmlElement& detection)
{
    ProcessPendingRecords(*this);
    const bool merged = IsNamed(*this, kUpnpName) || IsNamed(*this, kOnvifName);
    auto entry = results.begin();
    while (entry != results.end()) {
        CameraRecord copy = entry->second;
        NormalizeMacText(copy.mac);
        const std::string ip = IpToString(copy.ip);
        if (!IsNonZeroIp(ip)) {
            entry = results.erase(entry);
            continue;
        }
        ++entry;
        ReportSeen(owner, copy.mac, ip);
        if (merged) {
            MergeIntoFamily(*this, copy, detection);
        } else {
            AppendCameraElement(*this, Name(), copy, detection);
        }
    }
}

void AppendCameraElement(const IPCameraDetection& detector, const std::string& elementName,
                         const CameraRecord& record, TiXmlElement& parent)
{
    auto* element = new TiXmlElement(elementName);
    if (IsAddressableOem(elementName)) {
        element->SetAttribute("Addressable", "1");
    }
    WriteCameraAttributes(detector, record, *element);
    parent.LinkEndChild(element);
}

void WriteCameraAttributes(const IPCameraDetection& detector, const CameraRecord& record,
                           TiXmlElement& element)
{
    SetSanitizedAttribute(detector, element, "name", record.name);
    SetSanitizedAttribute(detector, element, "mac", record.mac);
    // The text comes from the camera's reply; the bytes are formatted here.
    if (!record.ipText.empty()) {
        SetSanitizedAttribute(detector, element, "ip", record.ipText);
    } else {
        element.SetAttribute("ip", IpToString(record.ip));
    }
    SetSanitizedAttribute(detector, element, "model", record.model);
    SetSanitizedAttribute(detector, element, "firmware", record.firmware);
    SetSanitizedAttribute(detector, element, "oem", record.oem);
    element.SetAttribute("adapter", IpToString(record.adapterIp));
}

// TinyXML writes control bytes as character references that XML 1.0 does not allow, and
// passes other bytes through, so the host's parser would refuse the whole document.
void SetSanitizedAttribute(const IPCameraDetection& detector, TiXmlElement& element,
                           const char* attribute, const std::string& value)
{
    std::string cleaned;
    cleaned.reserve(value.size());
    for (char c : value) {
        if (!IsNonPrintable(static_cast<unsigned char>(c))) {
            cleaned.push_back(c);
        }
    }
    if (cleaned.size() != value.size()) {
        quillon::LogInvalidAttributeCharacters(detector.Name(), attribute, cleaned);
    }
    element.SetAttribute(attribute, cleaned);
}
