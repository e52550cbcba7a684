// A reply to the WS-Discovery probe, as anyone on the camera network may send one. The parser
// and the classification must be pure functions of the reply and keep every text within what
// the rules allow; the replies are then queued and filed into one detector for the whole run,
// as a flood of them would be, and what it holds must stay within its bounds.
#include <set>
#include <string>

#include <tinyxml.h>

#include "detection/camera_record.h"
#include "detection/vendors/onvif_classification.h"
#include "detection/vendors/onvif_detection.h"
#include "portevents/port_events.h"
#include "support/fuzz_support.h"

namespace {

// The Scopes text read is cut at 1024 bytes, the Address text at 128.
constexpr std::size_t kModelBound = 1024;
constexpr std::size_t kKeyBound = 128;
// Filed replies per scan of the run.
constexpr std::size_t kFilingsPerScan = 64;

bool Same(const CameraRecord& a, const CameraRecord& b)
{
    return a.name == b.name && a.mac == b.mac && a.ip == b.ip && a.adapterIp == b.adapterIp &&
           a.ipText == b.ipText && a.model == b.model && a.firmware == b.firmware &&
           a.oem == b.oem && a.key == b.key && a.pluginId == b.pluginId && a.rawText == b.rawText;
}

CameraRecord Queued(const uint8_t* data, std::size_t size)
{
    CameraRecord record;
    record.pluginId = 0x1a0000;
    record.ip = quillon::ipaddress(192, 0, 2, 20);
    record.adapterIp = quillon::ipaddress(192, 0, 2, 1);
    record.ipText = "192.0.2.20";
    record.rawText.assign(reinterpret_cast<const char*>(data), size);
    return record;
}

void CheckClassified(const CameraRecord& record, const OnvifPluginChoice& choice)
{
    static const std::set<std::string> kOems = {"",          "STORM",
                                                "Riva Flex", "CP Plus",
                                                "Spectrel Multisensor", "Spectrel Essentials",
                                                "BOSCH",     "AVCostar-Contera"};
    static const std::set<uint32_t> kPluginIds = {0x1a0000, 0x490000, 0x5a0000,
                                                  0x460000, 0x450000, 0x340000};
    static const std::set<std::string> kPluginNames = {"",          "Dahua",        "SpectrelMulti",
                                                       "Spectrel3", "SpectrelFlex", "Spectrel"};
    FUZZ_CHECK(record.model.size() <= kModelBound, "model of " + std::to_string(record.model.size()));
    FUZZ_CHECK(record.key.size() <= kKeyBound, "key of " + std::to_string(record.key.size()));
    FUZZ_CHECK(record.mac.empty() || record.mac.size() == 17, "mac " + record.mac);
    FUZZ_CHECK(kOems.count(record.oem) == 1, "oem " + record.oem);
    FUZZ_CHECK(kPluginIds.count(record.pluginId) == 1, "plug-in id " + std::to_string(record.pluginId));
    FUZZ_CHECK(kPluginNames.count(choice.second) == 1, "plug-in name " + choice.second);
    FUZZ_CHECK(choice.second.empty() ? choice.first.empty() : choice.first == record.key,
               "the pair's key is not the record's");
    FUZZ_CHECK(record.firmware.empty() && record.ipText == "192.0.2.20",
               "classification changed what it does not own");
}

class FilingRun {
public:
    FilingRun()
        : owner_(nullptr, "02-00-00-00-00-01",
                 [](ktCamDetect::PortEvents&) { return ktCamDetect::PortEvents::DetectorList(); }),
          detector_(owner_)
    {
    }

    void File(const CameraRecord& record)
    {
        if (filings_ == kFilingsPerScan) {
            // What the document does at every comparison, then a new scan.
            TiXmlElement detection("Detection");
            detector_.AppendResults(detection);
            detector_.results.clear();
            filings_ = 0;
        }
        ++filings_;
        detector_.ProcessPendingRecord(CameraRecord(record));
        FUZZ_CHECK(detector_.results.size() <= kFilingsPerScan, "results beyond the filings");
        FUZZ_CHECK(detector_.pluginNameByKey.size() <= OnvifDetection::kPluginNamesKept,
                   std::to_string(detector_.pluginNameByKey.size()) + " plug-in names");
        for (const auto& entry : detector_.results) {
            const char* name = detector_.NameFor(entry.first);
            FUZZ_CHECK(name != nullptr && *name != '\0', "NameFor gave no name");
        }
    }

private:
    ktCamDetect::PortEvents owner_;
    OnvifDetection detector_;
    std::size_t filings_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static FilingRun run;
    // Kept for the whole run, as a detector keeps its reader: what one input leaves in it must
    // not change what the next reads.
    static ProbeMatchReader reader;
    const char* const text = reinterpret_cast<const char*>(data);
    const std::optional<ProbeMatchInfo> info = ParseProbeMatch(text, size);
    const std::optional<ProbeMatchInfo> again = reader.Parse(text, size);
    FUZZ_CHECK(info.has_value() == again.has_value() &&
                   (!info || (info->key == again->key && info->name == again->name &&
                              info->hardware == again->hardware && info->mac == again->mac)),
               "a second parse of the same reply differs");
    if (size > 0 && data[size - 1] == 0) {
        FUZZ_CHECK(!info, "a reply ending in NUL was read");
    }
    FUZZ_CHECK(!(info && reader.RefusedDocumentType()), "a refused document type was read");

    CameraRecord record = Queued(data, size);
    const std::optional<OnvifPluginChoice> choice = ClassifyOnvifCamera(record, reader);
    CameraRecord second = Queued(data, size);
    const std::optional<OnvifPluginChoice> secondChoice = ClassifyOnvifCamera(second, reader);
    FUZZ_CHECK(choice.has_value() == secondChoice.has_value() && Same(record, second) &&
                   (!choice || *choice == *secondChoice),
               "a second classification of the same reply differs");
    FUZZ_CHECK(info.has_value() || !choice.has_value(), "an unreadable reply was classified");
    if (choice) {
        CheckClassified(record, *choice);
    }
    run.File(Queued(data, size));
    return 0;
}
