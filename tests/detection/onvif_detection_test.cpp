// The ONVIF detector against simulated WS-Discovery cameras, and its bounds on what a flood of
// replies may make it hold.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include <tinyxml.h>

#include "detection/vendors/onvif_detection.h"
#include "detection_test_support.h"
#include "plugin/guid.h"
#include "plugin/host_messages.h"
#include "support/camera_simulator.h"
#include "support/log_recorder.h"
#include "support/netns.h"

namespace {

using quillon::ipaddress;

const ipaddress kServerAddress(192, 0, 2, 1);
const char kAdapterMac[] = "02-00-00-00-00-01";

std::vector<std::string> ElementTexts(const TiXmlElement& detection)
{
    std::vector<std::string> texts;
    for (const TiXmlElement* child = detection.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        texts.push_back(PrintXmlCompact(*child));
    }
    return texts;
}

// Two cameras, one of which answers twice, and a printer that answers every probe, each on a
// link of its own in one camera namespace.
TEST(OnvifDetection, FindsTheSimulatedCamerasAndNotThePrinter)
{
    QTEST_REQUIRE_NETNS();
    qtest::TestNetwork network;
    const std::string server = network.AddNamespace("server");
    const std::string lan = network.AddNamespace("switch");
    const std::string camera = network.AddNamespace("camera");
    network.AddBridge(lan, "br0");
    // The probe must reach every port without an IGMP querier on the bridge.
    qtest::Sh("ip -n " + lan + " link set br0 type bridge mcast_snooping 0");
    network.AttachToBridge(lan, "br0", "sw0", server, "srv0", "192.0.2.1/24");
    network.AttachToBridge(lan, "br0", "sw1", camera, "cam0", "192.0.2.10/24");
    network.AttachToBridge(lan, "br0", "sw2", camera, "cam1", "192.0.2.11/24");
    network.AttachToBridge(lan, "br0", "sw3", camera, "cam2", "192.0.2.12/24");
    qtest::CameraSimulator lobby(network, camera,
                                 {"--vendor", "onvif", "--device", "cam0", "--name", "Lobby Cam",
                                  "--mac", "00:0F:7C:01:02:03", "--model", "IPC-100",
                                  "--answers", "2"});
    qtest::CameraSimulator dome(network, camera,
                                {"--vendor", "onvif", "--device", "cam1", "--name",
                                 "Spectrel Flex Dome", "--mac", "00:00:5E:00:53:02", "--model",
                                 "SFX-210-X"});
    qtest::CameraSimulator printer(network, camera,
                                   {"--vendor", "wsd-printer", "--device", "cam2", "--name",
                                    "Printer", "--mac", "00:00:5E:00:53:99"});

    network.RunIn(server, [&] {
        qtest::LogRecorder log;
        OnvifDetection detector(qtest::TestOwner());
        detector.BindAdapter(kAdapterMac, qtest::TestAdapter("srv0", kServerAddress));
        const qtest::PassResult passes = qtest::RunPasses(
            detector, 250, 20,
            [&] {
                return lobby.Count("REPLY") == 2 && dome.Count("REPLY") == 1 &&
                       printer.Count("REPLY") == 1 && detector.pending.size() == 4;
            },
            10);
        // Replies wait, unread, for the document.
        EXPECT_EQ(detector.pending.size(), 4u) << lobby.Text() << dome.Text() << printer.Text();
        EXPECT_TRUE(detector.results.empty());
        EXPECT_EQ(passes.active, passes.passes);

        TiXmlElement detection("Detection");
        detector.AppendResults(detection);
        EXPECT_TRUE(detector.pending.empty());
        ASSERT_EQ(detector.results.size(), 2u);
        const std::string lobbyKey = "5f5a69c2-e0ae-11e1-8000-000f7c010203";
        const std::string domeKey = "5f5a69c2-e0ae-11e1-8000-00005e005302";
        EXPECT_EQ(detector.results.at(lobbyKey).pluginId, 0x1a0000u);
        EXPECT_EQ(detector.results.at(domeKey).pluginId, 0x450000u);
        EXPECT_STREQ(detector.NameFor(lobbyKey), "ONVIF");
        EXPECT_STREQ(detector.NameFor(domeKey), "SpectrelFlex");

        // The flex camera without an OEM text stands under ONVIF and under its family name.
        EXPECT_EQ(ElementTexts(detection),
                  (std::vector<std::string>{
                      "<ONVIF name=\"Spectrel%20Flex%20Dome\" mac=\"00-00-5E-00-53-02\" "
                      "ip=\"192.0.2.11\" model=\"SFX-210-X\" firmware=\"\" oem=\"\" "
                      "adapter=\"192.0.2.1\" />",
                      "<SpectrelFlex Addressable=\"1\" name=\"Spectrel%20Flex%20Dome\" "
                      "mac=\"00-00-5E-00-53-02\" ip=\"192.0.2.11\" model=\"SFX-210-X\" "
                      "firmware=\"\" oem=\"\" adapter=\"192.0.2.1\" />",
                      "<ONVIF name=\"Lobby%20Cam\" mac=\"00-0F-7C-01-02-03\" ip=\"192.0.2.10\" "
                      "model=\"IPC-100\" firmware=\"\" oem=\"\" adapter=\"192.0.2.1\" />",
                  }));
        EXPECT_TRUE(log.Entries().empty()) << log.Dump();
    });

    for (const qtest::CameraSimulator* simulator : {&lobby, &dome}) {
        EXPECT_EQ(simulator->Count("PROBE onvif from 192.0.2.1:"), 1u) << simulator->Text();
        EXPECT_EQ(simulator->Count("PROBE"), 1u) << simulator->Text();
    }
    EXPECT_EQ(printer.Count("PROBE wsd-printer from 192.0.2.1:"), 1u) << printer.Text();
}

// Without a message id there is no probe; the scan goes on without this detector.
TEST(OnvifDetection, NoMessageIdSkipsTheProbe)
{
    qtest::LogRecorder log;
    SetRandomSource([](void*, std::size_t) { return false; });
    SetRandomDevice("/nonexistent/random");
    OnvifDetection detector(qtest::TestOwner());
    detector.BindAdapter(kAdapterMac, qtest::TestAdapter("lo", kServerAddress));
    fd_set read, write, except;
    FD_ZERO(&read);
    FD_ZERO(&write);
    FD_ZERO(&except);
    EXPECT_EQ(detector.PrepareSelect(&read, &write, &except), -1);
    EXPECT_EQ(detector.PrepareSelect(&read, &write, &except), -1);
    SetRandomSource(nullptr);
    SetRandomDevice(nullptr);
    EXPECT_FALSE(detector.active);
    EXPECT_TRUE(detector.sockets.empty());
    EXPECT_EQ(log.Count(LogFailure, "ONVIF camera detection is not available.  Could not make a "
                                    "probe message id."),
              1u)
        << log.Dump();
}

// A datagram socket in the camera's namespace aimed at the detector's socket.
class Flood {
public:
    Flood(qtest::TestNetwork& network, const std::string& ns)
    {
        network.RunIn(ns, [&] { fd_ = socket(AF_INET, SOCK_DGRAM, 0); });
    }
    ~Flood() { close(fd_); }

