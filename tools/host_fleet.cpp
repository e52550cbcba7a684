// The real libQuillonPI.so under the stand-in host, with one adapter and every detector, scans
// a fleet of simulated ONVIF cameras (each at its own address of 198.18.0.0/15) that answer
// spread over half a second and then all at once. For each it prints how many cameras the
// final detection document holds, the CPU per camera of the thread that runs Read and of the
// whole process, each less the same scan with no camera (and, for the cameras after the
// first, less the scan of a single camera), and the peak RSS. Each scan's line also counts
// the Read thread's waits, the times it slept and was woken: the same scan takes the same
// number of them, so where its CPU time moves while they stay, the machine did.
//
//   quillon-host-fleet [cameras] [--repeat N] [--library PATH] [--only MODE]
//
// (root; it makes and removes its namespaces). --library runs another build of the plug-in,
// to compare two builds under the same host. --only runs the one scan named (none, one, spread
// or "at once") and nothing to subtract, so that a profiler sees that scan alone.
//
// Every scan runs in a process of its own, so its CPU and peak RSS are its own. Exits 0 when
// every scan found every camera, 1 when one did not and 77 where namespaces cannot be made.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <tinyxml.h>

#include "onvif_camera_fleet.h"
#include "support/emulation.h"
#include "support/netns.h"
#include "test_host.h"

