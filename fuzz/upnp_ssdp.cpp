// An answer to the SSDP search, as anyone on the camera network may send one. Its reading
// must be a pure function of the datagram whose texts are parts of it; the record made from
// the answer alone is filed into one detector for the whole run, scan after scan, as a flood
// of answers would be.
#include <cstddef>
#include <cstdint>
#include <string>

#include "detection/vendors/detect_upnp.h"
#include "portevents/port_events.h"
#include "support/fuzz_support.h"
#include "util/datagram_view.h"

namespace {

constexpr std::size_t kFilingsPerScan = DetectUPnP::kScanLimit;

class Run {
public:
    Run()
        : owner_(nullptr, "02-00-00-00-00-01",
                 [](ktCamDetect::PortEvents&) { return ktCamDetect::PortEvents::DetectorList(); }),
          detector_(owner_)
    {
        StartScan();
    }

    void File(const SsdpAnswer& answer)
    {
        if (filings_ == kFilingsPerScan) {
            StartScan();
        }
        ++filings_;
        PendingDescriptionFetch fetch;
        fetch.host = answer.host;
        fetch.uuid = answer.uuid;
        fetch.adapterAddress = quillon::ipaddress(192, 0, 2, 1);
        detector_.ReportFromUuid(fetch);
        FUZZ_CHECK(detector_.results.size() <= DetectUPnP::kScanLimit,
                   std::to_string(detector_.results.size()) + " results in one scan");
        const auto filed = detector_.results.find(answer.uuid);
        FUZZ_CHECK(filed != detector_.results.end(), "the answer's record is not filed");
        FUZZ_CHECK(filed->second.pluginId == 0 && filed->second.name.empty(),
                   "a record from the answer alone names a plug-in or a camera");
        FUZZ_CHECK(filed->second.mac.size() == 17 || filed->second.model == answer.uuid,
                   "neither a MAC text nor the UUID: " + filed->second.mac);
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
    DetectUPnP detector_;
    std::size_t filings_ = 0;
};

bool PartOf(const std::string& part, const std::string& text)
{
    return part.empty() || text.find(part) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static Run run;
    // The detector reads the datagram up to its first NUL, as the receive buffer holds it.
    const std::string datagram = quillon::DatagramView(data, size).Text(0);
    const SsdpAnswer answer = DetectUPnP::ParseSsdpAnswer(datagram);
    const SsdpAnswer again = DetectUPnP::ParseSsdpAnswer(datagram);
    FUZZ_CHECK(answer.uuid == again.uuid && answer.host == again.host &&
                   answer.port == again.port && answer.path == again.path &&
                   answer.hasLocation == again.hasLocation && answer.hasUrl == again.hasUrl,
               "a second reading of the same answer differs");
    FUZZ_CHECK(!answer.hasUrl || answer.hasLocation, "a URL without a LOCATION line");
    FUZZ_CHECK(PartOf(answer.uuid, datagram), "the UUID is not part of the answer");
    FUZZ_CHECK(PartOf(answer.host, datagram), "the host is not part of the answer");
    FUZZ_CHECK(PartOf(answer.path, datagram), "the path is not part of the answer");
    FUZZ_CHECK(answer.host.find_first_of("/:") == std::string::npos,
               "the host holds a separator: " + answer.host);
    FUZZ_CHECK(answer.uuid.find_first_of("\n") == std::string::npos, "the UUID spans lines");
    if (answer.hasUrl) {
        const std::string request = DetectUPnP::DescriptionRequest(answer.path, answer.host);
        FUZZ_CHECK(request.size() == answer.path.size() + answer.host.size() + 26,
                   "the request is not the path and the host in the fixed frame");
        run.File(answer);
    }
    return 0;
}
