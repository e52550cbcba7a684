// One ONVIF scan of a fleet of simulated cameras, each at its own address in a camera
// namespace of the benchmarking range 198.18.0.0/15: prints how many the scan found, the CPU
// seconds the scan's thread spent (receiving, classifying, writing the document) and the
// process's peak RSS. The cameras answer spread over a second, then all at once.
//
//   quillon-onvif-fleet [cameras]          (root; makes and removes its own namespaces)
//
// The same program, started with --respond inside the camera namespace, is the fleet.
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <tinyxml.h>

#include "detection/vendors/onvif_detection.h"
#include "manager/adapter_table.h"
#include "portevents/port_events.h"
#include "onvif_camera_fleet.h"
#include "support/netns.h"

namespace {

using qfleet::kServerAddress;
constexpr int kSpreadMs = 1000;
constexpr int kScanTimeoutMs = 10000;
// Quiet time after the last reply before the scan's document is built.
constexpr int kSettleMs = 300;

// ---- The scan.

double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct ScanResult {
    std::size_t found = 0;
    std::size_t elements = 0;
    double cpuSeconds = 0;
    // Of which classifying the replies and writing the document.
    double documentSeconds = 0;
    int passes = 0;
};

void Pass(OnvifDetection& detector, int waitMs)
{
    fd_set read, write, except;
    FD_ZERO(&read);
    FD_ZERO(&write);
    FD_ZERO(&except);
    const int highest = detector.PrepareSelect(&read, &write, &except);
    timeval timeout{0, waitMs * 1000};
    select(highest + 1, &read, &write, &except, &timeout);
    detector.ProcessReadable(&read, &write, &except);
}

// Passes as the controller makes them until the replies stop, then the document.
ScanResult Scan(int cameras)
{
    ktCamDetect::PortEvents owner(nullptr, "02-00-00-00-00-01", [](ktCamDetect::PortEvents&) {
        return ktCamDetect::PortEvents::DetectorList();
    });
    AdapterInfo adapter;
    adapter.index = if_nametoindex("srv0");
    inet_pton(AF_INET, kServerAddress, adapter.ipAddress.data);
    adapter.netmask = quillon::ipaddress(255, 254, 0, 0);
    adapter.nicName = "srv0";

    ScanResult result;
    const double cpu0 = ThreadCpuSeconds();
    {
        OnvifDetection detector(owner);
        detector.BindAdapter("02-00-00-00-00-01", adapter);
        const auto start = std::chrono::steady_clock::now();
        auto lastReply = start;
        std::size_t seen = 0;
        for (;;) {
            Pass(detector, 10);
            ++result.passes;
            const auto now = std::chrono::steady_clock::now();
            if (detector.pending.size() != seen) {
                seen = detector.pending.size();
                lastReply = now;
            }
            if ((seen >= static_cast<std::size_t>(cameras) &&
                 now - lastReply > std::chrono::milliseconds(kSettleMs)) ||
                now - start > std::chrono::milliseconds(kScanTimeoutMs)) {
                break;
            }
        }
        const double document0 = ThreadCpuSeconds();
        TiXmlElement detection("Detection");
        detector.AppendResults(detection);
        result.documentSeconds = ThreadCpuSeconds() - document0;
        result.found = detector.results.size();
        for (const TiXmlElement* e = detection.FirstChildElement(); e != nullptr;
             e = e->NextSiblingElement()) {
            ++result.elements;
        }
        detector.Stop();
    }
    result.cpuSeconds = ThreadCpuSeconds() - cpu0;
    return result;
}

int RunFleet(int cameras)
{
    std::string why;
    if (!qtest::TestNetwork::Available(&why)) {
        std::fprintf(stderr, "network namespaces unavailable: %s\n", why.c_str());
        return 1;
    }
    qtest::TestNetwork network;
    const qfleet::FleetNetwork fleetNetwork = qfleet::MakeFleetNetwork(network, cameras);
    const std::string server = fleetNetwork.server;

    std::printf("%-9s %7s %9s %12s %10s %12s %8s %14s\n", "replies", "found", "elements",
                "CPU seconds", "us/camera", "of which doc", "passes", "peak RSS (KB)");
    int failures = 0;
    for (const bool atOnce : {false, true}) {
        const std::string log = "/tmp/qpi-onvif-fleet-" + std::to_string(getpid()) +
                                (atOnce ? "-burst" : "-spread") + ".log";
        const pid_t fleet = qfleet::StartFleet(network, fleetNetwork, qfleet::OwnPath(), cameras,
                                               atOnce ? 0 : kSpreadMs, log);
        if (fleet < 0) {
            return 1;
        }
        ScanResult result;
        network.RunIn(server, [&] { result = Scan(cameras); });
        qfleet::WaitForLine(log, "ANSWERED", 5000);
        network.Kill(fleet);
        std::printf("%-9s %7zu %9zu %12.4f %10.1f %12.4f %8d %14ld\n",
                    atOnce ? "at once" : "spread", result.found, result.elements,
                    result.cpuSeconds,
                    result.found > 0 ? 1e6 * result.cpuSeconds / result.found : 0.0,
                    result.documentSeconds, result.passes, PeakRssKb());
        std::printf("          fleet: %s", qfleet::FileText(log).c_str());
        std::remove(log.c_str());
        if (result.found != static_cast<std::size_t>(cameras)) {
            ++failures;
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
    const int cameras = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (cameras < 1 || cameras > 60000) {
        std::fprintf(stderr, "usage: quillon-onvif-fleet [cameras, 1 to 60000]\n");
        return 2;
    }
    return RunFleet(cameras);
}
