// The real libQuillonPI.so under the test host, on a LAN with five simulated cameras, an ONVIF
// camera, a UPnP camera with its description server, and a flooder that sends a minute of fake
// camera replies (random and vendor-shaped datagrams from thousands of addresses, by unicast,
// broadcast and multicast, about 5,000 a second to the five detectors above and 1,500 more to
// the ports of the other detectors). The flooder also does what anyone on the LAN can: it
// learns the ONVIF probe's source port from the multicast probe and floods it with random and
// ProbeMatch-shaped datagrams, some with nested entities; and it sends SSDP answers whose
// description is at their own source, where a few of its addresses accept the fetch and then
// stream NULs, trickle or send 300 KB, while the others refuse. Two scans run meanwhile, one at
// start-up and one at the host's request: each must end by its own rules while the flood goes
// on, report the real cameras, keep every detector within its cap, send only well-formed
// documents and log only a few refusals; no fetch may outlast its time limit or read past its
// bound; memory must stay bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <expat.h>

#include "detection/ip_camera_detection.h"
#include "support/camera_simulator.h"
#include "support/emulation.h"
#include "support/netns.h"
#include "support/scripted_http_peer.h"
#include "support/temp_dir.h"
#include "simulated_lan.h"
#include "test_host.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Two scans of about 30 s each: the trickling description server's fallback record comes
// after the scan's first comparison, so its second one still sees a change.
constexpr int kFloodSeconds = 68;
constexpr int kFloodRate = 5000;
// On top of it, to the ports of the other detectors.
constexpr int kOtherFloodRate = 1500;
// To the ONVIF probe's source port, and SSDP answers that name their source.
constexpr int kProbePortFloodRate = 500;
constexpr int kSsdpFloodRate = 100;
// 198.18.0.0/18: more senders than the cap, for the detectors that key cameras by address.
constexpr int kFloodSources = 16384;
constexpr const char* kFloodSourceRange = "198.18.0.0/18";
// Of each kind: NUL streams, trickles, 300-KB descriptions.
constexpr int kWebServersPerKind = 2;
constexpr long kPeakRssLimitKiB = 96 * 1024;

// A fetch's limits: 10 s after its request, the plug-in's loop and the flooder's 10-ms tick
// seeing the close a little late; 256 KiB and one receive beyond. What the flooder saw
// acknowledged is what the plug-in read and what had arrived since it last read, which the
// flooder's slow NUL stream keeps to a few KiB.
constexpr long kFetchOpenLimitMs = 10000 + 500;
constexpr unsigned long long kFetchReadLimit = (256 + 64) * 1024;
// The first refusal of each reason and the count at the document.
constexpr std::size_t kRefusalLinesPerScanLimit = 10;

// The element each camera gets, with what its protocol carries.
const char* const kExpectedCameras[] = {
    "ACTi name=lobby mac=00-00-5E-00-53-11 ip=192.0.2.11 model=KCM-5211 firmware=4.13",
    "Arecont name=gate mac=00-00-5E-00-53-12 ip=192.0.2.12 model=2155 firmware=65175",
    "Canon name=yard mac= ip=192.0.2.13 model=VB-M40 firmware=1.2",
    "Ganz name=dock mac=00-00-5E-00-53-14 ip=192.0.2.14 model=ZN-D2024 firmware=2.0",
    "ioimage name= mac= ip=203.0.113.5 model= firmware=",
    "ONVIF name=porch mac=00-00-5E-00-53-16 ip=192.0.2.15 model=P3-Dome firmware=",
    "RIVA name=attic mac=00-00-5E-00-53-17 ip=192.0.2.16 model=RC-3102 firmware=2.4",
};

// The detectors flooded beyond their caps.
const char* const kCappedDetectors[] = {"ACTi", "Arecont", "Canon", "Ganz", "ioimage"};

