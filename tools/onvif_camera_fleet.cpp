/*
 * Builds a network of two linked namespaces and plays the cameras in one of them. MakeFleetNetwork
 * must run first, since the responder binds to the addresses it sets. StartFleet then runs the
 * program again as the responder, whose standard output goes to a log file; that log is the only
 * channel back, and WaitForLine polls it for READY. From then on Respond answers each probe with
 * one reply per camera until it is killed.
 */
#include "onvif_camera_fleet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/emulation.h"

namespace qfleet {

namespace {

constexpr uint16_t kDiscoveryPort = 3702;
constexpr char kDiscoveryGroup[] = "239.255.255.250";

std::string MessageIdOf(const std::string& probe)
{
    const std::string marker = "urn:uuid:";
    const std::size_t at = probe.find(marker);
    // 36 is the length of a UUID in text form. A datagram without the marker gives an empty id and
    // is still answered.
    return at == std::string::npos ? std::string() : probe.substr(at + marker.size(), 36);
}

// A reply as cameras in the field send it: about 1.6 KB with the usual scopes.
std::string Reply(int i, const std::string& relatesTo)
{
    // Six fixed characters, six hex digits and the NUL make 13; the mask keeps the number to six
    // digits. Camera 255 gets 00005e0000ff, the same for every probe, so a camera keeps its
    // identity between scans.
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
    // Must be set before bind: the listener holds the wildcard address on the port that every
    // camera socket also binds, and Linux allows that overlap only if both sockets have the
    // option.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::printf("ERROR bind %s: %s\n", address.c_str(), std::strerror(errno));
        // Ends the whole responder, so READY is never printed for a fleet that lacks a camera.
        std::exit(1);
    }
    return fd;
}

}  // namespace

std::string CameraAddress(int i)
{
    return "198.18." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
}

FleetNetwork MakeFleetNetwork(qtest::TestNetwork& network, int cameras)
{
    FleetNetwork fleet;
    fleet.server = network.AddNamespace("server");
    fleet.cameras = network.AddNamespace("fleet");
    network.Link(fleet.server, kServerDevice, std::string(kServerAddress) + "/15", fleet.cameras,
                 kCameraDevice, "");
    qtest::Sh("ip -n " + fleet.server + " link set " + kServerDevice + " address " + kServerMac);
    const std::string batch = "/tmp/qpi-fleet-" + std::to_string(getpid()) + ".ip";
    {
        // The inner block closes the stream, which flushes the batch to disk before ip reads it.
        std::ofstream out(batch);
        for (int i = 0; i < cameras; ++i) {
            out << "addr add " << CameraAddress(i) << "/15 dev " << kCameraDevice << "\n";
        }
    }
    // One ip process adds all the addresses, instead of one process per camera.
    qtest::Sh("ip -n " + fleet.cameras + " -batch " + batch);
    std::remove(batch.c_str());
    // The replies must not wait for the server's address to resolve: a burst would overflow
    // the queue of packets waiting for it.
    network.Exec(fleet.cameras, "ping -c 1 -W 2 " + std::string(kServerAddress) + " >/dev/null");
    return fleet;
}

int Respond(int cameras, int spreadMs, const char* device)
{
    // Each camera holds a socket open, with 64 descriptors to spare for the listener, the standard
    // streams and the like: 750 cameras ask for 814.
    rlimit limit{static_cast<rlim_t>(cameras + 64), static_cast<rlim_t>(cameras + 64)};
    setrlimit(RLIMIT_NOFILE, &limit);
    // Probes are read here only. The camera sockets are bound to unicast addresses and so do not
    // receive the group's datagrams, which means one probe is read once and not once per camera.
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
    // Output to a file is buffered in full, so without the flush StartFleet would not see READY
    // and would give up after its 60 s.
    std::fflush(stdout);
    for (;;) {
        static char buffer[65536];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = recvfrom(listener, buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0) {
            continue;
        }
        const std::string id = MessageIdOf(std::string(buffer, static_cast<std::size_t>(n)));
        // All replies are built before the clock starts, so that building them does not stretch
        // the burst.
        std::vector<std::string> replies;
        for (int i = 0; i < cameras; ++i) {
            replies.push_back(Reply(i, id));
        }
        const auto start = std::chrono::steady_clock::now();
        int sent = 0;
        for (int i = 0; i < cameras; ++i) {
            if (spreadMs > 0) {
                // Each send time is counted from start, so a late wake-up does not push back the
                // later ones. Of 750 cameras over 500 ms, camera 375 sends at 250000 us. The LL
                // matters: with 60000 cameras the product nears 3e10, too big for an int.
                std::this_thread::sleep_until(start + std::chrono::microseconds(
                                                          1000LL * spreadMs * i / cameras));
            }
            // Sending from the camera's own socket gives the reply that camera's source address.
            // Only a send accepted at full length is counted, which does not prove that it
            // arrived.
            if (sendto(sockets[static_cast<std::size_t>(i)], replies[static_cast<std::size_t>(i)].data(),
                       replies[static_cast<std::size_t>(i)].size(), 0,
                       reinterpret_cast<sockaddr*>(&from), sizeof from) ==
                static_cast<ssize_t>(replies[static_cast<std::size_t>(i)].size())) {
                ++sent;
            }
        }
        std::printf("ANSWERED %d of %d, %zu bytes each\n", sent, cameras,
                    replies.empty() ? static_cast<std::size_t>(0) : replies[0].size());
        std::fflush(stdout);
    }
}

pid_t StartFleet(qtest::TestNetwork& network, const FleetNetwork& fleet, const std::string& program,
                 int cameras, int spreadMs, const std::string& log)
{
    std::vector<std::string> command = qtest::EmulatedCommand(program);
    // The order is fixed: main reads these as argv[1] to argv[4] and takes the responder's path
    // only when argc is 5.
    for (const std::string& arg : {std::string("--respond"), std::to_string(cameras),
                                   std::to_string(spreadMs), std::string(kCameraDevice)}) {
        command.push_back(arg);
    }
    const pid_t pid = network.Spawn(fleet.cameras, command, log);
    if (!WaitForLine(log, "READY", 60000)) {
        std::fprintf(stderr, "the fleet did not start: %s\n", FileText(log).c_str());
        network.Kill(pid);
        return -1;
    }
    return pid;
}

bool WaitForLine(const std::string& file, const std::string& prefix, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        // The file is opened afresh and read from the top on each round, so it need not exist yet,
        // and a line caught half written is found on a later round.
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
    // readlink adds no terminating NUL, so the string is built from the returned length. On
    // failure the path is empty.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace qfleet
