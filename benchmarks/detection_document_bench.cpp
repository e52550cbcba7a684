// The detection document of one adapter with many cameras: every detector writes its cameras,
// UPnP merges its own into the family elements ONVIF wrote, and the element is printed as it is
// sent to the host; and the manager's post of that document.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include <tinyxml.h>

#include "detection/ip_camera_detection.h"
#include "manager/ip_addr_mgr.h"
#include "plugin/host_messages.h"
#include "portevents/port_events.h"

namespace {

using ktCamDetect::PortEvents;

const char* const kDetectorNames[] = {"ONVIF",   "ACTi",    "Arecont", "Sony",    "Vivotek",
                                      "Samsung", "Panasonic", "Canon", "Ganz",    "Sanyo",
                                      "StarDot", "IQeye",   "Axis",    "Basler",  "IQeye",
                                      "UPnP",    "IPX",     "ioimage", "HikVision"};
const std::size_t kDetectorCount = sizeof kDetectorNames / sizeof kDetectorNames[0];
const std::size_t kOnvif = 0;
const std::size_t kUpnp = 15;

// ONVIF and UPnP classify every camera as a Spectrel3, as a camera family line would.
class BenchDetector : public IPCameraDetection {
public:
    BenchDetector(PortEvents& owner, const char* name) : IPCameraDetection(owner), name_(name) {}
    int PrepareSelect(fd_set*, fd_set*, fd_set*) override { return -1; }
    int ProcessReadable(fd_set*, fd_set*, fd_set*) override { return 0; }
    const char* Name() const override { return name_; }
    const char* NameFor(const std::string&) override { return "Spectrel3"; }

private:
    const char* name_;
};

CameraRecord BenchCamera(int n)
{
    char mac[18];
    std::snprintf(mac, sizeof mac, "00:00:5e:%02x:%02x:%02x", (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
    CameraRecord record;
    record.name = "Camera " + std::to_string(n);
    record.mac = mac;
    record.ip = quillon::ipaddress(10, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                                   static_cast<uint8_t>(n | 1));
    record.adapterIp = quillon::ipaddress(192, 0, 2, 1);
    record.model = "Model-" + std::to_string(n % 17);
    record.firmware = "1.2." + std::to_string(n % 5);
    record.oem = "Brand";
    record.key = mac;
    return record;
}

// The cameras go round the detectors; every camera that ONVIF reports UPnP reports as well.
void FillResults(PortEvents& port, int cameras)
{
    for (int n = 0; n < cameras; ++n) {
        const std::size_t index = static_cast<std::size_t>(n) % kDetectorCount;
        const CameraRecord record = BenchCamera(n);
        port.detectors[index]->results[record.mac] = record;
        if (index == kOnvif) {
            port.detectors[kUpnp]->results[record.mac] = record;
        }
    }
}

// A flood: every detector holds as many cameras as a scan keeps, and UPnP reports again each
// camera that ONVIF did, so every UPnP record is merged into a family element.
void FillEveryDetector(PortEvents& port, int perDetector)
{
    for (std::size_t index = 0; index < kDetectorCount; ++index) {
        const std::size_t source = index == kUpnp ? kOnvif : index;
        for (int n = 0; n < perDetector; ++n) {
            const CameraRecord record = BenchCamera(static_cast<int>(source) * perDetector + n);
            port.detectors[index]->results[record.mac] = record;
        }
    }
}

PortEvents::DetectorList BenchDetectors(PortEvents& owner)
{
    PortEvents::DetectorList list;
    for (const char* name : kDetectorNames) {
        list.push_back(std::make_shared<BenchDetector>(owner, name));
    }
    return list;
}

void BuildAndPrint(benchmark::State& state, PortEvents& port, int64_t records)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        TiXmlElement detection("Detection");
        for (const auto& detector : port.detectors) {
            detector->AppendResults(detection);
        }
        const std::string text = PrintXmlCompact(detection);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records);
}

void BM_DetectionDocument(benchmark::State& state)
{
    PortEvents port(nullptr, "02-00-00-00-00-0A", &BenchDetectors);
    FillResults(port, static_cast<int>(state.range(0)));
    BuildAndPrint(state, port, state.range(0));
}
BENCHMARK(BM_DetectionDocument)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The argument is the number of cameras per detector.
void BM_DetectionDocumentFlood(benchmark::State& state)
{
    PortEvents port(nullptr, "02-00-00-00-00-0A", &BenchDetectors);
    FillEveryDetector(port, static_cast<int>(state.range(0)));
    BuildAndPrint(state, port, state.range(0) * static_cast<int64_t>(kDetectorCount));
}
BENCHMARK(BM_DetectionDocumentFlood)
    ->Arg(static_cast<int64_t>(IPCameraDetection::kMaxResultsPerScan))
    ->Unit(benchmark::kMillisecond);

// A refresh of one adapter's results: built from the detectors, printed and compared with the
// refresh before.
void BM_RefreshDetectionResults(benchmark::State& state)
{
    PortEvents port(nullptr, "02-00-00-00-00-0A", &BenchDetectors);
    FillResults(port, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(port.RefreshResults());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RefreshDetectionResults)->Arg(1000)->Unit(benchmark::kMicrosecond);

int IgnoreHostMessage(HostMessage*, int)
{
    return 0;
}

// What the manager posts to the host for one adapter's cameras, from a refresh that built them.
void BM_PostDetectionDocument(benchmark::State& state)
{
    IPAddrMgr manager;
    auto port = std::make_shared<PortEvents>(&manager, "02-00-00-00-00-0A", &BenchDetectors);
    FillResults(*port, static_cast<int>(state.range(0)));
    port->RefreshResults();
    manager.portsByMac["02-00-00-00-00-0A"] = port;
    const HostCallback before = StoredHostCallback();
    StoreHostCallback(&IgnoreHostMessage);
    for (auto _ : state) {
        manager.PostDiscoveryResult();
    }
    StoreHostCallback(before);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PostDetectionDocument)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