const std::set<std::string> kRealAddresses = {"192.0.2.11", "192.0.2.12", "192.0.2.13",
                                              "192.0.2.14", "203.0.113.5", "192.0.2.15",
                                              "192.0.2.16"};

// The lines of answers refused before any fetch: the refusal itself, a LOCATION without a URL,
// a scan already full, and the count of refused answers.
bool IsRefusalLine(const std::string& line)
{
    const bool upnp = line.compare(0, 6, "UPnP: ") == 0;
    return line.compare(0, 42, "Error UPnP failed to connect to http port.") == 0 ||
           (upnp && (line.find("Error in uPnP URL.") != std::string::npos ||
                     line.find(" devices in one scan; further devices are ignored") !=
                         std::string::npos ||
                     line.find(" refused") != std::string::npos));
}

// The lines of fetches that failed after their answer was taken, each kind once a scan, and
// their count: every answer may name a host that refuses, stalls or floods.
constexpr std::size_t kFetchFailureLinesPerScanLimit = 7;

bool IsFetchFailureLine(const std::string& line)
{
    return line.compare(0, 29, "Error writing UPnP detection ") == 0 ||
           line.compare(0, 12, "Detect UPnP ") == 0 ||
           line.find(": UPnP recv error ") != std::string::npos ||
           (line.compare(0, 6, "UPnP: ") == 0 &&
            line.find(" description fetches failed in this scan") != std::string::npos);
}

// A log line without its addresses and numbers, so that lines of one kind count together.
std::string LineKind(const std::string& line)
{
    std::string kind;
    for (const char c : line.substr(0, 60)) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            kind.push_back(c);
        } else if (kind.empty() || kind.back() != '#') {
            kind.push_back('#');
        }
    }
    return kind;
}

bool UnderAddressSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// A field of /proc/self/status in KiB; -1 when it is not there.
long StatusKiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            return std::atol(line.c_str() + field.size() + 1);
        }
    }
    return -1;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What one detection document holds, read with Expat, which unlike TinyXML refuses anything
// that is not well-formed.
struct DocumentReading {
    bool wellFormed = false;
    std::string error;
    bool last = false;
    std::map<std::string, std::size_t> camerasByElement;
    // The elements at the real cameras' addresses, as "Element name=.. mac=.. ip=.. ..".
    std::set<std::string> atRealAddresses;
};

struct ExpatState {
    DocumentReading* reading;
    int depth = 0;
};

const char* AttributeOf(const XML_Char** attributes, const char* name)
{
    for (int i = 0; attributes[i] != nullptr; i += 2) {
        if (std::strcmp(attributes[i], name) == 0) {
            return attributes[i + 1];
        }
    }
    return "";
}

void XMLCALL StartElement(void* data, const XML_Char* name, const XML_Char** attributes)
{
    auto* state = static_cast<ExpatState*>(data);
    ++state->depth;
    DocumentReading& reading = *state->reading;
    if (state->depth == 2 && std::strcmp(name, "Detection") == 0) {
        reading.last = std::strcmp(AttributeOf(attributes, "Last"), "1") == 0;
    }
    if (state->depth != 3 || std::strcmp(name, "Status") == 0) {
        return;
    }
    ++reading.camerasByElement[name];
    const std::string ip = AttributeOf(attributes, "ip");
    if (kRealAddresses.count(ip) != 0) {
        reading.atRealAddresses.insert(std::string(name) + " name=" + AttributeOf(attributes, "name") +
                                       " mac=" + AttributeOf(attributes, "mac") + " ip=" + ip +
                                       " model=" + AttributeOf(attributes, "model") +
                                       " firmware=" + AttributeOf(attributes, "firmware"));
    }
}

void XMLCALL EndElement(void* data, const XML_Char*)
{
    --static_cast<ExpatState*>(data)->depth;
}

