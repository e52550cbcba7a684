// One UDP reply parser under attack: each input is one datagram from anyone on the camera
// network. Beyond not crashing, the parser must be a pure function of the datagram, leave
// alone what the reply loop set, keep every text it fills within the datagram, and key the
// record by its MAC text or its sender's address. Accepted replies are then filed into one
// detector for a whole run, scan after scan, as a flood of them would be.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "detection/camera_record.h"
#include "detection/udp_camera_detection.h"
#include "portevents/port_events.h"
#include "support/fuzz_support.h"
#include "util/datagram_view.h"

namespace qfuzz {

using ReplyParser = bool (*)(const quillon::DatagramView& datagram, CameraRecord& record,
                             std::string* key);

// A detector keeps at most this many records per scan, however many distinct replies arrive.
constexpr std::size_t kResultsPerScan = IPCameraDetection::kMaxResultsPerScan;
// Accepted replies per scan of the run: more than the cap, so the cap is reached.
constexpr std::size_t kFilingsPerScan = 3 * kResultsPerScan;

inline CameraRecord ArrivedRecord()
{
    CameraRecord record;
    record.ip = quillon::ipaddress(192, 0, 2, 20);
    record.adapterIp = quillon::ipaddress(192, 0, 2, 1);
    record.pluginId = 0x5a0000;
    return record;
}

inline bool SameRecord(const CameraRecord& a, const CameraRecord& b)
{
    return a.name == b.name && a.mac == b.mac && a.ip == b.ip && a.adapterIp == b.adapterIp &&
           a.ipText == b.ipText && a.model == b.model && a.firmware == b.firmware &&
           a.oem == b.oem && a.key == b.key && a.pluginId == b.pluginId && a.rawText == b.rawText;
}

inline void CheckText(const std::string& field, const char* name, std::size_t bound)
{
    FUZZ_CHECK(field.size() <= bound,
               std::string(name) + " of " + std::to_string(field.size()) + " bytes, bound " +
                   std::to_string(bound));
    FUZZ_CHECK(field.find('\0') == std::string::npos, std::string(name) + " holds a NUL");
}

// A MAC text is twelve hex digits even from a shorter datagram; every other text is a part
// of the datagram or a short constant.
inline void CheckAccepted(const CameraRecord& record, const std::string& key, std::size_t size)
{
    const std::size_t bound = std::max<std::size_t>(size, 12);
    CheckText(record.name, "name", bound);
    CheckText(record.mac, "mac", bound);
    CheckText(record.ipText, "ipText", bound);
    CheckText(record.model, "model", bound);
    CheckText(record.firmware, "firmware", bound);
    CheckText(record.oem, "oem", bound);
    CheckText(record.key, "key", bound);
    FUZZ_CHECK(record.rawText.size() <= size, "rawText longer than the datagram");
    FUZZ_CHECK(key == record.mac || key == AddressKey(record.ip),
               "key is neither the MAC text nor the sender's address: " + key);
}

// The detector the run files into, with its adapter bound as a controller binds it.
template <typename Detector>
class FilingRun {
public:
    FilingRun()
        : owner_(nullptr, "02-00-00-00-00-01",
                 [](ktCamDetect::PortEvents&) { return ktCamDetect::PortEvents::DetectorList(); }),
          detector_(owner_)
    {
        StartScan();
    }

    void File(const std::string& key, const CameraRecord& record)
    {
        if (filings_ == kFilingsPerScan) {
            StartScan();
        }
        ++filings_;
        detector_.FileResult(key, record);
        FUZZ_CHECK(detector_.results.size() <= kResultsPerScan,
                   std::to_string(detector_.results.size()) + " results in one scan");
    }

private:
    void StartScan()
    {
        AdapterInfo adapter;
        adapter.ipAddress = quillon::ipaddress(192, 0, 2, 1);
        adapter.netmask = quillon::ipaddress(255, 255, 255, 0);
        adapter.nicName = "fuzz0";
        detector_.BindAdapter("02-00-00-00-00-01", adapter);
        filings_ = 0;
    }

    ktCamDetect::PortEvents owner_;
    Detector detector_;
    std::size_t filings_ = 0;
};

// Where an accepted record's camera address comes from.
enum class CameraAddress {
    Sender,
    // The reply states it; the parser replaces the sender's.
    FromReply,
};

template <typename Detector>
int FuzzReply(const uint8_t* data, std::size_t size, CameraAddress address = CameraAddress::Sender)
{
    static FilingRun<Detector> run;
    const ReplyParser parse = &Detector::ParseReply;
    const quillon::DatagramView datagram(data, size);

    CameraRecord record = ArrivedRecord();
    std::string key;
    const bool accepted = parse(datagram, record, &key);

    CameraRecord again = ArrivedRecord();
    std::string againKey;
    FUZZ_CHECK(parse(datagram, again, &againKey) == accepted && SameRecord(record, again) &&
                   key == againKey,
               "a second parse of the same datagram differs");
    const CameraRecord arrived = ArrivedRecord();
    FUZZ_CHECK((record.ip == arrived.ip || address == CameraAddress::FromReply) &&
                   record.adapterIp == arrived.adapterIp && record.pluginId == arrived.pluginId,
               "the parser changed what the reply loop set");
    if (accepted) {
        CheckAccepted(record, key, size);
        run.File(key, record);
    }
    return 0;
}

}  // namespace qfuzz
