// A simulated camera for the test network: one program that speaks the discovery protocols of
// several vendors at once. Each vendor is one row of the table below: the port it listens on,
// the probe it expects (compared byte for byte, after the vendor's own decoding) and the reply
// it sends. A vendor that announces itself instead of answering names a multicast group; so
// does one whose probe arrives on a group.
//
// It reports on stdout, one flushed line per event, so a test can follow it from a log file:
//   READY <vendor> ...
//   PROBE <vendor> from <ip>:<port> bytes <n> match
//   PROBE <vendor> from <ip>:<port> bytes <n> mismatch at <offset>
//   REPLY <vendor> to <ip>:<port> bytes <n>
//   ANNOUNCE <vendor> to <group>:<port> bytes <n>
//   ERROR <text>
// A probe that does not match is reported and not answered, as a camera would ignore it.
//
// Adding a vendor: write its probe, decoding (if any) and reply builders and add a row.

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::string;

// What the camera says about itself; every reply is built from these.
struct Camera {
    std::string name = "camsim";
    std::string mac = "00:00:5E:00:53:01";
    std::string model = "model";
    std::string firmware = "1.0";
    std::string oemModel;
    std::string oemBrand;
    std::string ganzAccount = "Walnut_";
    std::string ganzPassword = "Plumb__";
    // The address a Sony camera states in its reply; none when empty.
    std::string address;
    // The address a Samsung reply states as text; by default the first IPv4 address of --device.
    std::string ip;
    std::string upnpLocation = "http://192.0.2.10/description.xml";
    std::string upnpUsn = "uuid:2f402f80-da50-11e1-9b23-00005e005301::upnp:rootdevice";
    // The id the searcher's probe carries, as a number, or "any".
    std::string vivotekId = "0";
};

struct Options {
    Camera camera;
    std::vector<std::string> vendors;
    int answers = 1;
    bool replyByBroadcast = false;
    std::string device;
    int announceIntervalMs = 200;
};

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

// A text field of a fixed-layout reply: written at offset, NUL-terminated by the zero fill.
void Put(Bytes& bytes, std::size_t offset, const std::string& text)
{
    if (offset + text.size() > bytes.size()) {
        bytes.resize(offset + text.size() + 1, '\0');
    }
    bytes.replace(offset, text.size(), text);
}

bool MacBytes(const std::string& text, uint8_t out[6])
{
    unsigned v[6];
    if (std::sscanf(text.c_str(), "%x%*1[:-]%x%*1[:-]%x%*1[:-]%x%*1[:-]%x%*1[:-]%x", &v[0], &v[1],
                    &v[2], &v[3], &v[4], &v[5]) != 6) {
        return false;
    }
    for (int i = 0; i < 6; ++i) {
        out[i] = static_cast<uint8_t>(v[i]);
    }
    return true;
}

// ---- ACTi: an eight-byte search, a 268-byte record in answer.

Bytes ActiProbe(const Camera&)
{
    return "80503736";
}

Bytes ActiReply(const Camera& c)
{
    Bytes reply(268, '\0');
    Put(reply, 12, c.name);
    Put(reply, 36, c.model);
    Put(reply, 92, c.mac);
    Put(reply, 128, c.firmware);
    Put(reply, 176, c.oemModel);
    reply[218] = 1;
    Put(reply, 230, c.oemBrand);
    reply.resize(268);
    return reply;
}

// ---- Arecont: a search on the TFTP port, a reply with the MAC as six bytes.

Bytes ArecontProbe(const Camera&)
{
    return Bytes("Arecont_Vision-AV2000") + '\x01';
}

Bytes ArecontReply(const Camera& c)
{
    Bytes reply(64, '\0');
    reply[1] = 2;
    reply[3] = 1;
    uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
    MacBytes(c.mac, mac);
    for (int i = 0; i < 6; ++i) {
        reply[22 + i] = static_cast<char>(mac[i]);
    }
    const unsigned firmware = static_cast<unsigned>(std::strtoul(c.firmware.c_str(), nullptr, 10));
    const unsigned model = static_cast<unsigned>(std::strtoul(c.model.c_str(), nullptr, 10));
    reply[32] = static_cast<char>(firmware >> 8);
    reply[33] = static_cast<char>(firmware);
    reply[34] = static_cast<char>(model >> 8);
    reply[35] = static_cast<char>(model);
    Put(reply, 37, c.name);
    return reply;
}

// ---- Canon: an HTTP-over-UDP search and answer.