namespace {

constexpr int kSpreadMs = 500;
constexpr int kSkipped = 77;
// A scan with cameras ends on the first unchanged comparison, 20 s after it began; one with
// none on the first, after 10 s. Each run lasts this long, so that the run with no camera
// idles while the others scan. Scanning itself costs time-bound work too (the DNS-SD
// detectors look for their daemon every 10 s), so the cameras are also measured against a
// scan of a single camera, which lasts as long as theirs.
constexpr auto kRunTime = std::chrono::seconds(25);
constexpr auto kScanLimit = std::chrono::seconds(120);

std::string ServerConfig()
{
    return std::string("<Corvan><Servers><Server><Network><Adapter IPAddress=\"") +
           qfleet::kServerAddress +
           "\" Connected=\"1\" MACAddress=\"02-00-00-00-00-01\" Netmask=\"255.254.0.0\" "
           "IsDHCP=\"0\" DisplayName=\"" + qfleet::kServerDevice +
           "\"/></Network></Server></Servers>"
           "<IPAddressing ID=\"1\" RescanDelay=\"20\" AutoAdd=\"0\"/></Corvan>";
}

// The distinct camera addresses of a detection document: a camera may stand under more than
// one element.
std::size_t CamerasIn(const std::string& document)
{
    TiXmlDocument doc;
    doc.Parse(document.c_str());
    const TiXmlElement* root = doc.RootElement();
    const TiXmlElement* detection = root != nullptr ? root->FirstChildElement("Detection") : nullptr;
    std::set<std::string> addresses;
    for (const TiXmlElement* e = detection != nullptr ? detection->FirstChildElement() : nullptr;
         e != nullptr; e = e->NextSiblingElement()) {
        const char* ip = e->Attribute("ip");
        if (ip != nullptr && std::strncmp(ip, "198.18.", 7) == 0) {
            addresses.insert(ip);
        }
    }
    return addresses.size();
}

double Seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// ---- One scan, in a process of its own inside the server namespace.

int Scan(const std::string& library)
{
    char directory[] = "/tmp/qpi-host-fleet-XXXXXX";
    if (mkdtemp(directory) == nullptr || chdir(directory) != 0) {
        std::printf("ERROR no working directory\n");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    std::string final;
    double readSeconds = 0;
    long readWaits = -1;
    {
        qtest::TestHost host(library);
        if (!host.Open()) {
            std::printf("ERROR %s\n", host.Error().c_str());
            return 1;
        }
        host.SetLogThreshold(25);
        host.CallLoad();
        host.CallOpen();
        host.StartRead();
        host.Ioctl(2, ServerConfig());
        const bool ended = host.WaitForMessage(qtest::IsFinalDetection, kScanLimit);
        std::this_thread::sleep_until(start + kRunTime);
        host.CloseAndJoin();
        readSeconds = host.ReadThreadCpuSeconds();
        readWaits = host.ReadThreadWaits();
        if (!ended) {
            std::printf("ERROR the scan did not end\n");
        }
        for (const qtest::RecordedMessage& m : host.Messages()) {
            if (qtest::IsFinalDetection(m)) {
                final = m.text;
            }
        }
        host.CallUnload();
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("RESULT %zu %.6f %.6f %ld %.3f %ld\n", CamerasIn(final), readSeconds,
                Seconds(usage.ru_utime) + Seconds(usage.ru_stime), usage.ru_maxrss, wall,
                readWaits);
    const std::string clean = std::string("rm -rf ") + directory;
    return std::system(clean.c_str()) == 0 ? 0 : 1;
}

// ---- The runs.

struct RunResult {
    bool ok = false;
    std::size_t found = 0;
    double readSeconds = 0;
    double processSeconds = 0;
    long peakRssKb = 0;
    double wallSeconds = 0;
    long readWaits = -1;
};

RunResult RunScan(qtest::TestNetwork& network, const qfleet::FleetNetwork& fleet,
                  const std::string& library, int cameras, int spreadMs)
{
    const std::string tag = "/tmp/qpi-host-fleet-" + std::to_string(getpid());
    const std::string fleetLog = tag + "-fleet.log";
    const std::string scanLog = tag + "-scan.log";
    RunResult result;
    pid_t responder = -1;
    if (cameras > 0) {
        responder = qfleet::StartFleet(network, fleet, qfleet::OwnPath(), cameras, spreadMs, fleetLog);
        if (responder < 0) {
            return result;
        }
    }
    std::vector<std::string> command = qtest::EmulatedCommand(qfleet::OwnPath());
    command.push_back("--scan");
    command.push_back(library);
    const pid_t scan = network.Spawn(fleet.server, command, scanLog);
    int status = 0;
    waitpid(scan, &status, 0);
    if (responder >= 0) {
        network.Kill(responder);
    }
    const std::string text = qfleet::FileText(scanLog);
    const std::size_t at = text.find("RESULT ");
    if (at != std::string::npos) {
        result.ok = std::sscanf(text.c_str() + at, "RESULT %zu %lf %lf %ld %lf %ld",
                                &result.found, &result.readSeconds, &result.processSeconds,
                                &result.peakRssKb, &result.wallSeconds, &result.readWaits) == 6;
    }
    if (!result.ok || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) {
        std::fprintf(stderr, "the scan failed: %s\n", text.c_str());
    }
    std::remove(fleetLog.c_str());
    std::remove(scanLog.c_str());
    return result;
}

double Median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int RunFleet(int cameras, int repeats, const std::string& library, const std::string& only)
{
    std::string why;
    if (!qtest::TestNetwork::Available(&why)) {
        std::fprintf(stderr, "network namespaces unavailable: %s\n", why.c_str());
        return kSkipped;
    }
    qtest::TestNetwork network;
    const qfleet::FleetNetwork fleet = qfleet::MakeFleetNetwork(network, cameras);

    struct Mode {
        const char* name;
        int cameras;
        int spreadMs;
        // Per camera, less the run with no camera and less the run with one.
        std::vector<double> readUs, processUs, readUsOverOne, processUsOverOne;
        long peakRssKb;
    };
    std::vector<Mode> modes = {{"none", 0, 0, {}, {}, {}, {}, 0}};
    if (cameras > 1) {
        modes.push_back({"one", 1, 0, {}, {}, {}, {}, 0});
    }
    modes.push_back({"spread", cameras, kSpreadMs, {}, {}, {}, {}, 0});
    modes.push_back({"at once", cameras, 0, {}, {}, {}, {}, 0});
    if (!only.empty()) {
        modes.erase(std::remove_if(modes.begin(), modes.end(),
                                   [&](const Mode& mode) { return only != mode.name; }),
                    modes.end());
        if (modes.empty()) {
            std::fprintf(stderr, "no scan is named %s\n", only.c_str());
            return 2;
        }
    }
    std::printf("%-8s %4s %10s %12s %11s %15s %14s %8s\n", "replies", "run", "found",
                "Read CPU s", "Read waits", "process CPU s", "peak RSS (KB)", "wall s");
    int failures = 0;
    for (int r = 0; r < repeats; ++r) {
        RunResult none;
        RunResult one;
        for (Mode& mode : modes) {
            const RunResult run = RunScan(network, fleet, library, mode.cameras, mode.spreadMs);
            const std::string found = std::to_string(run.found) + "/" + std::to_string(mode.cameras);
            std::printf("%-8s %4d %10s %12.4f %11ld %15.4f %14ld %8.1f\n", mode.name, r + 1,
                        found.c_str(), run.readSeconds, run.readWaits, run.processSeconds,
                        run.peakRssKb, run.wallSeconds);
            std::fflush(stdout);
            if (!run.ok || run.found != static_cast<std::size_t>(mode.cameras)) {
                ++failures;
            }
            mode.peakRssKb = std::max(mode.peakRssKb, run.peakRssKb);
            if (mode.cameras == 0) {
                none = run;
                continue;
            }
            if (mode.cameras == 1 && cameras > 1) {
                one = run;
                continue;
            }
            mode.readUs.push_back(1e6 * (run.readSeconds - none.readSeconds) / mode.cameras);
            mode.processUs.push_back(1e6 * (run.processSeconds - none.processSeconds) /
                                     mode.cameras);
            if (cameras > 1) {
                mode.readUsOverOne.push_back(1e6 * (run.readSeconds - one.readSeconds) /
                                             (mode.cameras - 1));
                mode.processUsOverOne.push_back(1e6 * (run.processSeconds - one.processSeconds) /
                                                (mode.cameras - 1));
            }
        }
    }
    std::printf("\nCPU per camera in us (median of %d), less the scan with no camera and, for\n"
                "the cameras after the first, less the scan with one camera:\n",
                repeats);
    std::printf("%-8s %12s %14s %14s %16s %14s\n", "replies", "Read - none", "process - none",
                "Read - one", "process - one", "peak RSS (KB)");
    for (const Mode& mode : modes) {
        if (mode.cameras == cameras) {
            std::printf("%-8s %12.1f %14.1f %14.1f %16.1f %14ld\n", mode.name, Median(mode.readUs),
                        Median(mode.processUs), Median(mode.readUsOverOne),
                        Median(mode.processUsOverOne), mode.peakRssKb);
        }
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--respond") == 0) {
        return qfleet::Respond(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    }
    if (argc == 3 && std::strcmp(argv[1], "--scan") == 0) {
        return Scan(argv[2]);
    }
    int cameras = 750;
    int repeats = 3;
    std::string library = qtest::TestHost::DefaultLibraryPath();
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeats = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
            // The scans run in a directory of their own.
            char* absolute = realpath(argv[++i], nullptr);
            library = absolute != nullptr ? absolute : argv[i];
            std::free(absolute);
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            cameras = std::atoi(argv[i]);
        }
    }
    if (cameras < 1 || cameras > 60000 || repeats < 1) {
        std::fprintf(stderr, "usage: quillon-host-fleet [cameras, 1 to 60000] [--repeat N] "
                             "[--library PATH] [--only MODE]\n");
        return 2;
    }
    return RunFleet(cameras, repeats, library, only);
}