    void Aim(const quillon::UdpSocket& target)
    {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        getsockname(target.Handle(), reinterpret_cast<sockaddr*>(&local), &length);
        to_.sin_family = AF_INET;
        to_.sin_port = local.sin_port;
        to_.sin_addr.s_addr = kServerAddress.NetworkOrder();
    }

    void Send(const std::string& datagram, int count)
    {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(sendto(fd_, datagram.data(), datagram.size(), 0,
                             reinterpret_cast<const sockaddr*>(&to_), sizeof to_),
                      static_cast<ssize_t>(datagram.size()));
        }
    }

private:
    int fd_ = -1;
    sockaddr_in to_{};
};

// Sends count datagrams in bursts that the kernel's buffer holds, reading after each.
void FloodInBursts(Flood& flood, OnvifDetection& detector, const std::string& datagram,
                   int count, int burst)
{
    for (int sent = 0; sent < count; sent += burst) {
        flood.Send(datagram, std::min(burst, count - sent));
        qtest::RunPasses(detector, 3, 20);
    }
}

std::size_t PendingBytes(const OnvifDetection& detector)
{
    std::size_t bytes = 0;
    for (const CameraRecord& record : detector.pending) {
        bytes += record.rawText.size();
    }
    return bytes;
}

const char kFull[] = "ONVIF camera detection: more replies than are kept until the next "
                     "document; replies are ignored until then.";

