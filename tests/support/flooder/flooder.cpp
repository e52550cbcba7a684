// A flood of fake camera replies for the test network: for a bounded time it sends datagrams,
// half of them random bytes and half shaped like each vendor's reply with random contents, to
// every fixed port on which a detector hears its replies (and the cameras' own ports), by unicast
// to the target, by broadcast and to the ioimage group. Each datagram comes from a different
// address of a bounded source range, so the flood looks like a network full of cameras; the
// sources are written into the packet headers of one raw socket, as a network full of
// addresses would otherwise need one interface address each.
//
// Two streams follow the target's own searches, as anyone on its network can: the ONVIF probe
// is multicast, so its source port is learned from it and flooded with random and
// ProbeMatch-shaped datagrams, some of them with a document type declaration whose entities
// nest; and SSDP answers name their own source as the description's host, so the target
// connects back into the source range. There a few addresses (--web-servers of each kind)
// accept the connection, read the request and then stream NUL bytes, trickle a byte at a time
// or send 300 KB; they answer every SSDP search of the target two seconds after it. The other
// addresses are for the test network to answer: it makes the range local to the flooder's
// namespace, so they refuse.
//
// It reports on stdout, one flushed line each:
//   READY
//   PROBE port <n>                  (an ONVIF probe of the target, from that port)
//   SEARCH                          (an SSDP search of the target)
//   CONNECTION <kind> <address> request-ms <n> open-ms <n> acked <n> end <fin|reset|open>
//   DONE sent <n> failed <n> seconds <s>
//   ERROR <text>
// A CONNECTION line is written when the connection ends, or at the end of the flood for one that
// is still open: open-ms is its lifetime after the request was read (-1 when none was), acked
// the bytes the target's side acknowledged: what it read, and what had arrived since its last
// read when it closed.

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/tcp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "support/ip_checksum.h"

