#include "detection/vendors/detect_upnp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "detection/mac_from_uuid.h"
#include "plugin/clock.h"
#include "plugin/host_messages.h"
#include "util/fdset.h"

namespace {

constexpr uint16_t kSsdpPort = 1900;
constexpr uint16_t kLocalPort = 61449;
constexpr std::size_t kReceiveBuffer = 65535;
constexpr long kHttpPort = 80;

// Sent with its terminating NUL: 102 bytes. It goes to the broadcast address rather than to
// the group named in HOST, so that it leaves through the adapter's own link only.
constexpr char kSearchRequest[] =
    "M-SEARCH * HTTP/1.1\r\n"
    "ST: upnp:rootdevice\r\n"
    "MX: 5\r\n"
    "MAN: \"ssdp:discover\"\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "\r\n";
static_assert(sizeof kSearchRequest == 102, "the search request is 102 bytes with its NUL");

// Matched in lower-cased lines.
constexpr char kUsnWord[] = "usn:";
constexpr char kLocationWord[] = "location:";
constexpr char kUuidMarker[] = "uuid:";
// Devices of this form put a fixed word between the marker and their id.
constexpr char kBasicDeviceMarker[] = "uuid:upnp-basicdevice-";
constexpr char kRootDeviceMarker[] = "::upnp:rootdevice";
constexpr char kHttpPrefix[] = "http://";

constexpr std::size_t Length(const char* text)
{
    return std::char_traits<char>::length(text);
}

std::string Lower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// Camera text in a log line, with whatever could forge or garble the host's log made visible.
// A log line gets at most this much of a text from an answer: a host name or an id may fill
// a whole datagram.
constexpr std::size_t kLoggedTextBytes = 128;

std::string Printable(const std::string& text)
{
    std::string result = text.substr(0, kLoggedTextBytes);
    for (char& c : result) {
        if (IsNonPrintable(static_cast<unsigned char>(c))) {
            c = '?';
        }
    }
    return result;
}

std::string AddressText(const quillon::ipaddress& address)
{
    return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
           std::to_string(address[2]) + "." + std::to_string(address[3]);
}

// The lines of the datagram that carry either header, as received; LF ends a line and a CR
// before it is not part of it.
std::vector<std::string> HeaderLines(const std::string& datagram)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Bounded by the datagram: every round moves past one LF or ends.
    while (start <= datagram.size()) {
        std::size_t end = datagram.find('\n', start);
        const std::size_t next = end == std::string::npos ? datagram.size() + 1 : end + 1;
        if (end == std::string::npos) {
            end = datagram.size();
        }
        std::string line = datagram.substr(start, end - start);
        if (end < datagram.size() && !line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::string lower = Lower(line);
        if (Contains(lower, kUsnWord) || Contains(lower, kLocationWord)) {
            lines.push_back(line);
        }
        start = next;
    }
    return lines;
}

std::string UuidOf(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        const std::string lower = Lower(line);
        const std::size_t marker = lower.find(kUuidMarker);
        if (marker == std::string::npos) {
            continue;
        }
        const std::size_t basic = lower.find(kBasicDeviceMarker);
        const std::size_t start = basic != std::string::npos ? basic + Length(kBasicDeviceMarker)
                                                             : marker + Length(kUuidMarker);
        // Looked for after the id only: a marker before it would end the id before it began.
        const std::size_t end = lower.find(kRootDeviceMarker, start);
        const std::size_t length = end == std::string::npos ? std::string::npos : end - start;
        return line.substr(start, std::min(length, DetectUPnP::kMaxUuid));
    }
    return std::string();
}

// The decimal number at the start of text, blanks and a sign allowed; 0 when there is none.
// strtol saturates, so a port of any length stays outside 1 to 65535 instead of wrapping.
long PortValue(const std::string& text)
{
    return std::strtol(text.c_str(), nullptr, 10);
}

// 0.0.0.0/8 and 127.0.0.0/8 reach the server itself; 224.0.0.0/3 is multicast, reserved and
// the limited broadcast. None of them is where a camera keeps its description.
bool IsCameraAddress(const quillon::ipaddress& address)
{
    return address[0] != 0 && address[0] != 127 && address[0] < 224;
}

quillon::ipaddress SubnetBroadcast(const AdapterInfo& adapter)
{
    quillon::ipaddress broadcast;
    for (int i = 0; i < 4; ++i) {
        broadcast[i] = static_cast<uint8_t>(adapter.ipAddress[i] | ~adapter.netmask[i]);
    }
    return broadcast;
}