// The host expects the bare declaration in front; what follows must be XML 1.0.
DocumentReading ReadDocument(const std::string& text)
{
    DocumentReading reading;
    static const std::string kDeclaration = "<?xml ?>";
    if (text.compare(0, kDeclaration.size(), kDeclaration) != 0) {
        reading.error = "no <?xml ?> declaration in front";
        return reading;
    }
    std::string body = text.substr(kDeclaration.size());
    while (!body.empty() && body.back() == '\0') {
        body.pop_back();
    }
    XML_Parser parser = XML_ParserCreate("UTF-8");
    ExpatState state{&reading};
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, &StartElement, &EndElement);
    reading.wellFormed =
        XML_Parse(parser, body.data(), static_cast<int>(body.size()), 1) == XML_STATUS_OK;
    if (!reading.wellFormed) {
        reading.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at byte " +
                        std::to_string(XML_GetCurrentByteIndex(parser) + kDeclaration.size());
    }
    XML_ParserFree(parser);
    return reading;
}

struct FinalDocument {
    Clock::time_point at;
    bool floodRunning = false;
    DocumentReading reading;
};

// What the plug-in sent, summed up as it arrives, so the test keeps no documents. The fields
// are read under mutex.
struct Observation {
    explicit Observation(std::string log) : flooderLog(std::move(log)) {}

    void OnMessage(const qtest::RecordedMessage& message)
    {
        if (message.command == HostCmdDetection && message.type == HostTypeXml) {
            OnDocument(message.text);
        } else if (message.command == HostCmdLog && message.type == HostTypeLogText) {
            OnLogLine(static_cast<int>(message.level), message.text.c_str());
        }
    }

    std::size_t Finals() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return finals.size();
    }
    std::size_t ScanStarts() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return scanStarts.size();
    }

    mutable std::mutex mutex;
    std::size_t documents = 0;
    std::vector<std::string> illFormed;
    std::vector<FinalDocument> finals;
    std::vector<Clock::time_point> scanStarts;
    std::map<std::string, std::size_t> capLines;
    std::vector<std::string> notableLines;
    std::size_t logLines = 0;
    // Per scan, index 0 for the time before the first: the lines of level 50 and above by
    // kind, and the refusal lines.
    std::vector<std::map<std::string, std::size_t>> lineKindsByScan{1};
    std::vector<std::size_t> refusalsByScan{0};
    std::vector<std::size_t> fetchFailuresByScan{0};
    std::vector<std::string> countLines;

    void OnDocument(const std::string& text)
    {
        DocumentReading reading = ReadDocument(text);
        const Clock::time_point now = Clock::now();
        const bool floodRunning = ReadFile(flooderLog).find("DONE") == std::string::npos;
        std::lock_guard<std::mutex> lock(mutex);
        ++documents;
        if (!reading.wellFormed && illFormed.size() < 5) {
            illFormed.push_back(reading.error + ": " + text.substr(0, 200));
        }
        if (reading.last) {
            finals.push_back({now, floodRunning, std::move(reading)});
        }
    }

    void OnLogLine(int level, const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++logLines;
        if (line.find("Discovering cameras on MAC 00-00-5E-00-53-01") != std::string::npos) {
            scanStarts.push_back(Clock::now());
            lineKindsByScan.emplace_back();
            refusalsByScan.push_back(0);
            fetchFailuresByScan.push_back(0);
        }
        if (level >= 50) {
            ++lineKindsByScan.back()[LineKind(line)];
        }
        if (IsRefusalLine(line)) {
            ++refusalsByScan.back();
        }
        if (IsFetchFailureLine(line)) {
            ++fetchFailuresByScan.back();
        }
        // The counts of what a scan dropped, in full for the report.
        if (line.find("replies with a document type declaration dropped") != std::string::npos ||
            line.find("answers refused in this scan") != std::string::npos ||
            line.find("description fetches failed in this scan") != std::string::npos) {
            countLines.push_back("scan " + std::to_string(scanStarts.size()) + ": " + line);
        }
        for (const char* detector : kCappedDetectors) {
            if (level == 50 && line == std::string(detector) + " detection: more than 2048 cameras "
                                                             "in one scan; replies from further "
                                                             "cameras are dropped.") {
                ++capLines[detector];
            }
        }
        if (level >= 50 && notableLines.size() < 100) {
            notableLines.push_back(std::to_string(level) + ": " + line);
        }
    }

    std::string flooderLog;
};