Bytes CanonProbe(const Camera&)
{
    return Bytes("MV-SEARCH * HTTPU\r\nST: VB\r\nOPTION: HOSTNAME") + '\0';
}

Bytes CanonReply(const Camera& c)
{
    return "HTTPU 200 OK\r\nST: VB\r\nSERVER: " + c.model + "/" + c.firmware + "\r\nHOST: " +
           c.name + "\r\n" + '\0';
}

// ---- Ganz: a 596-byte block, scrambled after its first four bytes, both ways.

constexpr std::size_t kGanzLength = 596;

void GanzScramble(Bytes& bytes)
{
    for (std::size_t i = 4; i < bytes.size(); ++i) {
        const unsigned b = static_cast<uint8_t>(bytes[i]);
        bytes[i] = static_cast<char>(~((b << 4) | (b >> 4)) & 0xff);
    }
}

Bytes GanzProbe(const Camera& c)
{
    Bytes request(kGanzLength, '\0');
    request[0] = 1;
    Put(request, 4, c.ganzAccount.substr(0, 7));
    Put(request, 12, c.ganzPassword.substr(0, 7));
    Put(request, 84, "get_status");
    request.resize(kGanzLength);
    return request;
}

Bytes GanzReply(const Camera& c)
{
    std::vector<std::string> tokens;
    for (int i = 0; i < 19; ++i) {
        tokens.push_back("f" + std::to_string(i));
    }
    tokens[2] = c.model;
    tokens[6] = c.name;
    tokens[16] = c.mac;
    tokens[18] = c.firmware;
    std::string status;
    for (const auto& token : tokens) {
        status += token + "  ";
    }
    Bytes reply(kGanzLength, '\0');
    reply[0] = 2;
    Put(reply, 84, status.substr(0, kGanzLength - 85));
    reply.resize(kGanzLength);
    GanzScramble(reply);
    return reply;
}

// ---- ioimage: no probe; the unit announces itself to a group.

Bytes IoimageAnnouncement(const Camera& c)
{
    return "ioimage_unit_publish_msg name=" + c.name + '\0';
}

// ---- Sony: a framed enquiry, a frame of key:value fields in answer.

Bytes SonyProbe(const Camera&)
{
    return Bytes("\x02" "ENQ:allinfo" "\xff" "\x03");
}

Bytes SonyReply(const Camera& c)
{
    // NAME is one of the keys a detector has to skip.
    Bytes reply = "\x02" "NAME:" + c.name + "\xff" "MAC:" + c.mac + "\xff" "MODEL:" + c.model +
                  "\xff" "SOFTVERSION:" + c.firmware + "\xff";
    if (!c.address.empty()) {
        reply += "IPADR:" + c.address + "\xff";
    }
    return reply + "\x03";
}

// ---- StarDot: one NUL byte, a line of text in answer.

Bytes StarDotProbe(const Camera&)
{
    return Bytes(1, '\0');
}

Bytes StarDotReply(const Camera& c)
{
    return "StarDot/" + c.name + " Version " + c.firmware + " id=" + c.mac + " subtype=" +
           c.model + "\r\n";
}

// ---- ONVIF: a WS-Discovery probe multicast to the group; the ProbeMatches answer goes to the
// sender and names the probe's message id, which decoding takes out of the probe.

const char kOnvifIdPlaceholder[] = "00000000-0000-0000-0000-000000000000";
const char kOnvifIdStart[] = "<wsa:MessageID xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/"
                             "addressing\">urn:uuid:";
// The message id of the last probe decoded; the answer relates to it.
std::string g_wsdMessageId;

Bytes OnvifProbe(const Camera&)
{
    return std::string("<?xml version=\"1.1\" encoding=\"utf-8\"?>"
                       "<Envelope xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" "
                       "xmlns=\"http://www.w3.org/2003/05/soap-envelope\"><Header>") +
           kOnvifIdStart + kOnvifIdPlaceholder +
           "</wsa:MessageID><wsa:To xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/"
           "addressing\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To><wsa:Action "
           "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\">http://"
           "schemas.xmlsoap.org/ws/2005/04/discovery/Probe</wsa:Action></Header><Body><Probe "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><Types>dn:"
           "NetworkVideoTransmitter</Types><Scopes /></Probe></Body></Envelope>";
}