bool NamesAdapter(const AdapterTable& table, const quillon::ipaddress& address)
{
    for (const auto& entry : table) {
        if (entry.second.ipAddress == address || SubnetBroadcast(entry.second) == address) {
            return true;
        }
    }
    return false;
}

bool HoldsControlCharacter(const std::string& text)
{
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

}  // namespace

DetectUPnP::DetectUPnP(ktCamDetect::PortEvents& owner)
    : UDPCameraDetection(owner), manufacturerTable(MakeManufacturerTable())
{
}

DetectUPnP::~DetectUPnP()
{
    CloseFetches();
}

const char* DetectUPnP::Name() const
{
    return "UPnP";
}

bool DetectUPnP::SendProbe()
{
    ResetRefusals();
    answerOnlyDevices_ = 0;
    return SendDetectionPacket(kSearchRequest, sizeof kSearchRequest, kSsdpPort, kLocalPort,
                               quillon::ipaddress(255, 255, 255, 255));
}

int DetectUPnP::PrepareSelect(fd_set* read, fd_set* write, fd_set* except)
{
    int highest = UDPCameraDetection::PrepareSelect(read, write, except);
    for (const auto& fetch : fetches) {
        if (fetch->stream == nullptr) {
            continue;
        }
        const int fd = fetch->stream->Handle();
        if (fetch->requestPending != 0) {
            highest = quillon::AddToFdSet(fd, write, highest);
            highest = quillon::AddToFdSet(fd, except, highest);
        } else {
            highest = quillon::AddToFdSet(fd, read, highest);
        }
    }
    return highest;
}

int DetectUPnP::ProcessReadable(fd_set* read, fd_set* write, fd_set* except)
{
    std::vector<char> buffer;
    for (const auto& fetch : fetches) {
        if (fetch->stream != nullptr) {
            ServiceFetch(*fetch, read, write, except, buffer);
        }
    }
    StartWaitingFetches();
    return ReadSockets(read, buffer);
}

const char* DetectUPnP::NameFor(const std::string& key)
{
    if (key.empty()) {
        return Name();
    }
    for (const auto& fetch : fetches) {
        if (fetch->uuid == key) {
            return fetch->pluginName.empty() ? Name() : fetch->pluginName.c_str();
        }
    }
    return Name();
}

void DetectUPnP::FinishScan()
{
    // A description that did not arrive in time must not lose its camera: the answer alone
    // still reports it. The list itself stays, for the names of the scan's last document.
    std::size_t unfinished = 0;
    for (const auto& fetch : fetches) {
        if (fetch->stream != nullptr || fetch->waiting) {
            GiveUp(*fetch);
            ++unfinished;
        }
    }
    if (unfinished > 0) {
        LogLine(LogUnexpected,
                "%s: %zu device descriptions not fetched before the scan ended; those devices "
                "are reported from their answers",
                Name(), unfinished);
    }
    if (refusedAnswers_ > 0) {
        LogLine(LogUnexpected,
                "%s: %u answers refused in this scan; the first of each kind was logged", Name(),
                refusedAnswers_);
        refusedAnswers_ = 0;
    }
    if (failedFetches_ > 0) {
        LogLine(LogUnexpected,
                "%s: %u description fetches failed in this scan; the first of each kind was "
                "logged",
                Name(), failedFetches_);
        failedFetches_ = 0;
    }
}

void DetectUPnP::Stop()
{
    FinishScan();
    CloseFetches();
    answerOnlyDevices_ = 0;
    ResetRefusals();
    UDPCameraDetection::Stop();
}

void DetectUPnP::CloseFetches()
{
    fetches.clear();
}

std::size_t DetectUPnP::HeldBytes() const
{
    // An empty text holds its few bytes inside the object itself.
    const std::size_t inlineBytes = std::string().capacity();
    std::size_t held = 0;
    for (const auto& fetch : fetches) {
        const std::size_t capacity = fetch->text.capacity();
        held += capacity > inlineBytes ? capacity : 0;
    }
    return held;
}

void DetectUPnP::ResetRefusals()
{
    refusalLogged_.fill(false);
    refusedAnswers_ = 0;
    fetchFailureLogged_.fill(false);
    failedFetches_ = 0;
}

bool DetectUPnP::FirstFetchFailure(FetchFailure reason)
{
    ++failedFetches_;
    bool& logged = fetchFailureLogged_[static_cast<std::size_t>(reason)];
    const bool first = !logged;
    logged = true;
    return first;
}

