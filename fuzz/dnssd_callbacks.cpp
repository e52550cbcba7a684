// The replies of a DNS-SD daemon, as anyone on the camera network can shape them: instance
// names, host names, TXT records and address records of their choosing, in any order, for
// the three DNS-SD detectors. Beyond not crashing, every reference a detector opens is given
// back once and never from inside its own callbacks, the open references stay within the
// cap and a scan keeps no more cameras than the cap allows. The input also moves the clock,
// gives references descriptors select() cannot watch and makes library calls slow.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "detection/bonjour_camera_detection.h"
#include "detection/vendors/axis_detection.h"
#include "detection/vendors/basler_detection.h"
#include "detection/vendors/iqeye_zeroconf.h"
#include "plugin/clock.h"
#include "portevents/port_events.h"
#include "support/fake_dnssd.h"
#include "support/fuzz_support.h"

namespace {

constexpr uint32_t kAdapterIndex = 3;

class Input {
public:
    Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    // A length byte, then that many bytes (as many as are left).
    std::string Bytes()
    {
        const std::size_t wanted = Byte();
        const std::size_t length = wanted < size_ - at_ ? wanted : size_ - at_;
        std::string bytes(reinterpret_cast<const char*>(data_ + at_), length);
        at_ += length;
        return bytes;
    }
    // What the library hands over as a C text ends at its first NUL.
    std::string Text()
    {
        std::string text = Bytes();
        return text.substr(0, text.find('\0'));
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

ktCamDetect::PortEvents& Owner()
{
    static ktCamDetect::PortEvents owner(
        nullptr, "02-00-00-00-00-01",
        [](ktCamDetect::PortEvents&) { return ktCamDetect::PortEvents::DetectorList(); });
    return owner;
}

const std::string& FakeProc()
{
    static const std::string root = [] {
        const std::string path = qfuzz::EnterScratchDirectory() + "/proc";
        mkdir(path.c_str(), 0755);
        mkdir((path + "/1").c_str(), 0755);
        std::ofstream(path + "/1/comm") << "avahi-daemon\n";
        return path;
    }();
    return root;
}

uint32_t g_now = 0;
uint32_t FuzzNow()
{
    return g_now;
}

void Bind(IPCameraDetection& detector)
{
    AdapterInfo adapter;
    adapter.index = kAdapterIndex;
    adapter.ipAddress = quillon::ipaddress(192, 0, 2, 1);
    adapter.netmask = quillon::ipaddress(255, 255, 255, 0);
    adapter.nicName = "fuzznodev0";
    detector.BindAdapter("02-00-00-00-00-01", adapter);
}

quillon::DnsSdRef Pick(const std::vector<quillon::DnsSdRef>& refs, uint8_t choice)
{
    return refs.empty() ? nullptr : refs[choice % refs.size()];
}

void Pass(BonjourCameraDetection& detector, qtest::FakeDnsSd& layer,
          quillon::DaemonCheck& daemon)
{
    fd_set read, write, except;
    FD_ZERO(&read);
    FD_ZERO(&write);
    FD_ZERO(&except);
    FUZZ_CHECK(detector.PrepareSelect(&read, &write, &except) < FD_SETSIZE, "descriptor range");
    layer.ReadySet(&read);
    detector.ProcessReadable(&read, &write, &except);
    // A resolve's query opens before the resolve can be given back, outside its callback; when
    // that query was slow, the one over stays with the daemon until the hold-off ends.
    const std::size_t allowed =
        BonjourCameraDetection::kMaxOpenReferences + (daemon.HeldOff() ? 1 : 0);
    FUZZ_CHECK(detector.OpenReferences() <= allowed,
               std::to_string(detector.OpenReferences()) + " open references");
    FUZZ_CHECK(detector.results.size() <= IPCameraDetection::kMaxResultsPerScan,
               "results over the cap");
    FUZZ_CHECK(layer.badDeallocations == 0 && layer.badProcessCalls == 0 &&
                   layer.deallocationsInsideCallback == 0,
               "a reference was misused");
}

std::unique_ptr<BonjourCameraDetection> MakeDetector(uint8_t which, qtest::FakeDnsSd& layer,
                                                     quillon::DaemonCheck& daemon)
{
    switch (which % 3) {
    case 0:
        return std::make_unique<AxisDetection>(Owner(), layer, daemon);
    case 1:
        return std::make_unique<BaslerDetection>(Owner(), layer, daemon);
    default:
        return std::make_unique<IQEyeZeroconf>(Owner(), layer, daemon);
    }
}

// After Stop nothing stays open, except what a held-off daemon may not be asked to take back
// yet; once the hold-off is over, that goes too (unless giving it back was slow once more).
void CheckStopped(BonjourCameraDetection& detector, qtest::FakeDnsSd& layer,
                  quillon::DaemonCheck& daemon)
{
    for (int round = 0; round < 3; ++round) {
        FUZZ_CHECK(layer.OpenCount() == detector.OpenReferences(), "references lost track of");
        if (layer.OpenCount() == 0) {
            return;
        }
        FUZZ_CHECK(daemon.HeldOff(), "Stop left references open");
        g_now += quillon::DaemonCheck::kHoldOffMs;
        detector.Stop();
    }
    FUZZ_CHECK(layer.OpenCount() == 0, "held references never given back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using Kind = qtest::FakeDnsSd::Kind;
    Input input(data, size);
    g_now = 1000000;
    SetTickSource(&FuzzNow);
    qtest::FakeDnsSd layer;
    quillon::DaemonCheck daemon(FakeProc());
    uint32_t slowCalls = 0;
    layer.duringCall = [&slowCalls](const char*) {
        if (slowCalls != 0) {
            --slowCalls;
            g_now += quillon::DaemonCheck::kSlowCallMs + 1;
        }
    };
    std::unique_ptr<BonjourCameraDetection> detector =
        MakeDetector(input.Byte(), layer, daemon);
    Bind(*detector);
    Pass(*detector, layer, daemon);
    // Each step is at least one byte, so the walk ends with the input.
    while (!input.Empty()) {
        const uint8_t op = input.Byte();
        const auto browses = layer.Open(Kind::Browse);
        const uint32_t index = (op & 0x80) != 0 ? input.Byte() : kAdapterIndex;
        switch (op % 7) {
        case 0:
        case 1: {
            const uint32_t flags = input.Byte();
            std::string name = input.Text();
            // Names that pass the vendor filters more often than chance would.
            const uint8_t prefix = input.Byte() % 4;
            if (prefix == 1) {
                name = "IQ" + name;
            } else if (prefix == 2) {
                name = "Basler " + name;
            }
            if (!browses.empty()) {
                layer.QueueBrowse(browses.front(), flags, name, index,
                                  (op & 0x40) != 0 ? -65537 : 0);
            }
            break;
        }
        case 2: {
            const quillon::DnsSdRef ref = Pick(layer.Open(Kind::Resolve), input.Byte());
            const std::string host = input.Text();
            std::string txt = input.Bytes();
            txt += input.Bytes();
            if (ref != nullptr) {
                layer.QueueResolve(ref, host, txt, index, (op & 0x40) != 0 ? -65537 : 0);
            }
            break;
        }
        case 3: {
            const quillon::DnsSdRef ref = Pick(layer.Open(Kind::Query), input.Byte());
            const uint32_t flags = input.Byte();
            const uint16_t type = (input.Byte() & 1) != 0 ? 1 : input.Word();
            const std::string record = input.Bytes();
            if (ref != nullptr) {
                layer.QueueRecord(ref, flags, type, record, (op & 0x40) != 0 ? -65537 : 0);
            }
            break;
        }
        case 4: {
            const uint8_t what = input.Byte();
            layer.browseError = (what & 1) != 0 ? -65537 : 0;
            layer.resolveError = (what & 2) != 0 ? -65540 : 0;
            layer.queryError = (what & 4) != 0 ? -65540 : 0;
            layer.processError = (what & 8) != 0 ? -65537 : 0;
            if ((what & 0x40) != 0) {
                layer.nextSocket = FD_SETSIZE + (what & 0x80);
            } else if ((what & 0x80) != 0) {
                slowCalls = 1;
            }
            if ((what & 0x30) == 0x30) {
                detector->Stop();
                CheckStopped(*detector, layer, daemon);
                Bind(*detector);
            }
            break;
        }
        case 5:
            g_now += static_cast<uint32_t>(input.Byte()) * 100;
            break;
        default:
            Pass(*detector, layer, daemon);
            break;
        }
    }
    for (int pass = 0; pass < 4 && layer.AnyQueued(); ++pass) {
        Pass(*detector, layer, daemon);
    }
    detector->Stop();
    CheckStopped(*detector, layer, daemon);
    FUZZ_CHECK(layer.badDeallocations == 0, "a reference was given back twice");
    detector.reset();
    SetTickSource(nullptr);
    return 0;
}