// A message id that is not 36 lower-case hex digits in groups of 8-4-4-4-12 stays in place,
// so the probe mismatches there.
void OnvifDecode(Bytes& probe)
{
    const std::size_t start = probe.find(kOnvifIdStart);
    if (start == std::string::npos) {
        return;
    }
    const std::size_t at = start + sizeof kOnvifIdStart - 1;
    const std::string id = probe.substr(at, sizeof kOnvifIdPlaceholder - 1);
    if (id.size() != sizeof kOnvifIdPlaceholder - 1) {
        return;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f');
        if (hyphen ? id[i] != '-' : !hex) {
            return;
        }
    }
    g_wsdMessageId = id;
    probe.replace(at, id.size(), kOnvifIdPlaceholder);
}

// Scope values are URI segments.
std::string PercentEncoded(const std::string& text)
{
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

// A time-based UUID whose node is the MAC.
std::string EndpointUuid(const Camera& c)
{
    std::string node;
    for (const char ch : c.mac) {
        if (std::isxdigit(static_cast<unsigned char>(ch))) {
            node.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
        }
    }
    return "5f5a69c2-e0ae-11e1-8000-" + node;
}

Bytes ProbeMatches(const Camera& c, const std::string& types, const std::string& scopes)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
           "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
           "xmlns:wprt=\"http://schemas.microsoft.com/windows/2006/08/wdp/print\" "
           "xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\">"
           "<SOAP-ENV:Header><wsa:MessageID>urn:uuid:" + EndpointUuid(c) +
           "</wsa:MessageID><wsa:RelatesTo>urn:uuid:" + g_wsdMessageId +
           "</wsa:RelatesTo><wsa:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/"
           "anonymous</wsa:To><wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/"
           "ProbeMatches</wsa:Action></SOAP-ENV:Header><SOAP-ENV:Body><d:ProbeMatches>"
           "<d:ProbeMatch><wsa:EndpointReference><wsa:Address>urn:uuid:" + EndpointUuid(c) +
           "</wsa:Address></wsa:EndpointReference><d:Types>" + types + "</d:Types><d:Scopes>" +
           scopes + "</d:Scopes><d:XAddrs>http://camera/onvif/device_service</d:XAddrs>"
           "<d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch></d:ProbeMatches>"
           "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

Bytes OnvifReply(const Camera& c)
{
    return ProbeMatches(c, "dn:NetworkVideoTransmitter tds:Device",
                        "onvif://www.onvif.org/type/video_encoder "
                        "onvif://www.onvif.org/Profile/Streaming "
                        "onvif://www.onvif.org/name/" + PercentEncoded(c.name) +
                            " onvif://www.onvif.org/hardware/" + PercentEncoded(c.model) +
                            " onvif://www.onvif.org/location/country/nowhere");
}

// ---- A WS-Discovery printer that answers every probe, whatever types it asks for.

Bytes WsdPrinterReply(const Camera& c)
{
    return ProbeMatches(c, "wprt:PrintDeviceType wsdp:Device",
                        "http://schemas.xmlsoap.org/ws/2006/02/devprof");
}

// ---- A WS-Discovery answer with a document type whose nested entities make its name scope
// 7.5 MB, just below where Expat's own amplification guard begins, as anyone who heard the
// probe may send one.

Bytes OnvifEntitiesReply(const Camera& c)
{
    std::string subset = "<!DOCTYPE SOAP-ENV:Envelope [<!ENTITY n0 \"" + std::string(75, 'n') +
                         "\">";
    for (int level = 1; level <= 5; ++level) {
        subset += "<!ENTITY n" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) {
            subset += "&n" + std::to_string(level - 1) + ";";
        }
        subset += "\">";
    }
    subset += "]>";
    Bytes reply = ProbeMatches(c, "dn:NetworkVideoTransmitter",
                               "onvif://www.onvif.org/name/&n5; onvif://www.onvif.org/hardware/" +
                                   PercentEncoded(c.model));
    reply.insert(reply.find("?>") + 2, subset);
    return reply;
}

// ---- A message id in a probe is random: it is checked against its pattern, then stands as
// this placeholder for the byte-for-byte comparison. One that does not fit stays, and the
// comparison reports the offset where it differs.

constexpr char kIdPlaceholder = 'x';

// Lower-case hex digits, with hyphens where pattern has '-'.
void MaskId(Bytes& bytes, std::size_t offset, const char* pattern)
{
    const std::size_t length = std::strlen(pattern);
    if (bytes.size() < offset + length) {
        return;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const char c = bytes[offset + i];
        const bool fits = pattern[i] == '-' ? c == '-'
                                            : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!fits) {
            return;
        }
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (pattern[i] != '-') {
            bytes[offset + i] = kIdPlaceholder;
        }
    }
}

Bytes IdPlaceholder(const char* pattern)
{
    Bytes id(pattern);
    for (auto& c : id) {
        if (c != '-') {
            c = kIdPlaceholder;
        }
    }
    return id;
}

