#include "detection/detection_document.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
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
        for (CameraRecord& record : queued) {
            detector.ProcessPendingRecord(std::move(record));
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

// The family elements of one detection element, so that a merged camera is compared only
// with the elements it may match rather than with every camera of the document: a flood fills
// a document with thousands of cameras per detector.
class FamilyElements {
public:
    explicit FamilyElements(TiXmlElement& detection)
    {
        for (TiXmlElement* child = detection.FirstChildElement(); child != nullptr;
             child = child->NextSiblingElement()) {
            Add(child);
        }
    }

    // Takes the element in when it is a family element; elements come in document order.
    void Add(TiXmlElement* element)
    {
        const int rank = FamilyRank(element->Value());
        if (rank < 0) {
            return;
        }
        elements_.push_back(Entry{element, rank, 0});
        Index(elements_.size() - 1);
    }

    // The elements the record matches, in the order they are examined in: every
    // "SpectrelFlex" in document order, then every "Spectrel3".
    std::vector<std::size_t> Matching(const CameraRecord& record)
    {
        ++pass_;
        std::vector<std::size_t> found;
        const auto consider = [&](std::size_t id) {
            Entry& entry = elements_[id];
            if (entry.pass != pass_) {
                entry.pass = pass_;
                if (MatchesFamilyElement(*entry.element, record)) {
                    found.push_back(id);
                }
            }
        };
        if (record.mac.empty() || record.mac.size() < kMacTextLength) {
            // Only the model can decide, or a short text may stand inside any longer one.
            for (std::size_t id = 0; id < elements_.size(); ++id) {
                consider(id);
            }
        } else {
            // An element contains the mac only when its own mac equals it or is longer; an
            // element without a mac may still match on the model.
            const auto same = byMac_.find(record.mac);
            if (same != byMac_.end()) {
                for (const std::size_t id : same->second) {
                    consider(id);
                }
            }
            for (const std::size_t id : longMacs_) {
                consider(id);
            }
            if (!record.model.empty()) {
                for (const std::size_t id : withoutMac_) {
                    consider(id);
                }
            }
        }
        std::sort(found.begin(), found.end(), [this](std::size_t a, std::size_t b) {
            return std::make_pair(elements_[a].rank, a) < std::make_pair(elements_[b].rank, b);
        });
        return found;
    }

    TiXmlElement& Element(std::size_t id) { return *elements_[id].element; }

    // The element's attributes were written again; it is found under its new mac from now on.
    // Where it was found before it is still looked at, and the match itself decides.
    void Rewritten(std::size_t id) { Index(id); }

private:
    // A MAC text as NormalizeMacText writes it.
    static constexpr std::size_t kMacTextLength = 17;

    struct Entry {
        TiXmlElement* element;
        int rank;
        // The lookup that looked at it last, so that it is examined once per lookup.
        unsigned pass;
    };

    static int FamilyRank(const char* name)
    {
        for (std::size_t i = 0; i < sizeof kFamilyNames / sizeof kFamilyNames[0]; ++i) {
            if (std::strcmp(name, kFamilyNames[i]) == 0) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    void Index(std::size_t id)
    {
        const std::string mac = AttributeText(*elements_[id].element, "mac");
        if (mac.empty()) {
            withoutMac_.push_back(id);
        } else if (mac.size() > kMacTextLength) {
            longMacs_.push_back(id);
        } else {
            byMac_[mac].push_back(id);
        }
    }

    std::vector<Entry> elements_;
    std::unordered_map<std::string, std::vector<std::size_t>> byMac_;
    std::vector<std::size_t> longMacs_;
    std::vector<std::size_t> withoutMac_;
    unsigned pass_ = 0;
};

void MergeIntoFamily(IPCameraDetection& detector, const CameraRecord& record,
                     TiXmlElement& detection, FamilyElements& families)
{
    const bool upnp = IsNamed(detector, kUpnpName);
    const std::string classified = ElementNameFor(detector, record.key);
    const std::vector<std::size_t> matching = families.Matching(record);
    // UPnP's description is richer than a vendor reply, once UPnP has classified it.
    if (upnp && classified != kUpnpName) {
        for (const std::size_t id : matching) {
            WriteCameraAttributes(detector, record, families.Element(id));
            families.Rewritten(id);
        }
    }
    if (IsNamed(detector, kOnvifName) && classified != kOnvifName && record.oem.empty()) {
        families.Add(AppendCameraElement(detector, kOnvifName, record, detection));
    }
    if (matching.empty()) {
        families.Add(AppendCameraElement(detector, classified, record, detection));
    }
}

}  // namespace

void IPCameraDetection::AppendResults(TiXmlElement& detection)
{
    ProcessPendingRecords(*this);
    const bool merged = IsNamed(*this, kUpnpName) || IsNamed(*this, kOnvifName);
    std::unique_ptr<FamilyElements> families;
    if (merged) {
        families.reset(new FamilyElements(detection));
    }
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
            MergeIntoFamily(*this, copy, detection, *families);
        } else {
            AppendCameraElement(*this, Name(), copy, detection);
        }
    }
}

TiXmlElement* AppendCameraElement(const IPCameraDetection& detector,
                                  const std::string& elementName, const CameraRecord& record,
                                  TiXmlElement& parent)
{
    auto* element = new TiXmlElement(elementName);
    if (IsAddressableOem(elementName)) {
        element->SetAttribute("Addressable", "1");
    }
    WriteCameraAttributes(detector, record, *element);
    parent.LinkEndChild(element);
    return element;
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