namespace {

using Bytes = std::string;

struct Options {
    std::string device;
    std::string target;
    std::string sources = "198.18.0.0";
    uint32_t sourceCount = 16384;
    int rate = 5000;
    int otherRate = 0;
    // To the ONVIF probe's source port, once a probe has shown it.
    int probeRate = 0;
    // SSDP answers that name their own source.
    int ssdpRate = 0;
    // Description servers of each kind.
    uint32_t webServers = 0;
    int seconds = 60;
    unsigned seed = 1;
};

// The flood's limits, whatever the command line says.
constexpr uint32_t kMaxSources = 131072;
constexpr int kMaxRate = 20000;
constexpr int kMaxSeconds = 600;
constexpr std::size_t kMaxPayload = 1472;
constexpr int kTicksPerSecond = 100;
constexpr uint32_t kMaxWebServers = 16;

constexpr uint16_t kOnvifPort = 3702;
constexpr uint16_t kSsdpPort = 1900;
// Where the target hears SSDP answers.
constexpr uint16_t kSsdpAnswerPort = 61449;
constexpr uint16_t kHttpPort = 80;
constexpr char kDiscoveryGroup[] = "239.255.255.250";
// Devices spread their answers over the seconds a search allows (its MX is 5).
constexpr double kSearchAnswerDelay = 2.0;

void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Report(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Random {
public:
    explicit Random(unsigned seed) : engine_(seed) {}
    uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(engine_); }
    uint8_t Byte() { return static_cast<uint8_t>(Below(256)); }
    Bytes Raw(std::size_t n)
    {
        Bytes bytes(n, '\0');
        for (auto& b : bytes) {
            b = static_cast<char>(Byte());
        }
        return bytes;
    }
    // Printable text without blanks, as a field of a reply would hold.
    Bytes Word(std::size_t minimum, std::size_t maximum)
    {
        Bytes word(minimum + Below(static_cast<uint32_t>(maximum - minimum + 1)), '\0');
        for (auto& c : word) {
            c = static_cast<char>('!' + Below(94));
        }
        return word;
    }
    Bytes Hex(std::size_t n)
    {
        static const char kDigits[] = "0123456789ABCDEF";
        Bytes hex(n, '\0');
        for (auto& c : hex) {
            c = kDigits[Below(16)];
        }
        return hex;
    }

private:
    std::mt19937 engine_;
};

void Put(Bytes& bytes, std::size_t offset, const Bytes& text)
{
    bytes.replace(offset, std::min(text.size(), bytes.size() - offset), text, 0,
                  std::min(text.size(), bytes.size() - offset));
}

// ---- Replies shaped as each detector accepts them, with random contents.

Bytes ActiReply(Random& random)
{
    Bytes reply(268, '\0');
    Put(reply, 12, random.Word(1, 20));
    Put(reply, 36, random.Word(1, 20));
    Put(reply, 92, random.Hex(12));
    Put(reply, 128, random.Word(1, 20));
    reply[218] = static_cast<char>(1 + random.Below(4));
    return reply;
}

Bytes ArecontReply(Random& random)
{
    Bytes reply(38 + random.Below(64), '\0');
    reply[1] = 2;
    reply[3] = 1;
    Put(reply, 22, random.Raw(6));
    Put(reply, 32, random.Raw(4));
    Put(reply, 37, random.Word(0, static_cast<uint32_t>(reply.size() - 38)));
    return reply;
}

Bytes CanonReply(Random& random)
{
    return "HTTPU 200 OK\r\nST: VB\r\nSERVER: " + random.Word(1, 12) + "/" + random.Word(1, 8) +
           "\r\nHOST: " + random.Word(1, 30) + "\r\n" + '\0';
}

Bytes GanzReply(Random& random)
{
    Bytes status;
    for (int i = 0; i < 19; ++i) {
        status += random.Word(1, 16) + " ";
    }
    Bytes reply(596, '\0');
    reply[0] = 2;
    Put(reply, 84, status.substr(0, 596 - 85));
    for (std::size_t i = 4; i < reply.size(); ++i) {
        const unsigned b = static_cast<uint8_t>(reply[i]);
        reply[i] = static_cast<char>(~((b << 4) | (b >> 4)) & 0xff);
    }
    return reply;
}

Bytes IoimageAnnouncement(Random& random)
{
    return "ioimage_unit_publish_msg name=" + random.Word(1, 40) + '\0';
}

// The other detectors' fakes name a few cameras only: they add parsing and filing to the flood
// but no stream of new cameras, which would keep every scan going until those detectors too
// had reached their caps.
Bytes FewMacs(Random& random)
{
    return "00005E0053" + std::string(1, "0123456789ABCDEF"[random.Below(8)]) + "0";
}

Bytes SonyReply(Random& random)
{
    return "\x02" "MAC:" + FewMacs(random) + "\xff" "MODEL:" + random.Word(1, 16) +
           "\xff" "SOFTVERSION:" + random.Word(1, 8) + "\xff" "\x03";
}

Bytes StarDotReply(Random& random)
{
    return "StarDot/" + random.Word(1, 20) + " Version " + random.Word(1, 8) + " id=" +
           FewMacs(random) + " subtype=" + random.Word(1, 8) + "\r\n";
}

Bytes SamsungReply(Random& random)
{
    Bytes reply(262, '\0');
    reply[0] = 0x0B;
    Put(reply, 19, FewMacs(random));
    Put(reply, 37, std::to_string(random.Below(256)) + "." + std::to_string(random.Below(256)) +
                       "." + std::to_string(random.Below(256)) + "." +
                       std::to_string(random.Below(256)));
    Put(reply, 109, random.Word(1, 10));
    return reply;
}

// LOCATION names a random host, as an answer that wants the plug-in to connect elsewhere.
Bytes SsdpAnswer(Random& random)
{
    return "HTTP/1.1 200 OK\r\nLOCATION: http://198.18." + std::to_string(random.Below(256)) +
           "." + std::to_string(random.Below(256)) + ":" + std::to_string(1 + random.Below(65535)) +
           "/" + random.Word(1, 20) + "\r\nST: upnp:rootdevice\r\nUSN: uuid:" + random.Hex(8) +
           "-" + random.Hex(4) + "-1" + random.Hex(3) + "-" + random.Hex(4) + "-" + random.Hex(12) +
           "::upnp:rootdevice\r\n\r\n";
}

std::string DottedAddress(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
           std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// The description's host is the answer's own source, so the answer passes for a device that
// serves its description itself. One source always gives the same UUID: a device that answered
// twice with two UUIDs would count as two and keep every scan finding new ones.
Bytes SelfLocatedSsdpAnswer(uint32_t source, Random& random)
{
    char node[9];
    std::snprintf(node, sizeof node, "%08X", static_cast<unsigned>(source));
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: http://" +
           DottedAddress(source) + "/" + random.Hex(1 + random.Below(12)) +
           ".xml\r\nST: upnp:rootdevice\r\nUSN: uuid:4d3c2b1a-0000-1000-8000-02" + node +
           "00::upnp:rootdevice\r\n\r\n";
}

// Entities nested depth levels deep, each holding ten of the one below, so a reference to the
// last one expands to 10^(depth + 1) bytes; the deepest ones pass the parser's own
// amplification limit.
Bytes DocumentTypeWithEntities(Random& random, Bytes* reference)
{
    const uint32_t depth = 1 + random.Below(6);
    Bytes declaration = "<!DOCTYPE s:Envelope [<!ENTITY e0 \"" + random.Hex(10) + "\">";
    for (uint32_t level = 1; level <= depth; ++level) {
        const Bytes below = "&e" + std::to_string(level - 1) + ";";
        declaration += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) {
            declaration += below;
        }
        declaration += "\">";
    }
    *reference = "&e" + std::to_string(depth) + ";";
    return declaration + "]>";
}

Bytes ProbeMatchWith(Random& random, const Bytes& documentType, const Bytes& name)
{
    return "<?xml version=\"1.0\"?>" + documentType +
           "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><s:Body>"
           "<d:ProbeMatches><d:ProbeMatch><a:EndpointReference><a:Address>"
           "urn:uuid:5f5a69c2-e0ae-11e1-8000-" +
           FewMacs(random) +
           "</a:Address></a:EndpointReference><d:Scopes>onvif://www.onvif.org/name/" + name +
           "</d:Scopes></d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>";
}

Bytes ProbeMatch(Random& random)
{
    return ProbeMatchWith(random, Bytes(), random.Word(1, 16));
}

// What goes to the probe's source port: half random bytes, half ProbeMatches, a third of
// those with entities.
Bytes ProbePortDatagram(Random& random)
{
    if (random.Below(2) == 0) {
        return random.Raw(random.Below(kMaxPayload + 1));
    }
    if (random.Below(3) != 0) {
        return ProbeMatch(random);
    }
    Bytes reference;
    const Bytes documentType = DocumentTypeWithEntities(random, &reference);
    return ProbeMatchWith(random, documentType, reference);
}

Bytes NoShape(Random& random)
{
    return random.Raw(random.Below(kMaxPayload + 1));
}

struct VendorRow {
    const char* vendor;
    // The detector's own port first, where its replies arrive; then the cameras' port when
    // it differs.
    std::vector<uint16_t> ports;
    Bytes (*reply)(Random&);
    // The row's share of its stream, against the other rows' weights.
    uint32_t weight;
};

const VendorRow kVendors[] = {
    {"acti", {6005}, ActiReply, 1},
    {"arecont", {4554, 69}, ArecontReply, 1},
    {"canon", {52220}, CanonReply, 1},
    {"ganz", {58002, 58001}, GanzReply, 1},
    {"ioimage", {9766}, IoimageAnnouncement, 1},
};

// The other detectors' ports, a stream of its own (--other-rate) on top of the one above, so
// that the detectors above reach their caps as soon as without it. Their fakes name few
// cameras, but IQeye takes about half of all random datagrams for cameras, so it gets most of
// this stream and reaches its cap as soon as the ones above. ONVIF, Hikvision and Vivotek
// hear their replies on a port of the moment: what reaches the cameras' ports of those
// protocols ends in the kernel, and ONVIF's port gets a stream of its own (--probe-rate); the
// SSDP answers here name another host than their source. IPX is left out: it takes about one
// random datagram in 1500 for a camera, a trickle of new cameras that keeps every scan going
// one more check.
const VendorRow kOtherVendors[] = {
    {"iqeye", {43283}, NoShape, 8},
    {"sony", {2380}, SonyReply, 1},
    {"stardot", {7364}, StarDotReply, 1},
    {"samsung", {7711, 7701}, SamsungReply, 1},
    {"upnp", {61449, 1900}, SsdpAnswer, 1},
    {"onvif", {3702}, ProbeMatch, 1},
    {"panasonic", {10669, 10670}, NoShape, 1},
    {"sanyo-vivotek", {10000}, NoShape, 1},
    {"hikvision", {37020}, NoShape, 1},
};

template <std::size_t N>
const VendorRow& PickRow(const VendorRow (&rows)[N], Random& random)
{
    uint32_t total = 0;
    for (const auto& row : rows) {
        total += row.weight;
    }
    uint32_t pick = random.Below(total);
    for (const auto& row : rows) {
        if (pick < row.weight) {
            return row;
        }
        pick -= row.weight;
    }
    return rows[0];
}

// One IPv4 packet holding one UDP datagram; the kernel fills in the IP checksum and id.
Bytes Packet(uint32_t source, uint16_t sourcePort, uint32_t destination, uint16_t port,
             const Bytes& payload)
{
    Bytes packet(sizeof(iphdr) + sizeof(udphdr) + payload.size(), '\0');
    iphdr ip{};
    ip.version = 4;
    ip.ihl = sizeof(iphdr) / 4;
    ip.tot_len = htons(static_cast<uint16_t>(packet.size()));
    ip.ttl = 1;
    ip.protocol = IPPROTO_UDP;
    ip.saddr = htonl(source);
    ip.daddr = htonl(destination);
    udphdr udp{};
    udp.source = htons(sourcePort);
    udp.dest = htons(port);
    udp.len = htons(static_cast<uint16_t>(sizeof(udphdr) + payload.size()));
    std::memcpy(&packet[sizeof(iphdr)], &udp, sizeof udp);
    std::memcpy(&packet[sizeof(iphdr) + sizeof(udphdr)], payload.data(), payload.size());
    // The pseudo header: addresses, protocol and UDP length.
    uint32_t sum = (source >> 16) + (source & 0xffff) + (destination >> 16) +
                   (destination & 0xffff) + IPPROTO_UDP + (sizeof(udphdr) + payload.size());
    uint16_t check =
        qtest::InternetChecksum(&packet[sizeof(iphdr)], sizeof(udphdr) + payload.size(), sum);
    udp.check = htons(check == 0 ? 0xffff : check);
    std::memcpy(&packet[0], &ip, sizeof ip);
    std::memcpy(&packet[sizeof(iphdr)], &udp, sizeof udp);
    return packet;
}

int OpenRawSocket(const std::string& device)
{
    const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (fd < 0) {
        Report("ERROR raw socket: %s", std::strerror(errno));
        return -1;
    }
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                   static_cast<socklen_t>(device.size() + 1)) != 0) {
        Report("ERROR socket options on %s: %s", device.c_str(), std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// A socket that hears the target's searches on port, in group when one is named; the
// searches are what tell the flood where and when to answer.
int OpenSearchListener(uint16_t port, const std::string& device, const char* group)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        Report("ERROR search socket: %s", std::strerror(errno));
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    ip_mreqn membership{};
    membership.imr_ifindex = static_cast<int>(if_nametoindex(device.c_str()));
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                   static_cast<socklen_t>(device.size() + 1)) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (group != nullptr && (inet_pton(AF_INET, group, &membership.imr_multiaddr) != 1 ||
                              setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership,
                                         sizeof membership) != 0))) {
        Report("ERROR search socket on port %u: %s", port, std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// Each datagram waiting on fd that the target sent and that holds marker: its source port.
// Others (the flood's own broadcasts among them) are dropped.
std::vector<uint16_t> TargetSearches(int fd, uint32_t target, const char* marker)
{
    std::vector<uint16_t> ports;
    char buffer[65536];
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) {
            return ports;
        }
        if (ntohl(from.sin_addr.s_addr) == target &&
            Bytes(buffer, static_cast<std::size_t>(n)).find(marker) != Bytes::npos) {
            ports.push_back(ntohs(from.sin_port));
        }
    }
}