void DetectUPnP::Refuse(Refusal reason, int level, const std::string& line)
{
    // Anyone on the network can send answers by the thousand; the host's log gets the first of
    // each kind and the count at the end of the scan.
    ++refusedAnswers_;
    bool& logged = refusalLogged_[static_cast<std::size_t>(reason)];
    if (!logged) {
        logged = true;
        LogLine(level, "%s", line.c_str());
    }
}

bool DetectUPnP::IsServerAddress(const quillon::ipaddress& address) const
{
    return NamesAdapter(Adapters(), address) || NamesAdapter(adapters, address);
}

std::size_t DetectUPnP::OpenFetches() const
{
    std::size_t open = 0;
    for (const auto& fetch : fetches) {
        if (fetch->stream != nullptr) {
            ++open;
        }
    }
    return open;
}

SsdpAnswer DetectUPnP::ParseSsdpAnswer(const std::string& datagram)
{
    SsdpAnswer answer;
    const std::vector<std::string> lines = HeaderLines(datagram);
    answer.uuid = UuidOf(lines);
    for (const std::string& line : lines) {
        const std::string lower = Lower(line);
        const std::size_t word = lower.find(kLocationWord);
        if (word == std::string::npos) {
            continue;
        }
        answer.hasLocation = true;
        const std::size_t prefix = lower.find(kHttpPrefix, word + Length(kLocationWord));
        if (prefix == std::string::npos) {
            return answer;
        }
        answer.hasUrl = true;
        const std::string url = line.substr(prefix + Length(kHttpPrefix));
        const std::size_t slash = url.find('/');
        const std::string authority = url.substr(0, slash);
        answer.path = slash == std::string::npos ? std::string() : url.substr(slash + 1);
        const std::size_t colon = authority.find(':');
        if (colon == std::string::npos) {
            answer.host = authority;
            answer.port = kHttpPort;
        } else {
            answer.host = authority.substr(0, colon);
            answer.port = PortValue(authority.substr(colon + 1));
        }
        return answer;
    }
    return answer;
}

std::string DetectUPnP::DescriptionRequest(const std::string& path, const std::string& host)
{
    return "GET /" + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
}

bool DetectUPnP::RefusedLocation(const SsdpAnswer& answer, const quillon::ipaddress& sender)
{
    std::string why;
    Refusal reason = Refusal::NotNumeric;
    in_addr numeric{};
    const bool isNumeric = inet_pton(AF_INET, answer.host.c_str(), &numeric) == 1;
    const quillon::ipaddress address = quillon::ipaddress::FromNetworkOrder(numeric.s_addr);
    if (!isNumeric) {
        reason = Refusal::NotNumeric;
        why = "Host " + Printable(answer.host) + " is not a numeric IPv4 address";
    } else if (!IsCameraAddress(address)) {
        // A sender may be 0.0.0.0 too, and a connection there reaches the server's own
        // services.
        reason = Refusal::NotCameraAddress;
        why = "Host " + answer.host + " is not an address a camera can have";
    } else if (IsServerAddress(address)) {
        reason = Refusal::ServerAddress;
        why = "Host " + answer.host + " is an address of this server";
    } else if (address != sender) {
        // Anyone on the network could otherwise have the plug-in connect wherever it names.
        reason = Refusal::NotSender;
        why = "Host " + answer.host + " is not the sender " + AddressText(sender) +
              " of the answer";
    } else if (HoldsControlCharacter(answer.path)) {
        // A line break would let the answer write request lines of its own.
        reason = Refusal::ControlCharacter;
        why = "The description path from " + answer.host + " holds a control character";
    } else {
        return false;
    }
    Refuse(reason, LogUnexpected,
           std::string("Error ") + Name() + " failed to connect to http port.  " + why + ".");
    return true;
}

