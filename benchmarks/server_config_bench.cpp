// One server configuration as a large installation sends it: 32 adapters and 1, 5 or 25
// camera driver plug-ins of 255 devices each, every device stored, and the port history
// written to a file, as the plug-in does in the host.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <tinyxml.h>

#include "manager/adapter_table.h"
#include "manager/ip_addr_mgr.h"
#include "support/server_config_document.h"
#include "util/xml_parse.h"

namespace {

// The history file is named relative to the working directory; each run gets a fresh one.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        char pattern[] = "/tmp/qpi-bench-XXXXXX";
        if (mkdtemp(pattern) != nullptr && getcwd(previous_, sizeof previous_) != nullptr &&
            chdir(pattern) == 0) {
            path_ = pattern;
        }
    }
    ~ScratchDirectory()
    {
        if (!path_.empty() && chdir(previous_) == 0) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    bool Entered() const { return !path_.empty(); }

private:
    char previous_[4096] = {};
    std::string path_;
};

void Apply(IPAddrMgr& manager, const std::string& text)
{
    TiXmlDocument document;
    quillon::ParseXml(document, text);
    manager.OnServerConfig(document);
}

// A document whose devices were not stored measures the wrong path.
bool AllStored(const IPAddrMgr& manager, benchmark::State& state)
{
    const auto expected = static_cast<std::size_t>(state.range(0) * qtest::kDevicesPerPlugin);
    if (manager.deviceConfig.History().size() == expected &&
        manager.deviceConfig.Devices().size() == expected) {
        return true;
    }
    state.SkipWithError("not every device was stored");
    return false;
}

// A plug-in that has just opened: no history, no devices.
void BM_OnServerConfig(benchmark::State& state)
{
    ScratchDirectory scratch;
    if (!scratch.Entered()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string text = qtest::LargeServerConfig(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        Adapters().clear();
        auto manager = std::make_unique<IPAddrMgr>();
        TiXmlDocument document;
        quillon::ParseXml(document, text);
        state.ResumeTiming();
        manager->OnServerConfig(document);
        state.PauseTiming();
        if (!AllStored(*manager, state)) {
            break;
        }
        manager.reset();
        state.ResumeTiming();
    }
    state.counters["devices"] = static_cast<double>(state.range(0) * qtest::kDevicesPerPlugin);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    Adapters().clear();
}
BENCHMARK(BM_OnServerConfig)->Arg(1)->Arg(5)->Arg(25)->Unit(benchmark::kMillisecond);

// The same document again, as the host sends it after every change: every device is known and
// every history entry is rewritten.
void BM_OnServerConfigAgain(benchmark::State& state)
{
    ScratchDirectory scratch;
    if (!scratch.Entered()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string text = qtest::LargeServerConfig(static_cast<int>(state.range(0)));
    Adapters().clear();
    auto manager = std::make_unique<IPAddrMgr>();
    Apply(*manager, text);
    if (!AllStored(*manager, state)) {
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        TiXmlDocument document;
        quillon::ParseXml(document, text);
        state.ResumeTiming();
        manager->OnServerConfig(document);
    }
    state.counters["devices"] = static_cast<double>(state.range(0) * qtest::kDevicesPerPlugin);
    manager.reset();
    Adapters().clear();
}
BENCHMARK(BM_OnServerConfigAgain)->Arg(1)->Arg(5)->Arg(25)->Unit(benchmark::kMillisecond);

}  // namespace