// ---- Description servers that hold the target's fetch as long as it lets them.

enum class ServerKind { Nuls, Trickle, Large };

const char* KindName(ServerKind kind)
{
    switch (kind) {
    case ServerKind::Nuls:
        return "nuls";
    case ServerKind::Trickle:
        return "trickle";
    case ServerKind::Large:
        return "large";
    }
    return "?";
}

constexpr char kResponseHead[] = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n";
constexpr double kTrickleInterval = 0.1;
// 800 KB a second: past any description bound within a second, yet so little at a time that
// what the target acknowledged and had not read when it closed stays small.
constexpr std::size_t kNulsPerTick = 8192;
constexpr std::size_t kLargeBody = 300 * 1000;

// A description that parses, then padding without a NUL, kLargeBody bytes in all.
Bytes LargeResponse()
{
    Bytes body = "<?xml version=\"1.0\"?><root><device><friendlyName>large</friendlyName>"
                 "<manufacturer>RIVA</manufacturer><modelName>big</modelName></device>";
    while (body.size() + 7 < kLargeBody) {
        body += "<pad/>";
    }
    body.resize(kLargeBody - 7, ' ');
    return kResponseHead + body + "</root>";
}

struct WebServer {
    ServerKind kind;
    uint32_t address;
    int fd;
};