// ---- Hikvision: an XML inquiry carrying a GUID, multicast; an XML self-description back.

constexpr char kGuidPattern[] = "........-....-....-....-............";
constexpr std::size_t kHikvisionGuidOffset = 51;

Bytes HikvisionProbe(const Camera&)
{
    return "<?xml version=\"1.1\" encoding=\"utf-8\"?><Probe><Uuid>" + IdPlaceholder(kGuidPattern) +
           "</Uuid><Types>inquiry</Types></Probe>";
}

void HikvisionDecode(Bytes& bytes)
{
    MaskId(bytes, kHikvisionGuidOffset, kGuidPattern);
}

Bytes HikvisionReply(const Camera& c)
{
    Bytes reply = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ProbeMatch>"
                  "<Types>inquiry</Types><DeviceType>139</DeviceType>"
                  "<DeviceDescription>" + c.name + "</DeviceDescription>"
                  "<MAC>" + c.mac + "</MAC><IPv4Address>" + c.ip + "</IPv4Address>"
                  "<SoftwareVersion>" + c.firmware + "</SoftwareVersion>";
    if (!c.oemBrand.empty()) {
        reply += "<OEMInfo>" + c.oemBrand + "</OEMInfo>";
    }
    return reply + "</ProbeMatch>";
}

// ---- Samsung: a 262-byte request carrying the start of a GUID; a record of the same size.

constexpr std::size_t kSamsungLength = 262;
constexpr char kSamsungIdPattern[] = "........-....-....";

Bytes SamsungProbe(const Camera&)
{
    Bytes request(kSamsungLength, '\0');
    request[0] = 0x01;
    Put(request, 1, IdPlaceholder(kSamsungIdPattern));
    return request;
}

void SamsungDecode(Bytes& bytes)
{
    MaskId(bytes, 1, kSamsungIdPattern);
}

Bytes SamsungReply(const Camera& c)
{
    Bytes reply(kSamsungLength, '\0');
    reply[0] = 0x0B;
    Put(reply, 19, c.mac.substr(0, 18));
    Put(reply, 37, c.ip.substr(0, 71));
    Put(reply, 109, c.model.substr(0, 10));
    reply.resize(kSamsungLength);
    return reply;
}

// ---- UPnP: an SSDP search by broadcast; the answer names the description's URL.

Bytes UpnpProbe(const Camera&)
{
    return Bytes("M-SEARCH * HTTP/1.1\r\nST: upnp:rootdevice\r\nMX: 5\r\n"
                 "MAN: \"ssdp:discover\"\r\nHOST: 239.255.255.250:1900\r\n\r\n") +
           '\0';
}

Bytes UpnpReply(const Camera& c)
{
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: " +
           c.upnpLocation + "\r\nSERVER: Linux/4.9 UPnP/1.0 camsim/1.0\r\n"
                            "ST: upnp:rootdevice\r\nUSN: " +
           c.upnpUsn + "\r\n\r\n";
}

// ---- IPX: an 84-byte search and a 4-byte packet after it; an 88-byte record in answer.
// --model is the product code and --oem-brand the OEM byte, both as numbers.

Bytes IpxProbe(const Camera&)
{
    Bytes probe(84, '\0');
    probe[0] = '\x55';
    probe[1] = '\xAA';
    probe[8] = '\x11';
    probe[9] = '\x01';
    return probe;
}

Bytes IpxExPacket(const Camera&)
{
    return Bytes("\x55\xAA\0\0", 4);
}

Bytes IpxReply(const Camera& c)
{
    Bytes reply(88, '\0');
    reply[0] = '\x55';
    reply[1] = '\xAA';
    const unsigned long code = std::strtoul(c.model.c_str(), nullptr, 0);
    for (int i = 0; i < 4; ++i) {
        reply[2 + i] = static_cast<char>(code >> (8 * i));
    }
    uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
    MacBytes(c.mac, mac);
    for (int i = 0; i < 6; ++i) {
        reply[6 + i] = static_cast<char>(mac[i]);
    }
    reply[19] = static_cast<char>(std::strtoul(c.oemBrand.c_str(), nullptr, 0));
    Put(reply, 48, c.name.substr(0, 12));
    reply.resize(88);
    return reply;
}

// ---- IQeye: an eight-byte search; the MAC and typed records in answer. The address record
// names --oem-model as the address the camera will take, which counts only for a camera that
// answers from 0.0.0.0.

Bytes IqeyeProbe(const Camera&)
{
    return Bytes("\x01\x01\0\0\0\xFF\0\0", 8);
}

