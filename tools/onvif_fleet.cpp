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
#include "support/netns.h"

namespace {

constexpr uint16_t kDiscoveryPort = 3702;
constexpr char kDiscoveryGroup[] = "239.255.255.250";
constexpr char kServerAddress[] = "198.18.0.1";
constexpr int kSpreadMs = 1000;
constexpr int kScanTimeoutMs = 10000;
// Quiet time after the last reply before the scan's document is built.
constexpr int kSettleMs = 300;

// Camera i lives at 198.18.(1 + i / 250).(1 + i % 250).
std::string CameraAddress(int i)
{
    return "198.18." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
}

// ---- The fleet.

std::string MessageIdOf(const std::string& probe)
{
    const std::string marker = "urn:uuid:";
    const std::size_t at = probe.find(marker);
    return at == std::string::npos ? std::string() : probe.substr(at + marker.size(), 36);
}

// A reply as cameras in the field send it: about 1.2 KB with the usual scopes.
std::string Reply(int i, const std::string& relatesTo)
{
    char node[13];
    std::snprintf(node, sizeof node, "00005e%06x", static_cast<unsigned>(i) & 0xffffffu);
    const std::string uuid = std::string("5f5a69c2-e0ae-11e1-8000-") + node;
    const std::string address = CameraAddress(i);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\" "
           "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:wsdd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
           "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">"
           "<SOAP-ENV:Header><wsa:MessageID>urn:uuid:" + uuid +
           "</wsa:MessageID><wsa:RelatesTo>urn:uuid:" + relatesTo +
           "</wsa:RelatesTo><wsa:To SOAP-ENV:mustUnderstand=\"true\">http://"
           "schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>"
           "<wsa:Action SOAP-ENV:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2005/04/"
           "discovery/ProbeMatches</wsa:Action><wsdd:AppSequence InstanceId=\"1\" "
           "MessageNumber=\"" + std::to_string(i) + "\"/></SOAP-ENV:Header><SOAP-ENV:Body>"
           "<wsdd:ProbeMatches><wsdd:ProbeMatch><wsa:EndpointReference><wsa:Address>urn:uuid:" +
           uuid + "</wsa:Address></wsa:EndpointReference><wsdd:Types>dn:NetworkVideoTransmitter "
           "tds:Device</wsdd:Types><wsdd:Scopes>onvif://www.onvif.org/type/video_encoder "
           "onvif://www.onvif.org/type/audio_encoder onvif://www.onvif.org/type/ptz "
           "onvif://www.onvif.org/Profile/Streaming onvif://www.onvif.org/Profile/T "
           "onvif://www.onvif.org/location/country/nowhere onvif://www.onvif.org/name/Camera%20" +
           std::to_string(i) + " onvif://www.onvif.org/hardware/IPC-" +
           std::to_string(100 + i % 7) + "</wsdd:Scopes><wsdd:XAddrs>http://" + address +
           "/onvif/device_service</wsdd:XAddrs><wsdd:MetadataVersion>1</wsdd:MetadataVersion>"
           "</wsdd:ProbeMatch></wsdd:ProbeMatches></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

int BoundSocket(const std::string& address, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::printf("ERROR bind %s: %s\n", address.c_str(), std::strerror(errno));
        std::exit(1);
    }
    return fd;
}

// Answers every probe from every camera's own address, spread over kSpreadMs or all at once.
int Respond(int cameras, bool atOnce, const char* device)
{
    rlimit limit{static_cast<rlim_t>(cameras + 64), static_cast<rlim_t>(cameras + 64)};
    setrlimit(RLIMIT_NOFILE, &limit);
    const int listener = BoundSocket("0.0.0.0", kDiscoveryPort);
    ip_mreqn request{};
    inet_pton(AF_INET, kDiscoveryGroup, &request.imr_multiaddr);
    request.imr_ifindex = static_cast<int>(if_nametoindex(device));
    if (setsockopt(listener, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
        std::printf("ERROR join: %s\n", std::strerror(errno));
        return 1;
    }
    std::vector<int> sockets;
    for (int i = 0; i < cameras; ++i) {
        sockets.push_back(BoundSocket(CameraAddress(i), kDiscoveryPort));
    }
    std::printf("READY\n");
    std::fflush(stdout);
    for (;;) {
        char buffer[65536];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = recvfrom(listener, buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0) {
            continue;
        }
        const std::string id = MessageIdOf(std::string(buffer, static_cast<std::size_t>(n)));
        std::vector<std::string> replies;
        for (int i = 0; i < cameras; ++i) {
            replies.push_back(Reply(i, id));
        }
        const auto start = std::chrono::steady_clock::now();
        int sent = 0;
        for (int i = 0; i < cameras; ++i) {
            if (!atOnce) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(
                                                          1000LL * kSpreadMs * i / cameras));
            }
            if (sendto(sockets[i], replies[i].data(), replies[i].size(), 0,
                       reinterpret_cast<sockaddr*>(&from), sizeof from) ==
                static_cast<ssize_t>(replies[i].size())) {
                ++sent;
            }
        }
        std::printf("ANSWERED %d of %d, %zu bytes each\n", sent, cameras, replies[0].size());
        std::fflush(stdout);
    }
}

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

