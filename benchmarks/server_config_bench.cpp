// One server configuration as a large installation sends it: 32 adapters and 25 camera driver
// plug-ins of 255 devices each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <tinyxml.h>

#include "manager/adapter_table.h"
#include "manager/ip_addr_mgr.h"
#include "util/xml_parse.h"

namespace {

std::string LargeServerConfig()
{
    std::string text = "<Corvan><Servers><Server><Network>";
    char buffer[512];
    for (int a = 0; a < 32; ++a) {
        std::snprintf(buffer, sizeof buffer,
                      "<Adapter IPAddress=\"198.51.%d.1\" Connected=\"1\" MACAddress=\"02-00-00-00-01-%02X\" "
                      "Netmask=\"255.255.255.0\" IsDHCP=\"0\" DisplayName=\"eth%d\" Index=\"%d\"/>",
                      a, a, a, a + 2);
        text += buffer;
    }
    text += "</Network></Server></Servers><IPAddressing ID=\"1\" RescanDelay=\"20\" AutoAdd=\"1\"/>";
    for (int p = 0; p < 25; ++p) {
        const int pluginId = (0x20 + p) << 16;
        std::snprintf(buffer, sizeof buffer, "<Devices ID=\"%d\" Name=\"Driver%d\">", pluginId, p);
        text += buffer;
        for (int d = 1; d <= 255; ++d) {
            std::snprintf(buffer, sizeof buffer,
                          "<Device Number=\"%d\" ID=\"%d\" Name=\"cam-%d-%d\" Serial=\"00-00-5E-%02X-%02X-%02X\" "
                          "Enabled=\"1\" IPAddress=\"203.0.%d.%d\"><PoE><Port Number=\"%d\" "
                          "MACAddress=\"02-00-00-00-01-%02X\"/></PoE></Device>",
                          d, pluginId | (d << 8), p, d, p, d >> 8, d & 0xff, p, d, d, d % 32);
            text += buffer;
        }
        text += "</Devices>";
    }
    return text + "</Corvan>";
}

void BM_OnServerConfig(benchmark::State& state)
{
    char dir[] = "/tmp/qpi-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string text = LargeServerConfig();
    for (auto _ : state) {
        state.PauseTiming();
        Adapters().clear();
        auto manager = std::make_unique<IPAddrMgr>();
        TiXmlDocument document;
        quillon::ParseXml(document, text);
        state.ResumeTiming();
        manager->OnServerConfig(document);
        state.PauseTiming();
        manager.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    Adapters().clear();
    if (chdir("/") == 0) {
        std::system((std::string("rm -rf ") + dir).c_str());
    }
}
BENCHMARK(BM_OnServerConfig)->Unit(benchmark::kMillisecond);

}  // namespace