bool WaitUntil(const std::function<bool()>& done, Clock::time_point deadline)
{
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

class Flood : public ::testing::Test {
protected:
    void SetUp() override
    {
        QTEST_REQUIRE_NETNS();
        // Emulated, the plug-in's loop reads a fraction of the flood and the scans' timing
        // says nothing about the real one's.
        QTEST_SKIP_UNDER_EMULATOR("the emulated plug-in cannot read 5,000 datagrams a second");
        lan = net.AddNamespace("lan");
        server = qtest::AddLanServer(net, lan);
        flooder = net.AddNamespace("flooder");
        // The fake senders are reachable through the flooder, so the server accepts their
        // datagrams on srv0 and its few answers (port unreachable) go to the flooder alone.
        net.AttachToBridge(lan, "br0", "p-flood", flooder, "fl0", "192.0.2.200/24");
        qtest::Sh("ip -n " + server + " route add 198.18.0.0/15 via 192.0.2.200 dev srv0");
        // What a fetch server counts as taken is what the plug-in read plus what its kernel
        // queued unread; a small receive window keeps the second part small however slowly
        // the plug-in's loop reads (under the sanitizers, on a loaded machine).
        qtest::Sh("ip netns exec " + server + " sysctl -qw net.ipv4.tcp_rmem='4096 16384 32768'");
        // Every source is an address of the flooder's: a fetch from one that serves no
        // description is refused at once.
        qtest::Sh("ip -n " + flooder + " route add local " + kFloodSourceRange + " dev lo");
        qtest::AddLanCameras(net, lan, simulators);
        // One description for each scan, and more.
        qtest::AddOnvifAndUpnpCameras(net, lan, simulators, web, 8);
        workDir = std::make_unique<qtest::TemporaryDirectory>("qpi-flood");
        ASSERT_TRUE(workDir->Made());
        flooderLog = workDir->Path() + "/flooder.log";
    }

    void StartFlood()
    {
        std::vector<std::string> argv = qtest::EmulatedCommand(QTEST_FLOODER_PATH);
        const std::vector<std::string> options = {
            "--device", "fl0", "--target", "192.0.2.1", "--sources", "198.18.0.0",
            "--source-count", std::to_string(kFloodSources), "--rate", std::to_string(kFloodRate),
            "--other-rate", std::to_string(kOtherFloodRate),
            "--probe-rate", std::to_string(kProbePortFloodRate),
            "--ssdp-rate", std::to_string(kSsdpFloodRate),
            "--web-servers", std::to_string(kWebServersPerKind),
            "--seconds", std::to_string(kFloodSeconds)};
        argv.insert(argv.end(), options.begin(), options.end());
        net.Spawn(flooder, argv, flooderLog);
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(flooderLog).find("READY") != std::string::npos; },
                              Clock::now() + 10s))
            << ReadFile(flooderLog);
    }

    qtest::TestNetwork net;
    std::string server, lan, flooder, flooderLog;
    std::unique_ptr<qtest::TemporaryDirectory> workDir;
    std::vector<std::unique_ptr<qtest::CameraSimulator>> simulators;
    std::unique_ptr<qtest::ScriptedHttpPeer> web;
};

// One of the flooder's description connections, from its CONNECTION line.
struct FetchConnection {
    std::string kind;
    std::string address;
    long requestMs = -1;
    long openMs = -1;
    unsigned long long acked = 0;
    std::string end;
};