// A detector bound to srv0 with its socket open, and a flood aimed at it from a camera
// namespace.
void WithAFloodAimedAtTheDetector(
    const std::function<void(OnvifDetection&, Flood&, const qtest::LogRecorder&)>& test)
{
    QTEST_REQUIRE_NETNS();
    qtest::TestNetwork network;
    const std::string server = network.AddNamespace("server");
    const std::string camera = network.AddNamespace("camera");
    network.Link(server, "srv0", "192.0.2.1/24", camera, "cam0", "192.0.2.10/24");
    Flood flood(network, camera);

    network.RunIn(server, [&] {
        qtest::LogRecorder log;
        OnvifDetection detector(qtest::TestOwner());
        detector.BindAdapter(kAdapterMac, qtest::TestAdapter("srv0", kServerAddress));
        qtest::RunPasses(detector, 1, 0);
        ASSERT_EQ(detector.sockets.size(), 1u);
        flood.Aim(*detector.sockets[0]);
        test(detector, flood, log);
    });
}

TEST(OnvifDetection, AFloodOfRepliesIsBoundedInCountAndBytes)
{
    WithAFloodAimedAtTheDetector([](OnvifDetection& detector, Flood& flood,
                                    const qtest::LogRecorder& log) {
        // A burst is read in one pass, not one datagram a pass.
        flood.Send("<a/>", 100);
        qtest::RunPasses(detector, 1, 200);
        EXPECT_EQ(detector.pending.size(), 100u);

        FloodInBursts(flood, detector, "<a/>", 2100, 100);
        EXPECT_EQ(detector.pending.size(), OnvifDetection::kRepliesPerScan);
        EXPECT_EQ(log.Count(LogUnexpected, kFull), 1u) << log.Dump();

        // A new scan starts a new count; the document has taken what the last one kept.
        TiXmlElement detection("Detection");
        detector.AppendResults(detection);
        detector.Stop();
        detector.BindAdapter(kAdapterMac, qtest::TestAdapter("srv0", kServerAddress));
        qtest::RunPasses(detector, 1, 0);
        ASSERT_EQ(detector.sockets.size(), 1u);
        flood.Aim(*detector.sockets[0]);
        const std::string large(60000, 'x');
        FloodInBursts(flood, detector, large, 150, 10);
        EXPECT_EQ(detector.pending.size(), OnvifDetection::kPendingReplyBytes / large.size());
        EXPECT_LE(PendingBytes(detector), OnvifDetection::kPendingReplyBytes);
        EXPECT_EQ(log.Count(LogUnexpected, kFull), 2u) << log.Dump();
    });
}

std::string DahuaReply(const std::string& uuid);

// The bytes bound what waits for the document, not what a scan may receive: junk that filled
// them before a document was built keeps no camera out after it.
TEST(OnvifDetection, TheDocumentFreesWhatPendingRepliesHeld)
{
    WithAFloodAimedAtTheDetector([](OnvifDetection& detector, Flood& flood,
                                    const qtest::LogRecorder& log) {
        const std::string junk(60000, 'x');
        const std::size_t kept = OnvifDetection::kPendingReplyBytes / junk.size();
        ASSERT_LT(kept, 140u);
        for (int round = 0; round < 2; ++round) {
            FloodInBursts(flood, detector, junk, 140, 10);
            EXPECT_EQ(detector.pending.size(), kept);
            EXPECT_LE(PendingBytes(detector), OnvifDetection::kPendingReplyBytes);
            TiXmlElement detection("Detection");
            detector.AppendResults(detection);
            EXPECT_TRUE(detector.pending.empty());
        }
        const std::string key = "5f5a69c2-e0ae-11e1-8000-000f7c010203";
        FloodInBursts(flood, detector, DahuaReply(key), 1, 1);
        ASSERT_EQ(detector.pending.size(), 1u);
        TiXmlElement detection("Detection");
        detector.AppendResults(detection);
        EXPECT_EQ(detector.results.count(key), 1u);
        EXPECT_NE(detection.FirstChildElement("Dahua"), nullptr);
        // The refusal is the scan's one line, however often the bytes ran out.
        EXPECT_EQ(log.Count(LogUnexpected, kFull), 1u) << log.Dump();
    });
}

std::string DahuaReply(const std::string& uuid)
{
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
           "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\"><s:Body>"
           "<d:ProbeMatches><d:ProbeMatch><a:EndpointReference><a:Address>urn:uuid:" +
           uuid + "</a:Address></a:EndpointReference><d:Scopes>onvif://www.onvif.org/name/" +
           "Dahua</d:Scopes></d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>";
}

CameraRecord Queued(const std::string& reply)
{
    CameraRecord record;
    record.pluginId = 0x1a0000;
    record.ip = ipaddress(192, 0, 2, 10);
    record.ipText = "192.0.2.10";
    record.rawText = reply;
    return record;
}