void IqeyeRecord(Bytes& reply, uint8_t type, const Bytes& value)
{
    reply.push_back(static_cast<char>(type));
    reply.append(2, '\0');
    reply.push_back(static_cast<char>(value.size()));
    reply += value;
}

Bytes IqeyeReply(const Camera& c)
{
    Bytes reply(28, '\0');
    uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
    MacBytes(c.mac, mac);
    for (int i = 0; i < 6; ++i) {
        reply[6 + i] = static_cast<char>(mac[i]);
    }
    in_addr address{};
    if (inet_pton(AF_INET, c.oemModel.c_str(), &address) == 1) {
        IqeyeRecord(reply, 1, Bytes(reinterpret_cast<const char*>(&address), 4));
    }
    // The texts carry their terminator: the next record's type byte follows them.
    IqeyeRecord(reply, 4, c.name + '\0');
    IqeyeRecord(reply, 2, "skipped");
    IqeyeRecord(reply, 7, c.model + '\0');
    IqeyeRecord(reply, 10, c.firmware + '\0');
    if (reply.size() < 68) {
        reply.resize(68, '\0');
    }
    return reply;
}

// ---- Panasonic: a 47-byte search to port 10670; the MAC and typed records in answer.

Bytes PanasonicProbe(const Camera&)
{
    const unsigned char probe[] = {
        0x00, 0x01, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0x20, 0xD2,
        0x28, 0x11, 0xC0, 0xA8, 0x01, 0x01, 0x00, 0x01, 0x20, 0x11, 0x1E, 0x19, 0x13, 0x00, 0x00,
        0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,
        0x05, 0xA4};
    return Bytes(reinterpret_cast<const char*>(probe), sizeof probe);
}

void PanasonicRecord(Bytes& reply, uint16_t type, const Bytes& value)
{
    reply.push_back(static_cast<char>(type >> 8));
    reply.push_back(static_cast<char>(type));
    reply.push_back(static_cast<char>(value.size() >> 8));
    reply.push_back(static_cast<char>(value.size()));
    reply += value;
}

Bytes PanasonicReply(const Camera& c)
{
    Bytes reply(48, '\0');
    reply[1] = 2;
    uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
    MacBytes(c.mac, mac);
    for (int i = 0; i < 6; ++i) {
        reply[6 + i] = static_cast<char>(mac[i]);
    }
    PanasonicRecord(reply, 0x00A0, c.name + '\0');
    PanasonicRecord(reply, 0x00A8, c.model + '\0');
    PanasonicRecord(reply, 0x00A9, c.firmware + '\0');
    reply[2] = static_cast<char>(reply.size() >> 8);
    reply[3] = static_cast<char>(reply.size());
    return reply;
}

// ---- Sanyo: a 512-byte request; a 512-byte block with the MAC and three texts in answer.
// The camera is accepted only with a MAC that begins 08:00:7B.

Bytes SanyoProbe(const Camera&)
{
    Bytes request(512, '\0');
    request.replace(0, 8, "\x40\x31\xFF\xFF\xFF\xFF\xFF\xFF");
    request[9] = 1;
    request[11] = 2;
    request[13] = 1;
    request[15] = 1;
    request[33] = 1;
    return request;
}

void PutBigEndian16(Bytes& bytes, std::size_t offset, std::size_t value)
{
    bytes[offset] = static_cast<char>(value >> 8);
    bytes[offset + 1] = static_cast<char>(value);
}

Bytes SanyoReply(const Camera& c)
{
    Bytes reply(512, '\0');
    reply[0] = '\x40';
    reply[1] = '\x32';
    uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
    MacBytes(c.mac, mac);
    for (int i = 0; i < 6; ++i) {
        reply[2 + i] = static_cast<char>(mac[i]);
    }
    PutBigEndian16(reply, 10, 2);
    PutBigEndian16(reply, 46, 0xC9);
    // Each text runs up to the next length, whose first byte ends it.
    std::size_t at = 53;
    std::size_t total = 13;
    for (const std::string* text : {&c.firmware, &c.name, &c.model}) {
        PutBigEndian16(reply, at, text->size());
        reply.replace(at + 2, text->size(), *text);
        at += 2 + text->size();
        total += text->size();
    }
    PutBigEndian16(reply, 44, total);
    reply.resize(512);
    return reply;
}

// ---- Vivotek: a search carrying the searcher's id (--vivotek-id), echoed by the answer with
// typed records. With --vivotek-id any, any id is taken and echoed, for a searcher whose id
// the caller cannot know.