void DetectUPnP::HandleSsdpReply(const std::string& datagram,
                                 const quillon::ipaddress& adapterAddress,
                                 const quillon::ipaddress& sender)
{
    const SsdpAnswer answer = ParseSsdpAnswer(datagram);
    if (!answer.hasLocation) {
        return;
    }
    if (!answer.hasUrl) {
        Refuse(Refusal::NoUrl, LogFailure,
               std::string(Name()) + ": Error in uPnP URL. Device " + Printable(answer.uuid) +
                   " ignored");
        return;
    }
    if (answer.host.empty() || RefusedLocation(answer, sender)) {
        return;
    }
    for (const auto& fetch : fetches) {
        if (fetch->host != answer.host) {
            continue;
        }
        if (!answer.uuid.empty() && !fetch->uuid.empty() && fetch->uuid != answer.uuid) {
            // A second device behind the same address: its answer is all there is of it.
            PendingDescriptionFetch other;
            other.host = answer.host;
            other.adapterAddress = adapterAddress;
            other.uuid = answer.uuid;
            const std::size_t before = results.size();
            ReportFromUuid(other);
            answerOnlyDevices_ += results.size() - before;
        }
        return;
    }
    // A described device holds a fetch and a record: it counts once.
    if (fetches.size() + answerOnlyDevices_ >= kScanLimit) {
        Refuse(Refusal::ScanFull, LogUnexpected,
               std::string(Name()) + ": " + std::to_string(kScanLimit) +
                   " devices in one scan; further devices are ignored");
        return;
    }
    auto fetch = std::make_unique<PendingDescriptionFetch>();
    fetch->host = answer.host;
    fetch->port = answer.port;
    fetch->adapterAddress = adapterAddress;
    fetch->uuid = answer.uuid;
    fetch->text = DescriptionRequest(answer.path, answer.host);
    fetch->waiting = true;
    fetches.push_back(std::move(fetch));
    if (OpenFetches() < kMaxOpenFetches) {
        StartFetch(*fetches.back());
    }
}

std::unique_ptr<quillon::TcpStream> DetectUPnP::OpenStream(const std::string& host, long port)
{
    auto stream = std::make_unique<quillon::TcpStream>(host, port);
    stream->Open();
    return stream;
}

void DetectUPnP::StartFetch(PendingDescriptionFetch& fetch)
{
    fetch.waiting = false;
    try {
        fetch.stream = OpenStream(fetch.host, fetch.port);
        fetch.connectTick = GetTickCount();
    } catch (const quillon::SocketError& error) {
        // A port out of range is the answer's own doing, as often as anyone likes to send it.
        Refuse(Refusal::OpenFailed, LogUnexpected,
               std::string("Error ") + Name() + " failed to connect to http port.  " +
                   error.what() + ".");
        Close(fetch);
    }
}

void DetectUPnP::StartWaitingFetches()
{
    std::size_t open = OpenFetches();
    for (const auto& fetch : fetches) {
        if (open >= kMaxOpenFetches) {
            return;
        }
        if (fetch->waiting) {
            StartFetch(*fetch);
            if (fetch->stream != nullptr) {
                ++open;
            }
        }
    }
}

void DetectUPnP::ServiceFetch(PendingDescriptionFetch& fetch, const fd_set* read,
                              const fd_set* write, const fd_set* except,
                              std::vector<char>& buffer)
{
    const int fd = fetch.stream->Handle();
    if (quillon::IsFdSet(fd, read)) {
        ReadResponse(fetch, buffer);
    } else if (quillon::IsFdSet(fd, write)) {
        WriteRequest(fetch);
    } else if (quillon::IsFdSet(fd, except)) {
        GiveUp(fetch);
        if (FirstFetchFailure(FetchFailure::SocketException)) {
            LogLine(LogFailure, "Detect UPnP TCP socket exception: %s UUID:%s",
                    fetch.host.c_str(), Printable(fetch.uuid).c_str());
        }
        return;
    }
    if (fetch.stream == nullptr) {
        return;
    }
    // Checked on every pass, whatever the socket did: a peer that keeps sending, however
    // little, must not keep its slot.
    if (fetch.requestPending == 0 && TimeoutElapsed(fetch.requestTick, kResponseLimitMs)) {
        GiveUp(fetch);
        if (FirstFetchFailure(FetchFailure::ResponseTimeout)) {
            LogLine(LogUnexpected, "Detect UPnP TCP socket timeout: %s UUID:%s",
                    fetch.host.c_str(), Printable(fetch.uuid).c_str());
        }
    } else if (fetch.requestPending != 0 && TimeoutElapsed(fetch.connectTick, kConnectLimitMs)) {
        // The system's own limit on a connect that gets no answer is minutes; the slot is
        // wanted sooner.
        GiveUp(fetch);
        if (FirstFetchFailure(FetchFailure::ConnectTimeout)) {
            LogLine(LogUnexpected, "Detect UPnP TCP connect timeout: %s UUID:%s",
                    fetch.host.c_str(), Printable(fetch.uuid).c_str());
        }
    }
}