// The names outlive scans but not without end: the oldest go first.
TEST(OnvifDetection, PluginNamesAreKeptOldestFirstWithinTheirBound)
{
    OnvifDetection detector(qtest::TestOwner());
    const std::size_t count = OnvifDetection::kPluginNamesKept + 3;
    for (std::size_t i = 0; i < count; ++i) {
        detector.ProcessPendingRecord(Queued(DahuaReply("key-" + std::to_string(i))));
    }
    EXPECT_EQ(detector.pluginNameByKey.size(), OnvifDetection::kPluginNamesKept);
    EXPECT_STREQ(detector.NameFor("key-0"), "ONVIF");
    EXPECT_STREQ(detector.NameFor("key-2"), "ONVIF");
    EXPECT_STREQ(detector.NameFor("key-3"), "Dahua");
    EXPECT_STREQ(detector.NameFor("key-" + std::to_string(count - 1)), "Dahua");
    // One scan files no more cameras than the cap, while the names go on being remembered.
    EXPECT_EQ(detector.results.size(), IPCameraDetection::kMaxResultsPerScan);
    EXPECT_EQ(detector.results.at("key-5").rawText, "");
}

// The first reply of an endpoint decides; a later one, in this scan or another, changes
// neither its record nor its driver.
TEST(OnvifDetection, TheFirstReplyOfAnEndpointStays)
{
    OnvifDetection detector(qtest::TestOwner());
    detector.ProcessPendingRecord(Queued(DahuaReply("key-1")));
    CameraRecord other = Queued(DahuaReply("key-1"));
    other.ip = ipaddress(192, 0, 2, 99);
    detector.ProcessPendingRecord(std::move(other));
    ASSERT_EQ(detector.results.size(), 1u);
    EXPECT_EQ(detector.results.at("key-1").ip, ipaddress(192, 0, 2, 10));

    detector.results.clear();
    std::string plain = DahuaReply("key-1");
    plain.replace(plain.find("name/Dahua"), 10, "name/Lobby");
    detector.ProcessPendingRecord(Queued(plain));
    EXPECT_STREQ(detector.NameFor("key-1"), "Dahua");
    EXPECT_EQ(detector.results.at("key-1").pluginId, 0x1a0000u);

    // Empty keys are one key; what is dropped leaves nothing.
    detector.ProcessPendingRecord(Queued("<a/>"));
    detector.ProcessPendingRecord(Queued("<b/>"));
    detector.ProcessPendingRecord(Queued(""));
    EXPECT_EQ(detector.results.count(""), 1u);
    EXPECT_EQ(detector.results.size(), 2u);
}

// Replies that declare a document type are dropped unread and counted; the scan's end tells
// the count in one line, and the next scan counts anew.
TEST(OnvifDetection, RepliesWithADocumentTypeAreCountedInOneLineAtTheScansEnd)
{
    const std::string kDropped =
        "ONVIF camera detection: 3 replies with a document type declaration dropped";
    qtest::LogRecorder log;
    OnvifDetection detector(qtest::TestOwner());
    const std::string camera = DahuaReply("key-1");
    const std::string declared = "<!DOCTYPE s:Envelope [<!ENTITY e \"Dahua\">]>" + camera;
    for (const std::string& reply :
         {declared, "<!DOCTYPE s:Envelope SYSTEM \"envelope.dtd\">" + DahuaReply("key-2"),
          camera, camera.substr(0, 100), "<?xml version=\"1.0\"?><!DOCTYPE x>" + camera}) {
        detector.ProcessPendingRecord(Queued(reply));
    }
    ASSERT_EQ(detector.results.size(), 1u);
    EXPECT_EQ(detector.results.count("key-1"), 1u);
    EXPECT_TRUE(log.Entries().empty()) << log.Dump();

    detector.Stop();
    EXPECT_EQ(log.Count(LogUnexpected, kDropped), 1u) << log.Dump();
    EXPECT_EQ(log.Entries().size(), 1u) << log.Dump();
    detector.Stop();
    EXPECT_EQ(log.Entries().size(), 1u) << log.Dump();
    detector.ProcessPendingRecord(Queued(declared));
    detector.Stop();
    EXPECT_EQ(log.Count(LogUnexpected,
                        "ONVIF camera detection: 1 replies with a document type declaration "
                        "dropped"),
              1u)
        << log.Dump();
}

}  // namespace