// The id of the last search received.
Bytes lastVivotekId;

// Notes the id and leaves the search as it came.
void VivotekNoteId(Bytes& probe)
{
    if (probe.size() == 5 && probe[0] == '\x01') {
        lastVivotekId = probe.substr(1);
    }
}

Bytes VivotekId(const Camera& c)
{
    if (c.vivotekId == "any") {
        return lastVivotekId;
    }
    const unsigned long id = std::strtoul(c.vivotekId.c_str(), nullptr, 0);
    Bytes bytes;
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<char>(id >> (8 * i)));
    }
    return bytes;
}

Bytes VivotekProbe(const Camera& c)
{
    return '\x01' + VivotekId(c);
}

void VivotekRecord(Bytes& reply, uint8_t type, const Bytes& value)
{
    reply.push_back(static_cast<char>(type));
    reply.push_back(static_cast<char>(value.size()));
    reply += value;
}

Bytes VivotekReply(const Camera& c)
{
    Bytes reply = '\x02' + VivotekId(c);
    VivotekRecord(reply, 1, c.firmware);
    // Two bytes, whatever the second says.
    reply += "\x04\x7F";
    uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
    MacBytes(c.mac, mac);
    VivotekRecord(reply, 2, Bytes(reinterpret_cast<const char*>(mac), 6));
    VivotekRecord(reply, 9, c.model);
    VivotekRecord(reply, 7, c.name);
    return reply;
}

struct VendorRow {
    const char* vendor;
    // 0 for a vendor that only announces.
    uint16_t port;
    Bytes (*probe)(const Camera&);
    // Turns a received probe into the form probe() gives; null when it arrives as it is.
    void (*decode)(Bytes&);
    Bytes (*reply)(const Camera&);
    const char* announceGroup;
    uint16_t announcePort;
    Bytes (*announcement)(const Camera&);
};

const VendorRow kVendors[] = {
    {"acti", 6005, ActiProbe, nullptr, ActiReply, nullptr, 0, nullptr},
    {"arecont", 69, ArecontProbe, nullptr, ArecontReply, nullptr, 0, nullptr},
    {"canon", 52220, CanonProbe, nullptr, CanonReply, nullptr, 0, nullptr},
    {"ganz", 58001, GanzProbe, GanzScramble, GanzReply, nullptr, 0, nullptr},
    {"ioimage", 0, nullptr, nullptr, nullptr, "224.9.9.9", 9766, IoimageAnnouncement},
    {"sony", 2380, SonyProbe, nullptr, SonyReply, nullptr, 0, nullptr},
    {"stardot", 7364, StarDotProbe, nullptr, StarDotReply, nullptr, 0, nullptr},
    // A listening vendor's group is the one it joins to hear the probe.
    {"onvif", 3702, OnvifProbe, OnvifDecode, OnvifReply, "239.255.255.250", 0, nullptr},
    {"wsd-printer", 3702, OnvifProbe, OnvifDecode, WsdPrinterReply, "239.255.255.250", 0, nullptr},
    {"onvif-entities", 3702, OnvifProbe, OnvifDecode, OnvifEntitiesReply, "239.255.255.250", 0,
     nullptr},
    {"hikvision", 37020, HikvisionProbe, HikvisionDecode, HikvisionReply, "239.255.255.250", 0,
     nullptr},
    {"samsung", 7701, SamsungProbe, SamsungDecode, SamsungReply, nullptr, 0, nullptr},
    {"upnp", 1900, UpnpProbe, nullptr, UpnpReply, nullptr, 0, nullptr},
    {"ipx", 8992, IpxProbe, nullptr, IpxReply, nullptr, 0, nullptr},
    {"iqeye", 43283, IqeyeProbe, nullptr, IqeyeReply, nullptr, 0, nullptr},
    {"panasonic", 10670, PanasonicProbe, nullptr, PanasonicReply, nullptr, 0, nullptr},
    {"sanyo", 10000, SanyoProbe, nullptr, SanyoReply, nullptr, 0, nullptr},
    {"vivotek", 10000, VivotekProbe, VivotekNoteId, VivotekReply, nullptr, 0, nullptr},
};

// Packets that a vendor's search sends after its probe: confirmed byte for byte like the
// probe and reported the same way, but not answered.
struct FollowUpRow {
    const char* vendor;
    Bytes (*packet)(const Camera&);
};

const FollowUpRow kFollowUps[] = {
    {"ipx", IpxExPacket},
};

long FirstDifference(const Bytes& a, const Bytes& b);