std::vector<FetchConnection> FetchConnections(const std::string& report)
{
    std::vector<FetchConnection> connections;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string tag, requestTag, openTag, ackedTag, endTag;
        FetchConnection c;
        if (words >> tag >> c.kind >> c.address >> requestTag >> c.requestMs >> openTag >>
                c.openMs >> ackedTag >> c.acked >> endTag >> c.end &&
            tag == "CONNECTION") {
            connections.push_back(c);
        }
    }
    return connections;
}

TEST_F(Flood, ScansEndWithTheRealCamerasWhileAMinuteOfFakeRepliesGoesOn)
{
    Observation seen(flooderLog);
    long baselineKiB = 0;
    long peakKiB = 0;
    bool survived = false;
    Clock::time_point floodStart;
    ASSERT_NO_FATAL_FAILURE(StartFlood());
    floodStart = Clock::now();
    const Clock::time_point floodEnd = floodStart + std::chrono::seconds(kFloodSeconds);
    net.RunIn(server, [&] {
        qtest::ScopedWorkingDirectory inWorkDir(workDir->Path());
        ASSERT_TRUE(inWorkDir.Entered());
        qtest::TestHost host;
        host.SetMessageSink([&](const qtest::RecordedMessage& m) { seen.OnMessage(m); });
        ASSERT_NO_FATAL_FAILURE(qtest::StartOnLan(host));
        baselineKiB = StatusKiB("VmHWM");
        EXPECT_TRUE(WaitUntil([&] { return seen.Finals() >= 1; }, floodEnd))
            << "the start-up scan did not end while the flood ran";
        host.Write("<Corvan><Quillon ID=\"1507328\"><Rescan Alarm=\"1\"/></Quillon></Corvan>",
                   0x10000);
        EXPECT_TRUE(WaitUntil([&] { return seen.Finals() >= 2; }, floodEnd))
            << "the requested scan did not end while the flood ran";
        EXPECT_TRUE(WaitUntil([&] { return ReadFile(flooderLog).find("DONE") != std::string::npos; },
                              floodEnd + 15s))
            << ReadFile(flooderLog);
        survived = host.ReadRunning();
        EXPECT_TRUE(host.CloseAndJoin(5s));
        host.CallUnload();
        peakKiB = StatusKiB("VmHWM");
    });

    std::lock_guard<std::mutex> lock(seen.mutex);
    std::string lines;
    for (const auto& line : seen.notableLines) {
        lines += line + "\n";
    }
    std::cout << "flooder: " << ReadFile(flooderLog);
    std::cout << "documents " << seen.documents << ", log lines " << seen.logLines
              << ", peak RSS " << peakKiB << " KiB (" << baselineKiB << " KiB before the scans)\n";
    for (std::size_t i = 0; i < seen.finals.size() && i < seen.scanStarts.size(); ++i) {
        std::cout << "scan " << i + 1 << " started " << Seconds(seen.scanStarts[i] - floodStart)
                  << " s into the flood and ended after "
                  << Seconds(seen.finals[i].at - seen.scanStarts[i]) << " s, reporting";
        for (const auto& entry : seen.finals[i].reading.camerasByElement) {
            std::cout << " " << entry.second << " " << entry.first;
        }
        std::cout << "\n";
    }
    for (std::size_t i = 1; i < seen.lineKindsByScan.size(); ++i) {
        std::cout << "scan " << i << ": " << seen.refusalsByScan[i] << " refusal lines, "
                  << seen.fetchFailuresByScan[i]
                  << " fetch failure lines; lines of level 50 and above by kind:\n";
        for (const auto& entry : seen.lineKindsByScan[i]) {
            std::cout << "  " << entry.second << " x " << entry.first << "\n";
        }
    }
    for (const std::string& line : seen.countLines) {
        std::cout << line << "\n";
    }
    const std::string report = ReadFile(flooderLog);
    const std::vector<FetchConnection> connections = FetchConnections(report);
    std::map<std::string, std::size_t> connectionsByKind;
    long longestMs = -1;
    unsigned long long mostAcked = 0;
    for (const FetchConnection& c : connections) {
        ++connectionsByKind[c.kind];
        longestMs = std::max(longestMs, c.openMs);
        mostAcked = std::max(mostAcked, c.acked);
    }
    std::cout << connections.size() << " fetch connections to the flooder; longest open "
              << longestMs << " ms after its request, most bytes read " << mostAcked << "\n";

    EXPECT_TRUE(survived) << "Read returned during the flood";
    // The flood was what it should be: nearly every datagram left the flooder.
    unsigned long sent = 0;
    const std::size_t done = report.find("DONE sent ");
    ASSERT_NE(done, std::string::npos) << report;
    sent = std::strtoul(report.c_str() + done + 10, nullptr, 10);
    EXPECT_GE(sent, static_cast<unsigned long>(kFloodRate + kOtherFloodRate + kProbePortFloodRate +
                                               kSsdpFloodRate) *
                        kFloodSeconds * 9 / 10)
        << report;

    EXPECT_TRUE(seen.illFormed.empty()) << seen.illFormed.front();
    EXPECT_GE(seen.documents, 4u);
    EXPECT_GE(seen.finals.size(), 2u) << lines;
    EXPECT_GE(seen.scanStarts.size(), 2u) << lines;
    for (const FinalDocument& final : seen.finals) {
        EXPECT_TRUE(final.floodRunning) << "a scan ended only after the flood";
        std::string atRealAddresses;
        for (const std::string& camera : final.reading.atRealAddresses) {
            atRealAddresses += "\n  " + camera;
        }
        for (const char* expected : kExpectedCameras) {
            EXPECT_EQ(final.reading.atRealAddresses.count(expected), 1u)
                << expected << "\nat the real cameras' addresses:" << atRealAddresses;
        }
        for (const char* detector : kCappedDetectors) {
            const auto count = final.reading.camerasByElement.find(detector);
            EXPECT_NE(count, final.reading.camerasByElement.end()) << detector;
            if (count != final.reading.camerasByElement.end()) {
                EXPECT_LE(count->second, IPCameraDetection::kMaxResultsPerScan) << detector;
            }
        }
    }
    // Every detector was flooded beyond its cap in every scan, and said so once per scan.
    for (const char* detector : kCappedDetectors) {
        EXPECT_EQ(seen.capLines[detector], seen.scanStarts.size()) << detector << "\n" << lines;
    }
    // The flooder saw every scan's probe, and its description servers were asked in every scan.
    std::size_t probes = 0;
    for (std::size_t at = report.find("\nPROBE port "); at != std::string::npos;
         at = report.find("\nPROBE port ", at + 1)) {
        ++probes;
    }
    EXPECT_GE(probes, seen.scanStarts.size()) << report;
    for (const char* kind : {"nuls", "trickle", "large"}) {
        EXPECT_GE(connectionsByKind[kind], seen.scanStarts.size()) << kind << "\n" << report;
    }
    for (const FetchConnection& c : connections) {
        EXPECT_LE(c.openMs, kFetchOpenLimitMs) << c.kind << " " << c.address << " " << c.end;
        EXPECT_LE(c.acked, kFetchReadLimit) << c.kind << " " << c.address << " " << c.end;
    }
    for (std::size_t i = 1; i < seen.refusalsByScan.size(); ++i) {
        EXPECT_LE(seen.refusalsByScan[i], kRefusalLinesPerScanLimit) << "scan " << i;
        EXPECT_LE(seen.fetchFailuresByScan[i], kFetchFailureLinesPerScanLimit) << "scan " << i;
    }
    if (UnderAddressSanitizer()) {
        std::cout << "peak RSS not checked: the address sanitizer's shadow memory counts in it\n";
    } else {
        EXPECT_GT(peakKiB, 0);
        EXPECT_LT(peakKiB, kPeakRssLimitKiB);
    }
}

}  // namespace