bool WaitForLine(const std::string& file, const std::string& prefix, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string FileText(const std::string& file)
{
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string OwnPath()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

int RunFleet(int cameras)
{
    std::string why;
    if (!qtest::TestNetwork::Available(&why)) {
        std::fprintf(stderr, "network namespaces unavailable: %s\n", why.c_str());
        return 1;
    }
    qtest::TestNetwork network;
    const std::string server = network.AddNamespace("server");
    const std::string camera = network.AddNamespace("fleet");
    network.Link(server, "srv0", std::string(kServerAddress) + "/15", camera, "cam0", "");
    const std::string batch = "/tmp/qpi-onvif-fleet-" + std::to_string(getpid()) + ".ip";
    {
        std::ofstream out(batch);
        for (int i = 0; i < cameras; ++i) {
            out << "addr add " << CameraAddress(i) << "/15 dev cam0\n";
        }
    }
    qtest::Sh("ip -n " + camera + " -batch " + batch);
    std::remove(batch.c_str());
    // The replies must not wait for the server's address to resolve: a burst would overflow
    // the queue of packets waiting for it.
    network.Exec(camera, "ping -c 1 -W 2 " + std::string(kServerAddress) + " >/dev/null");

    std::printf("%-9s %7s %9s %12s %10s %12s %8s %14s\n", "replies", "found", "elements",
                "CPU seconds", "us/camera", "of which doc", "passes", "peak RSS (KB)");
    int failures = 0;
    for (const bool atOnce : {false, true}) {
        const std::string log = "/tmp/qpi-onvif-fleet-" + std::to_string(getpid()) +
                                (atOnce ? "-burst" : "-spread") + ".log";
        const pid_t fleet = network.Spawn(camera,
                                          {OwnPath(), "--respond", std::to_string(cameras),
                                           atOnce ? "at-once" : "spread", "cam0"},
                                          log);
        if (!WaitForLine(log, "READY", 20000)) {
            std::fprintf(stderr, "the fleet did not start: %s\n", FileText(log).c_str());
            return 1;
        }
        ScanResult result;
        network.RunIn(server, [&] { result = Scan(cameras); });
        WaitForLine(log, "ANSWERED", 5000);
        network.Kill(fleet);
        std::printf("%-9s %7zu %9zu %12.4f %10.1f %12.4f %8d %14ld\n",
                    atOnce ? "at once" : "spread", result.found, result.elements,
                    result.cpuSeconds,
                    result.found > 0 ? 1e6 * result.cpuSeconds / result.found : 0.0,
                    result.documentSeconds, result.passes, PeakRssKb());
        std::printf("          fleet: %s", FileText(log).c_str());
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
        return Respond(std::atoi(argv[2]), std::strcmp(argv[3], "at-once") == 0, argv[4]);
    }
    const int cameras = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (cameras < 1 || cameras > 60000) {
        std::fprintf(stderr, "usage: quillon-onvif-fleet [cameras, 1 to 60000]\n");
        return 2;
    }
    return RunFleet(cameras);
}