bool IsFollowUp(const Options& options, const VendorRow& row, const Bytes& received)
{
    for (const auto& followUp : kFollowUps) {
        if (std::strcmp(followUp.vendor, row.vendor) == 0 &&
            FirstDifference(received, followUp.packet(options.camera)) < 0) {
            return true;
        }
    }
    return false;
}

const VendorRow* FindRow(const std::string& vendor)
{
    for (const auto& row : kVendors) {
        if (vendor == row.vendor) {
            return &row;
        }
    }
    return nullptr;
}

std::string AddressText(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

int OpenSocket(uint16_t port, const std::string& device)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return -1;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (!device.empty()) {
        // Broadcasts and announcements must leave through the camera's own link even where
        // its address has no route.
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                   static_cast<socklen_t>(device.size() + 1));
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        Report("ERROR bind to port %u: %s", port, std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// The offset of the first difference, or -1 when equal.
long FirstDifference(const Bytes& a, const Bytes& b)
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return static_cast<long>(i);
        }
    }
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

struct Listener {
    uint16_t port;
    int fd;
    std::vector<const VendorRow*> rows;
};

void Answer(const Options& options, const Listener& listener, const VendorRow& row,
            const sockaddr_in& from)
{
    sockaddr_in to = from;
    if (options.replyByBroadcast) {
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    }
    const Bytes reply = row.reply(options.camera);
    for (int i = 0; i < options.answers; ++i) {
        if (sendto(listener.fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to) < 0) {
            Report("ERROR reply %s to %s: %s", row.vendor, AddressText(to).c_str(),
                   std::strerror(errno));
            continue;
        }
        Report("REPLY %s to %s bytes %zu", row.vendor, AddressText(to).c_str(), reply.size());
    }
}

// A broadcast the simulator sent itself comes back to its own listening socket.
bool IsOwnAddress(const in_addr& address)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    bool own = false;
    for (const ifaddrs* entry = list; entry != nullptr && !own; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            own = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr ==
                  address.s_addr;
        }
    }
    freeifaddrs(list);
    return own;
}

void HandleDatagram(const Options& options, const Listener& listener)
{
    char buffer[65536];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(listener.fd, buffer, sizeof buffer, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0 || IsOwnAddress(from.sin_addr)) {
        return;
    }
    const Bytes received(buffer, static_cast<std::size_t>(n));
    long difference = 0;
    for (const VendorRow* row : listener.rows) {
        Bytes probe = received;
        if (row->decode != nullptr) {
            row->decode(probe);
        }
        difference = FirstDifference(probe, row->probe(options.camera));
        if (difference < 0) {
            Report("PROBE %s from %s bytes %zd match", row->vendor, AddressText(from).c_str(), n);
            Answer(options, listener, *row, from);
            return;
        }
    }
    for (const VendorRow* row : listener.rows) {
        if (IsFollowUp(options, *row, received)) {
            Report("PROBE %s from %s bytes %zd match", row->vendor, AddressText(from).c_str(), n);
            return;
        }
    }
    Report("PROBE %s from %s bytes %zd mismatch at %ld", listener.rows.front()->vendor,
           AddressText(from).c_str(), n, difference);
}

void Announce(const Options& options, int fd, const VendorRow& row)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(row.announcePort);
    inet_pton(AF_INET, row.announceGroup, &to.sin_addr);
    const Bytes message = row.announcement(options.camera);
    for (int i = 0; i < options.answers; ++i) {
        if (sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to) < 0) {
            Report("ERROR announce %s: %s", row.vendor, std::strerror(errno));
            continue;
        }
        Report("ANNOUNCE %s to %s bytes %zu", row.vendor, AddressText(to).c_str(), message.size());
    }
}

std::string DeviceAddress(const std::string& device)
{
    ifaddrs* list = nullptr;
    if (device.empty() || getifaddrs(&list) != 0) {
        return std::string();
    }
    std::string text;
    for (const ifaddrs* entry = list; entry != nullptr && text.empty(); entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
            device == entry->ifa_name) {
            char buffer[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr,
                      buffer, sizeof buffer);
            text = buffer;
        }
    }
    freeifaddrs(list);
    return text;
}

int AnnouncingSocket(const std::string& device)
{
    const int fd = OpenSocket(0, device);
    if (fd >= 0 && !device.empty()) {
        ip_mreqn request{};
        request.imr_ifindex = static_cast<int>(if_nametoindex(device.c_str()));
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request);
    }
    return fd;
}

