// A flood of fake camera replies for the test network: for a bounded time it sends datagrams,
// half of them random bytes and half shaped like each vendor's reply with random contents, to
// every fixed port on which a detector hears its replies (and the cameras' own ports), by unicast
// to the target, by broadcast and to the ioimage group. Each datagram comes from a different
// address of a bounded source range, so the flood looks like a network full of cameras; the
// sources are written into the packet headers of one raw socket, as a network full of
// addresses would otherwise need one interface address each.
//
// It reports on stdout, one flushed line each:
//   READY
//   DONE sent <n> failed <n> seconds <s>
//   ERROR <text>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::string;

struct Options {
    std::string device;
    std::string target;
    std::string sources = "198.18.0.0";
    uint32_t sourceCount = 16384;
    int rate = 5000;
    int otherRate = 0;
    int seconds = 60;
    unsigned seed = 1;
};

// The flood's limits, whatever the command line says.
constexpr uint32_t kMaxSources = 131072;
constexpr int kMaxRate = 20000;
constexpr int kMaxSeconds = 600;
constexpr std::size_t kMaxPayload = 1472;
constexpr int kTicksPerSecond = 100;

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

Bytes ProbeMatch(Random& random)
{
    return std::string("<?xml version=\"1.0\"?><s:Envelope "
                       "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                       "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
                       "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><s:Body>"
                       "<d:ProbeMatches><d:ProbeMatch><a:EndpointReference><a:Address>"
                       "urn:uuid:5f5a69c2-e0ae-11e1-8000-") +
           FewMacs(random) + "</a:Address></a:EndpointReference><d:Scopes>onvif://www.onvif.org/name/" +
           random.Word(1, 16) + "</d:Scopes></d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>";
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
// protocols ends in the kernel. IPX is left out: it takes about one random datagram in 1500
// for a camera, a trickle of new cameras that keeps every scan going one more check.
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

uint16_t Checksum(const void* data, std::size_t length, uint32_t sum = 0)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    }
    if (length % 2 != 0) {
        sum += static_cast<uint32_t>(bytes[length - 1] << 8);
    }
    while (sum >> 16 != 0) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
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
    uint16_t check = Checksum(&packet[sizeof(iphdr)], sizeof(udphdr) + payload.size(), sum);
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

double NowSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: quillon-flooder --device IF --target A.B.C.D [--sources A.B.C.D]\n"
                 "  [--source-count N] [--rate PER_SECOND] [--other-rate PER_SECOND]\n"
                 "  [--seconds N] [--seed N]\n");
    return 2;
}

bool ParseOptions(int argc, char** argv, Options* options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--device") {
            options->device = value;
        } else if (option == "--target") {
            options->target = value;
        } else if (option == "--sources") {
            options->sources = value;
        } else if (option == "--source-count") {
            options->sourceCount = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (option == "--rate") {
            options->rate = std::atoi(value.c_str());
        } else if (option == "--other-rate") {
            options->otherRate = std::atoi(value.c_str());
        } else if (option == "--seconds") {
            options->seconds = std::atoi(value.c_str());
        } else if (option == "--seed") {
            options->seed = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && !options->device.empty() && !options->target.empty() &&
           options->sourceCount >= 1 && options->sourceCount <= kMaxSources &&
           options->rate >= 1 && options->otherRate >= 0 &&
           options->rate + options->otherRate <= kMaxRate && options->seconds >= 1 &&
           options->seconds <= kMaxSeconds;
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
    const int fd = OpenRawSocket(options.device);
    if (fd < 0) {
        return 1;
    }
    const uint32_t destinations[] = {target, INADDR_BROADCAST, 0xE0090909u /* 224.9.9.9 */};
    Random random(options.seed);
    Report("READY");

    const double start = NowSeconds();
    const double end = start + options.seconds;
    unsigned long sent = 0;
    unsigned long failed = 0;
    timespec tick{};
    clock_gettime(CLOCK_MONOTONIC, &tick);
    for (;;) {
        const double now = NowSeconds();
        if (now >= end) {
            break;
        }
        // What the rate asks for by now, so a slow tick is made up by the next ones; at most a
        // second's worth at once.
        const int rate = options.rate + options.otherRate;
        const auto due = static_cast<unsigned long>((now - start) * rate);
        for (unsigned long n = 0; sent + failed < due && n < static_cast<unsigned long>(rate);
             ++n) {
            const bool other = random.Below(static_cast<uint32_t>(rate)) <
                               static_cast<uint32_t>(options.otherRate);
            const VendorRow& row = other ? PickRow(kOtherVendors, random) : PickRow(kVendors, random);
            const uint16_t port = row.ports[random.Below(static_cast<uint32_t>(row.ports.size()))];
            const Bytes payload = random.Below(2) == 0
                                      ? row.reply(random)
                                      : random.Raw(random.Below(kMaxPayload + 1));
            const uint32_t destination = destinations[random.Below(3)];
            const Bytes packet =
                Packet(sources + random.Below(options.sourceCount),
                       static_cast<uint16_t>(1024 + random.Below(64512)), destination, port, payload);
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
        tick.tv_nsec += 1000000000L / kTicksPerSecond;
        if (tick.tv_nsec >= 1000000000L) {
            tick.tv_nsec -= 1000000000L;
            ++tick.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &tick, nullptr);
    }
    close(fd);
    Report("DONE sent %lu failed %lu seconds %.1f", sent, failed, NowSeconds() - start);
    return 0;
}