struct Connection {
    ServerKind kind = ServerKind::Nuls;
    uint32_t address = 0;
    int fd = -1;
    double acceptedAt = 0;
    Bytes request;
    double requestAt = -1;
    // What is still to be sent of the response's fixed part.
    Bytes pending;
    double nextTrickle = 0;
    unsigned long long acked = 0;
};

int OpenWebServer(uint32_t address)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kHttpPort);
    local.sin_addr.s_addr = htonl(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void NoteAcked(Connection& connection)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(connection.fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
        info.tcpi_bytes_acked > connection.acked) {
        connection.acked = info.tcpi_bytes_acked;
    }
}

void ReportConnection(const Connection& connection, double now, const char* end)
{
    const long requestMs =
        connection.requestAt < 0
            ? -1
            : static_cast<long>((connection.requestAt - connection.acceptedAt) * 1000);
    const long openMs =
        connection.requestAt < 0 ? -1 : static_cast<long>((now - connection.requestAt) * 1000);
    Report("CONNECTION %s %s request-ms %ld open-ms %ld acked %llu end %s",
           KindName(connection.kind), DottedAddress(connection.address).c_str(), requestMs,
           openMs, connection.acked, end);
}

// False once the target has gone: a send it no longer takes.
bool SendSome(Connection& connection, const char* data, std::size_t length, std::size_t* taken)
{
    const ssize_t n = send(connection.fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        *taken = 0;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    *taken = static_cast<std::size_t>(n);
    return true;
}

bool Respond(Connection& connection, double now)
{
    std::size_t taken = 0;
    if (!connection.pending.empty()) {
        if (!SendSome(connection, connection.pending.data(), connection.pending.size(), &taken)) {
            return false;
        }
        connection.pending.erase(0, taken);
        if (!connection.pending.empty()) {
            return true;
        }
    }
    switch (connection.kind) {
    case ServerKind::Nuls: {
        static const Bytes kNuls(kNulsPerTick, '\0');
        return SendSome(connection, kNuls.data(), kNuls.size(), &taken);
    }
    case ServerKind::Trickle:
        if (now >= connection.nextTrickle) {
            connection.nextTrickle = now + kTrickleInterval;
            return SendSome(connection, "<", 1, &taken);
        }
        return true;
    case ServerKind::Large:
        return true;
    }
    return true;
}

// Accepts, reads requests, answers them and notes each connection that ends.
void ServeConnections(const std::vector<WebServer>& servers, std::vector<Connection>& connections,
                      double now)
{
    static const Bytes kLarge = LargeResponse();
    for (const WebServer& server : servers) {
        for (int fd; (fd = accept4(server.fd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
            Connection connection;
            connection.kind = server.kind;
            connection.address = server.address;
            connection.fd = fd;
            connection.acceptedAt = now;
            connections.push_back(std::move(connection));
        }
    }
    for (auto it = connections.begin(); it != connections.end();) {
        Connection& connection = *it;
        char buffer[4096];
        const ssize_t n = recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        const char* end = nullptr;
        if (n == 0) {
            end = "fin";
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            end = "reset";
        } else if (n > 0 && connection.requestAt < 0) {
            connection.request.append(buffer, static_cast<std::size_t>(n));
            if (connection.request.find("\r\n\r\n") != Bytes::npos) {
                connection.requestAt = now;
                connection.pending = connection.kind == ServerKind::Large ? kLarge : kResponseHead;
            }
        }
        if (end == nullptr && connection.requestAt >= 0 && !Respond(connection, now)) {
            end = "reset";
        }
        NoteAcked(connection);
        if (end == nullptr) {
            ++it;
            continue;
        }
        ReportConnection(connection, now, end);
        close(connection.fd);
        it = connections.erase(it);
    }
}

double NowSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct RawSender {
    int fd = -1;
    unsigned long sent = 0;
    unsigned long failed = 0;

    void Send(uint32_t source, uint16_t sourcePort, uint32_t destination, uint16_t port,
              const Bytes& payload)
    {
        const Bytes packet = Packet(source, sourcePort, destination, port, payload);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(destination);
        if (sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to) < 0) {
            ++failed;
        } else {
            ++sent;
        }
    }
};

// What a stream's rate asks for by now and has not had, so a slow tick is made up by the next
// ones; at most a second's worth at once. Counted as done.
unsigned long Due(double elapsed, int rate, unsigned long* done)
{
    const auto due = static_cast<unsigned long>(elapsed * rate);
    const unsigned long n =
        std::min(due > *done ? due - *done : 0UL, static_cast<unsigned long>(rate));
    *done += n;
    return n;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: quillon-flooder --device IF --target A.B.C.D [--sources A.B.C.D]\n"
                 "  [--source-count N] [--rate PER_SECOND] [--other-rate PER_SECOND]\n"
                 "  [--probe-rate PER_SECOND] [--ssdp-rate PER_SECOND] [--web-servers N]\n"
                 "  [--seconds N] [--seed N]\n");
    return 2;
}

bool ParseOptions(int argc, char** argv, Options* options)
{
    const std::pair<const char*, int*> rates[] = {{"--rate", &options->rate},
                                                  {"--other-rate", &options->otherRate},
                                                  {"--probe-rate", &options->probeRate},
                                                  {"--ssdp-rate", &options->ssdpRate},
                                                  {"--seconds", &options->seconds}};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        int* number = nullptr;
        for (const auto& rate : rates) {
            if (option == rate.first) {
                number = rate.second;
            }
        }
        if (number != nullptr) {
            *number = std::atoi(value.c_str());
        } else if (option == "--device") {
            options->device = value;
        } else if (option == "--target") {
            options->target = value;
        } else if (option == "--sources") {
            options->sources = value;
        } else if (option == "--source-count") {
            options->sourceCount = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (option == "--web-servers") {
            options->webServers = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (option == "--seed") {
            options->seed = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && !options->device.empty() && !options->target.empty() &&
           options->sourceCount >= 1 && options->sourceCount <= kMaxSources &&
           options->rate >= 1 && options->otherRate >= 0 && options->probeRate >= 0 &&
           options->ssdpRate >= 0 &&
           options->rate + options->otherRate + options->probeRate + options->ssdpRate <=
               kMaxRate &&
           options->webServers <= kMaxWebServers &&
           3 * options->webServers < options->sourceCount &&
           options->seconds >= 1 && options->seconds <= kMaxSeconds;
}

uint32_t ParseAddress(const std::string& text, bool* ok)
{
    in_addr address{};
    *ok = inet_pton(AF_INET, text.c_str(), &address) == 1;
    return ntohl(address.s_addr);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        return Usage();
    }
    bool targetOk = false;
    bool sourcesOk = false;
    const uint32_t target = ParseAddress(options.target, &targetOk);
    const uint32_t sources = ParseAddress(options.sources, &sourcesOk);
    if (!targetOk || !sourcesOk) {
        return Usage();
    }
    RawSender sender;
    sender.fd = OpenRawSocket(options.device);
    if (sender.fd < 0) {
        return 1;
    }
    // The first addresses of the range, past its first: nuls, trickle, large, nuls, ...
    std::vector<WebServer> servers;
    for (uint32_t i = 0; i < 3 * options.webServers; ++i) {
        const uint32_t address = sources + 1 + i;
        const int fd = OpenWebServer(address);
        if (fd < 0) {
            Report("ERROR web server on %s: %s", DottedAddress(address).c_str(),
                   std::strerror(errno));
            return 1;
        }
        servers.push_back({static_cast<ServerKind>(i % 3), address, fd});
    }
    const int probes = options.probeRate > 0
                           ? OpenSearchListener(kOnvifPort, options.device, kDiscoveryGroup)
                           : -2;
    const int searches = options.ssdpRate > 0 || !servers.empty()
                             ? OpenSearchListener(kSsdpPort, options.device, nullptr)
                             : -2;
    if (probes == -1 || searches == -1) {
        return 1;
    }
    const uint32_t destinations[] = {target, INADDR_BROADCAST, 0xE0090909u /* 224.9.9.9 */};
    Random random(options.seed);
    Report("READY");

    const double start = NowSeconds();
    const double end = start + options.seconds;
    unsigned long vendorDone = 0;
    unsigned long probeDone = 0;
    unsigned long ssdpDone = 0;
    uint16_t probePort = 0;
    // When the description servers answer the last search; -1 once they have.
    double answerAt = -1;
    std::vector<Connection> connections;
    timespec tick{};
    clock_gettime(CLOCK_MONOTONIC, &tick);
    for (;;) {
        const double now = NowSeconds();
        if (now >= end) {
            break;
        }
        if (probes >= 0) {
            for (const uint16_t port : TargetSearches(probes, target, "/discovery/Probe<")) {
                probePort = port;
                Report("PROBE port %u", port);
            }
        }
        if (searches >= 0 && !TargetSearches(searches, target, "M-SEARCH").empty()) {
            Report("SEARCH");
            answerAt = now + kSearchAnswerDelay;
        }
        if (answerAt >= 0 && now >= answerAt) {
            answerAt = -1;
            for (const WebServer& server : servers) {
                sender.Send(server.address, kSsdpPort, target, kSsdpAnswerPort,
                            SelfLocatedSsdpAnswer(server.address, random));
            }
        }
        ServeConnections(servers, connections, now);

        const double elapsed = now - start;
        const int rate = options.rate + options.otherRate;
        for (unsigned long n = Due(elapsed, rate, &vendorDone); n > 0; --n) {
            const bool other = random.Below(static_cast<uint32_t>(rate)) <
                               static_cast<uint32_t>(options.otherRate);
            const VendorRow& row = other ? PickRow(kOtherVendors, random) : PickRow(kVendors, random);
            const uint16_t port = row.ports[random.Below(static_cast<uint32_t>(row.ports.size()))];
            const Bytes payload = random.Below(2) == 0
                                      ? row.reply(random)
                                      : random.Raw(random.Below(kMaxPayload + 1));
            sender.Send(sources + random.Below(options.sourceCount),
                        static_cast<uint16_t>(1024 + random.Below(64512)),
                        destinations[random.Below(3)], port, payload);
        }
        // Before the first probe there is no port to flood; that time is lost to the stream.
        for (unsigned long n = Due(elapsed, options.probeRate, &probeDone); n > 0 && probePort != 0;
             --n) {
            sender.Send(sources + random.Below(options.sourceCount),
                        static_cast<uint16_t>(1024 + random.Below(64512)), target, probePort,
                        ProbePortDatagram(random));
        }
        for (unsigned long n = Due(elapsed, options.ssdpRate, &ssdpDone); n > 0; --n) {
            const uint32_t source = sources + random.Below(options.sourceCount);
            sender.Send(source, kSsdpPort, destinations[random.Below(2)], kSsdpAnswerPort,
                        SelfLocatedSsdpAnswer(source, random));
        }

        tick.tv_nsec += 1000000000L / kTicksPerSecond;
        if (tick.tv_nsec >= 1000000000L) {
            tick.tv_nsec -= 1000000000L;
            ++tick.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &tick, nullptr);
    }
    const double now = NowSeconds();
    for (Connection& connection : connections) {
        NoteAcked(connection);
        ReportConnection(connection, now, "open");
        close(connection.fd);
    }
    close(sender.fd);
    Report("DONE sent %lu failed %lu seconds %.1f", sender.sent, sender.failed, now - start);
    return 0;
}