bool JoinGroup(int fd, const char* group, const std::string& device)
{
    ip_mreqn request{};
    inet_pton(AF_INET, group, &request.imr_multiaddr);
    request.imr_ifindex = device.empty() ? 0 : static_cast<int>(if_nametoindex(device.c_str()));
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
        Report("ERROR join %s: %s", group, std::strerror(errno));
        return false;
    }
    return true;
}

long NowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: quillon-camsim --vendor NAME [--vendor NAME ...] [--name T] [--mac T]\n"
                 "  [--model T] [--firmware T] [--oem-model T] [--oem-brand T] [--ip T]\n"
                 "  [--ganz-account T] [--ganz-password T] [--address T] [--vivotek-id N]\n"
                 "  [--answers N]\n"
                 "  [--reply-to sender|broadcast] [--device IF] [--announce-interval MS]\n"
                 "  [--location URL] [--usn T]\n"
                 "vendors:");
    for (const auto& row : kVendors) {
        std::fprintf(stderr, " %s", row.vendor);
    }
    std::fprintf(stderr, "\n");
    return 2;
}

bool ParseOptions(int argc, char** argv, Options* options)
{
    const std::map<std::string, std::string*> texts = {
        {"--name", &options->camera.name},
        {"--mac", &options->camera.mac},
        {"--model", &options->camera.model},
        {"--firmware", &options->camera.firmware},
        {"--oem-model", &options->camera.oemModel},
        {"--oem-brand", &options->camera.oemBrand},
        {"--ganz-account", &options->camera.ganzAccount},
        {"--ganz-password", &options->camera.ganzPassword},
        {"--address", &options->camera.address},
        {"--vivotek-id", &options->camera.vivotekId},
        {"--device", &options->device},
        {"--ip", &options->camera.ip},
        {"--location", &options->camera.upnpLocation},
        {"--usn", &options->camera.upnpUsn},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const std::string value = argv[++i];
        const auto text = texts.find(option);
        if (text != texts.end()) {
            *text->second = value;
        } else if (option == "--vendor") {
            if (FindRow(value) == nullptr) {
                return false;
            }
            options->vendors.push_back(value);
        } else if (option == "--answers") {
            options->answers = std::atoi(value.c_str());
        } else if (option == "--reply-to") {
            if (value != "sender" && value != "broadcast") {
                return false;
            }
            options->replyByBroadcast = value == "broadcast";
        } else if (option == "--announce-interval") {
            options->announceIntervalMs = std::atoi(value.c_str());
        } else {
            return false;
        }
    }
    return !options->vendors.empty() && options->answers >= 1 &&
           options->announceIntervalMs >= 1;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        return Usage();
    }
    if (options.camera.ip.empty()) {
        options.camera.ip = DeviceAddress(options.device);
    }
    // Vendors that share a port share its socket; a datagram is offered to each of them.
    std::vector<Listener> listeners;
    std::vector<const VendorRow*> announcers;
    for (const auto& vendor : options.vendors) {
        const VendorRow* row = FindRow(vendor);
        if (row->port == 0) {
            announcers.push_back(row);
            continue;
        }
        bool shared = false;
        for (auto& listener : listeners) {
            if (listener.port == row->port) {
                listener.rows.push_back(row);
                shared = true;
            }
        }
        if (!shared) {
            const int fd = OpenSocket(row->port, options.device);
            if (fd < 0) {
                return 1;
            }
            listeners.push_back({row->port, fd, {row}});
            if (row->announceGroup != nullptr &&
                !JoinGroup(fd, row->announceGroup, options.device)) {
                return 1;
            }
        }
    }
    const int announceFd = announcers.empty() ? -1 : AnnouncingSocket(options.device);
    if (!announcers.empty() && announceFd < 0) {
        return 1;
    }
    std::string ready = "READY";
    for (const auto& vendor : options.vendors) {
        ready += " " + vendor;
    }
    Report("%s", ready.c_str());

    long nextAnnouncement = NowMs();
    for (;;) {
        if (announceFd >= 0 && NowMs() >= nextAnnouncement) {
            for (const VendorRow* row : announcers) {
                Announce(options, announceFd, *row);
            }
            nextAnnouncement = NowMs() + options.announceIntervalMs;
        }
        std::vector<pollfd> fds;
        for (const auto& listener : listeners) {
            fds.push_back({listener.fd, POLLIN, 0});
        }
        const int timeout = announceFd >= 0 ? options.announceIntervalMs : 1000;
        if (poll(fds.data(), fds.size(), timeout) <= 0) {
            continue;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents & POLLIN) {
                HandleDatagram(options, listeners[i]);
            }
        }
    }
}