void DetectUPnP::ReadResponse(PendingDescriptionFetch& fetch, std::vector<char>& buffer)
{
    buffer.assign(kReceiveBuffer, '\0');
    // Never more than one byte past the bound, so a response is cut where the bound says.
    const std::size_t room = std::min(buffer.size() - 1, kMaxDescription + 1 - fetch.received);
    ssize_t received = 0;
    try {
        received = fetch.stream->Receive(buffer.data(), room);
    } catch (const quillon::SocketError& error) {
        if (FirstFetchFailure(FetchFailure::ReceiveError)) {
            LogLine(LogFailure, "%s: %s recv error %d", fetch.host.c_str(), Name(), error.Code());
        }
        Close(fetch);
        return;
    }
    if (received < 0) {
        return;
    }
    if (received == 0) {
        HandleDescription(fetch);
        Close(fetch);
        return;
    }
    // NUL bytes count against the bound like any others, though the text keeps none.
    fetch.received += static_cast<std::size_t>(received);
    fetch.text.append(buffer.data(), strnlen(buffer.data(), static_cast<std::size_t>(received)));
    if (fetch.received > kMaxDescription) {
        GiveUp(fetch);
        if (FirstFetchFailure(FetchFailure::TooLong)) {
            LogLine(LogUnexpected, "Detect UPnP description longer than %zu bytes: %s UUID:%s",
                    kMaxDescription, fetch.host.c_str(), Printable(fetch.uuid).c_str());
        }
    }
}

void DetectUPnP::WriteRequest(PendingDescriptionFetch& fetch)
{
    try {
        if (!fetch.text.empty()) {
            std::string request;
            request.swap(fetch.text);
            fetch.stream->Write(request);
        } else {
            fetch.stream->Flush();
        }
    } catch (const quillon::SocketError& error) {
        if (FirstFetchFailure(FetchFailure::WriteError)) {
            LogLine(LogFailure, "Error writing %s detection datagram.  %s.", Name(),
                    error.what());
        }
        Close(fetch);
        return;
    }
    // What the socket did not take goes out when it is next writable.
    if (fetch.stream->Unsent() == 0) {
        fetch.requestPending = 0;
        fetch.requestTick = GetTickCount();
    }
}

void DetectUPnP::HandleDescription(PendingDescriptionFetch& fetch)
{
    const std::string manufacturer = GetXmlTagValue(fetch.text, "manufacturer", 128);
    const auto entry = manufacturerTable.find(manufacturer);
    if (entry == manufacturerTable.end()) {
        return;
    }
    UpnpDeviceRecord record;
    record.host = fetch.host;
    entry->second.first(fetch.text, &record);
    if (!record.model.empty()) {
        record.key = fetch.uuid;
        record.adapterIp = fetch.adapterAddress;
        FileResult(record.key, record);
    }
    fetch.pluginName =
        record.pluginNameOverride.empty() ? entry->second.second : record.pluginNameOverride;
}

void DetectUPnP::GiveUp(PendingDescriptionFetch& fetch)
{
    ReportFromUuid(fetch);
    Close(fetch);
}

void DetectUPnP::Close(PendingDescriptionFetch& fetch)
{
    fetch.stream.reset();
    fetch.waiting = false;
    // The fetch stays in the list until the scan ends; what it held for the connection goes
    // now. clear() would keep the capacity.
    std::string().swap(fetch.text);
}

void DetectUPnP::ReportFromUuid(const PendingDescriptionFetch& fetch)
{
    UpnpDeviceRecord record;
    record.host = fetch.host;
    record.key = fetch.uuid;
    const std::string mac = MacFromUuid(fetch.uuid);
    if (!mac.empty()) {
        record.mac = mac;
    } else {
        record.model = fetch.uuid;
    }
    record.ip = quillon::ipaddress::FromNetworkOrder(inet_addr(fetch.host.c_str()));
    record.adapterIp = fetch.adapterAddress;
    FileResult(record.key, record);
}

int DetectUPnP::ReadSockets(const fd_set* read, std::vector<char>& buffer)
{
    for (const auto& socket : sockets) {
        if (socket == nullptr || !quillon::IsFdSet(socket->Handle(), read)) {
            continue;
        }
        // A burst of answers would otherwise wait in the kernel, one per pass.
        for (int i = 0; i < kDatagramsPerPass; ++i) {
            buffer.assign(kReceiveBuffer, '\0');
            std::size_t length = 0;
            quillon::ipaddress sender;
            try {
                if (!socket->Receive(buffer.data(), buffer.size(), &length, &sender)) {
                    break;
                }
            } catch (const quillon::SocketError& error) {
                LogLine(LogFailure, "Error receiving %s detection datagram.  %s.", Name(),
                        error.what());
                return 0;
            }
            const quillon::DatagramView datagram(reinterpret_cast<const uint8_t*>(buffer.data()),
                                                 length);
            HandleSsdpReply(datagram.Text(0), GetAdapterForSocket(socket.get()), sender);
        }
    }
    return 1;
}
