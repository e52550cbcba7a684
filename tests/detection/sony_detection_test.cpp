// The Sony detector: its reply frames fed directly, its reply loop over loopback sockets and a
// whole scan against a simulated camera.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "detection/vendors/sony_detection.h"
#include "detection_test_support.h"
#include "manager/adapter_table.h"
#include "simulated_camera_scan.h"
#include "support/log_recorder.h"
#include "support/netns.h"

namespace {

using quillon::ipaddress;

constexpr uint16_t kSonyPort = 2380;
// The largest datagram the receive buffer holds, and the largest that IPv4 can carry.
constexpr std::size_t kMaxBuffer = 65535;
constexpr std::size_t kMaxUdpPayload = 65507;

const std::string kEnquiry = std::string("\x02" "ENQ:allinfo" "\xff" "\x03");

std::string Field(const std::string& key, const std::string& value)
{
    return key + ":" + value + "\xff";
}

std::string Frame(const std::string& fields)
{
    return "\x02" + fields + "\x03";
}

std::string FullReply(const std::string& mac = "08:00:46:01:02:03",
                      const std::string& model = "SNC-EB600")
{
    return Frame(Field("MAC", mac) + Field("MODEL", model) + Field("SOFTVERSION", "1.32.00") +
                 Field("IPADR", "198.51.100.100"));
}

using Parsed = qtest::ParsedReply;

Parsed Parse(const std::string& datagram)
{
    return qtest::ParseReplyWith(&SonyDetection::ParseReply, datagram);
}

struct ParserCase {
    const char* what;
    std::string datagram;
    bool accepted;
    std::string mac;
    std::string model;
    std::string firmware;
    ipaddress ip;
};

std::vector<ParserCase> ParserCases()
{
    const ipaddress sender(192, 0, 2, 10);
    const ipaddress stated(198, 51, 100, 100);
    const std::string big(kMaxBuffer - 2, 'k');
    return {
        {"the four fields; the address is the stated one", FullReply(), true,
         "08:00:46:01:02:03", "SNC-EB600", "1.32.00", stated},
        {"fields in another order among unknown keys",
         Frame(Field("SERIAL", "1234") + Field("IPADR", "198.51.100.100") +
               Field("SOFTVERSION", "1.32.00") + Field("NETMASK", "255.255.255.0") +
               Field("MODEL", "SNC-EB600") + Field("MAC", "08:00:46:01:02:03")),
         true, "08:00:46:01:02:03", "SNC-EB600", "1.32.00", stated},
        {"without IPADR the sender's address stays",
         Frame(Field("MAC", "08-00-46-01-02-03") + Field("MODEL", "SNC-CH110")), true,
         "08-00-46-01-02-03", "SNC-CH110", "", sender},
        {"an IPADR that is no address", Frame(Field("MAC", "m") + Field("IPADR", "camera")),
         true, "m", "", "", ipaddress(255, 255, 255, 255)},
        {"keys are compared exactly",
         Frame(Field("mac", "a") + Field("MAC ", "b") + Field("MODELS", "c") +
               Field("XMAC", "d") + Field("MAC", "e")),
         true, "e", "", "", sender},
        {"a later field of the same key wins", Frame(Field("MAC", "first") + Field("MAC", "last")),
         true, "last", "", "", sender},
        {"only the first colon ends a key", Frame(Field("MODEL", "a:b::c")), true, "", "a:b::c",
         "", sender},
        {"the last field without its separator is lost",
         Frame(Field("MAC", "08:00:46:01:02:03") + "MODEL:SNC-EB600"), true,
         "08:00:46:01:02:03", "", "", sender},
        {"a key without a colon is lost", Frame(Field("MAC", "m") + "MODEL\xff"), true, "m", "",
         "", sender},
        {"a NUL ends a value", Frame(Field("MODEL", std::string("SNC\0junk", 8))), true, "",
         "SNC", "", sender},
        {"a NUL ends a key", Frame(Field(std::string("MAC\0x", 5), "m")), true, "m", "", "",
         sender},
        {"the empty frame", "\x02\x03", true, "", "", "", sender},
        {"the enquiry coming back", kEnquiry, false, "", "", "", sender},
        {"the enquiry with more after it", kEnquiry + "MAC:m\xff\x03", false, "", "", "", sender},
        {"no STX", FullReply().substr(1), false, "", "", "", sender},
        {"no ETX", FullReply().substr(0, FullReply().size() - 1), false, "", "", "", sender},
        {"the empty datagram", "", false, "", "", "", sender},
        {"one byte, STX", "\x02", false, "", "", "", sender},
        {"one byte, ETX", "\x03", false, "", "", "", sender},
        {"a maximum-size frame of one endless key", Frame(big), true, "", "", "", sender},
        {"a maximum-size frame of separators", Frame(std::string(kMaxBuffer - 2, '\xff')), true,
         "", "", "", sender},
        {"a maximum-size model", Frame(Field("MODEL", std::string(kMaxBuffer - 9, 'M'))), true,
         "", std::string(kMaxBuffer - 9, 'M'), "", sender},
    };
}

TEST(SonyParser, ReadsTheFieldsOfAFramedReply)
{
    for (const ParserCase& c : ParserCases()) {
        SCOPED_TRACE(c.what);
        const Parsed p = Parse(c.datagram);
        ASSERT_EQ(p.accepted, c.accepted);
        if (!c.accepted) {
            continue;
        }
        EXPECT_EQ(p.record.mac, c.mac);
        EXPECT_EQ(p.key, c.mac);
        EXPECT_EQ(p.record.model, c.model);
        EXPECT_EQ(p.record.firmware, c.firmware);
        EXPECT_EQ(p.record.ip, c.ip);
        EXPECT_EQ(p.record.name, "");
        EXPECT_EQ(p.record.ipText, "");
        EXPECT_EQ(p.record.oem, "");
    }
}

// The process-wide adapter table as a test sets it; the one before is put back.
class ServerAdapters {
public:
    explicit ServerAdapters(const ipaddress& address)
    {
        saved_.swap(Adapters());
        AdapterInfo adapter;
        adapter.ipAddress = address;
        Adapters()["02-00-00-00-00-01"] = adapter;
    }
    ~ServerAdapters() { saved_.swap(Adapters()); }

private:
    AdapterTable saved_;
};

// Two sockets on the loopback, each paired with an adapter of its own address, so that a test
// decides which socket gets which datagram.
class SonyReplyLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        QTEST_REQUIRE_NETNS();
        server_ = network_.AddNamespace("server");
    }

    void InServer(const std::function<void()>& fn) { network_.RunIn(server_, fn); }

    static void OpenSockets(SonyDetection& detector)
    {
        for (const ipaddress& address : kSocketAddresses) {
            detector.adapters["02-00-00-00-00-0" + std::to_string(address[3])] =
                qtest::TestAdapter("lo", address);
            detector.sockets.push_back(std::make_unique<quillon::UdpSocket>(address, kSonyPort));
            detector.sockets.back()->Bind(address, kSonyPort, "");
        }
        detector.socketsOpen = true;
        detector.sendPending = false;
    }

    // Sends from 127.0.0.9 and waits until the datagram is there.
    static void Deliver(const SonyDetection& detector, std::size_t socket,
                        const std::string& datagram)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = kSender.NetworkOrder();
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kSonyPort);
        to.sin_addr.s_addr = kSocketAddresses[socket].NetworkOrder();
        ASSERT_EQ(sendto(fd, datagram.data(), datagram.size(), 0,
                         reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(datagram.size()));
        close(fd);
        fd_set read;
        FD_ZERO(&read);
        FD_SET(detector.sockets[socket]->Handle(), &read);
        timeval timeout{2, 0};
        ASSERT_EQ(select(detector.sockets[socket]->Handle() + 1, &read, nullptr, nullptr,
                         &timeout),
                  1);
    }

    static int ReadBoth(SonyDetection& detector)
    {
        fd_set read;
        FD_ZERO(&read);
        for (const auto& socket : detector.sockets) {
            FD_SET(socket->Handle(), &read);
        }
        return detector.ProcessReadable(&read, nullptr, nullptr);
    }

    static const ipaddress kSocketAddresses[2];
    static const ipaddress kSender;

    qtest::TestNetwork network_;
    std::string server_;
};

const ipaddress SonyReplyLoop::kSocketAddresses[2] = {ipaddress(127, 0, 0, 1),
                                                      ipaddress(127, 0, 0, 2)};
const ipaddress SonyReplyLoop::kSender(127, 0, 0, 9);

TEST_F(SonyReplyLoop, TheEnquiryComingBackEndsTheCall)
{
    InServer([&] {
        qtest::LogRecorder log;
        SonyDetection detector(qtest::TestOwner());
        OpenSockets(detector);
        Deliver(detector, 0, kEnquiry);
        Deliver(detector, 1, FullReply());
        EXPECT_EQ(ReadBoth(detector), 0);
        EXPECT_TRUE(detector.results.empty());
        // The second socket's reply was left for the next pass.
        EXPECT_EQ(ReadBoth(detector), 1);
        ASSERT_EQ(detector.results.size(), 1u);
        EXPECT_EQ(detector.results.begin()->second.adapterIp, kSocketAddresses[1]);
        EXPECT_EQ(log.CountContaining("discovered"), 1u) << log.Dump();
    });
}

TEST_F(SonyReplyLoop, FilesEachMacOnceAndLogsEveryFramedReply)
{
    InServer([&] {
        qtest::LogRecorder log;
        SonyDetection detector(qtest::TestOwner());
        OpenSockets(detector);
        Deliver(detector, 0, FullReply("08:00:46:01:02:03", "first"));
        Deliver(detector, 1, FullReply("08:00:46:01:02:03", "second"));
        EXPECT_EQ(ReadBoth(detector), 1);
        ASSERT_EQ(detector.results.size(), 1u);
        const CameraRecord& record = detector.results.at("08:00:46:01:02:03");
        EXPECT_EQ(record.model, "first");
        EXPECT_EQ(record.firmware, "1.32.00");
        EXPECT_EQ(record.ip, ipaddress(198, 51, 100, 100));
        EXPECT_EQ(record.adapterIp, kSocketAddresses[0]);
        EXPECT_EQ(record.pluginId, 0x120000u);
        EXPECT_EQ(log.Count(0, " SONY: 08:00:46:01:02:03 @ 127.0.0.9 discovered"), 2u)
            << log.Dump();
        EXPECT_EQ(log.Count(0, "     Adding SONY: 08:00:46:01:02:03 "), 1u) << log.Dump();
        EXPECT_EQ(log.Entries().size(), 3u) << log.Dump();
        // Nothing new on a later pass either.
        Deliver(detector, 0, FullReply("08:00:46:01:02:03", "third"));
        EXPECT_EQ(ReadBoth(detector), 0);
        EXPECT_EQ(detector.results.at("08:00:46:01:02:03").model, "first");
    });
}

TEST_F(SonyReplyLoop, AReplyNamingAServerAddressIsLoggedButNotFiled)
{
    InServer([&] {
        qtest::LogRecorder log;
        const ServerAdapters adapters(ipaddress(198, 51, 100, 100));
        SonyDetection detector(qtest::TestOwner());
        OpenSockets(detector);
        Deliver(detector, 0, FullReply());
        Deliver(detector, 1, Frame(Field("MAC", "08:00:46:0A:0B:0C")));
        // The second names no address: its sender's, 127.0.0.9, is none of the server's.
        EXPECT_EQ(ReadBoth(detector), 1);
        ASSERT_EQ(detector.results.size(), 1u);
        EXPECT_EQ(detector.results.count("08:00:46:0A:0B:0C"), 1u);
        EXPECT_EQ(log.Count(0, " SONY: 08:00:46:01:02:03 @ 127.0.0.9 discovered"), 1u)
            << log.Dump();
        EXPECT_EQ(log.CountContaining("Adding SONY: 08:00:46:01:02:03"), 0u) << log.Dump();
    });
}

TEST_F(SonyReplyLoop, AReceiveErrorEndsTheCall)
{
    InServer([&] {
        qtest::LogRecorder log;
        SonyDetection detector(qtest::TestOwner());
        OpenSockets(detector);
        Deliver(detector, 1, FullReply());
        // The first socket's descriptor now names a pipe, so receiving on it fails.
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        ASSERT_GE(dup2(pipeFds[0], detector.sockets[0]->Handle()), 0);
        EXPECT_EQ(ReadBoth(detector), 0);
        EXPECT_TRUE(detector.results.empty());
        EXPECT_EQ(log.Count(75, "Error receiving Sony detection datagram.  Couldn't receive "
                                "datagram: Socket operation on non-socket."),
                  1u)
            << log.Dump();
        close(pipeFds[0]);
        close(pipeFds[1]);
    });
}

// Received for real, into the detector's own buffer.
TEST_F(SonyReplyLoop, HostileDatagramsFileNothingBadly)
{
    struct Case {
        const char* what;
        std::string datagram;
        std::size_t filed;
    };
    const Case cases[] = {
        {"the empty datagram", "", 0},
        {"one byte, STX", "\x02", 0},
        {"one byte, ETX", "\x03", 0},
        {"STX and ETX only", "\x02\x03", 1},
        {"a maximum-size datagram of one unended value",
         "\x02MAC:" + std::string(kMaxUdpPayload - 6, 'v') + "\x03", 1},
        {"a maximum-size datagram without ETX", "\x02" + std::string(kMaxUdpPayload - 1, ':'),
         0},
    };
    InServer([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            qtest::LogRecorder log;
            SonyDetection detector(qtest::TestOwner());
            OpenSockets(detector);
            Deliver(detector, 0, c.datagram);
            EXPECT_EQ(ReadBoth(detector), c.filed != 0 ? 1 : 0);
            EXPECT_EQ(detector.results.size(), c.filed);
            if (c.filed != 0) {
                EXPECT_EQ(detector.results.begin()->first, "");
            }
        }
    });
}

class SonyScan : public ::testing::TestWithParam<int> {};

// The camera states an address other than the one it sends from.
TEST_P(SonyScan, FindsTheSimulatedCameraAtItsStatedAddress)
{
    QTEST_REQUIRE_NETNS();
    const qtest::CameraPlacement& placement = qtest::kCameraPlacements[GetParam()];
    const char* stated = placement.factory ? "203.0.113.50" : "192.0.2.77";
    const ServerAdapters adapters(qtest::kScanServerAddress);
    SonyDetection detector(qtest::TestOwner());
    const qtest::SimulatedScan scan = qtest::ScanSimulatedCamera(
        detector,
        {"--vendor", "sony", "--name", "lobby", "--mac", "08:00:46:01:02:03", "--model",
         "SNC-EB600", "--firmware", "1.32.00", "--address", stated},
        placement, true);

    ASSERT_EQ(scan.results.size(), 1u) << scan.simulatorText;
    const std::string& key = scan.results.begin()->first;
    const CameraRecord& record = scan.results.begin()->second;
    EXPECT_EQ(key, "08:00:46:01:02:03");
    EXPECT_EQ(record.name, "");
    EXPECT_EQ(record.mac, "08:00:46:01:02:03");
    EXPECT_EQ(record.ip, ParseIpAddress(stated));
    EXPECT_EQ(record.adapterIp, qtest::kScanServerAddress);
    EXPECT_EQ(record.ipText, "");
    EXPECT_EQ(record.model, "SNC-EB600");
    EXPECT_EQ(record.firmware, "1.32.00");
    EXPECT_EQ(record.oem, "");
    EXPECT_EQ(record.key, "");
    EXPECT_EQ(record.pluginId, 0x120000u);
    EXPECT_EQ(record.rawText, "");
    // The second answer files nothing new.
    EXPECT_EQ(scan.passes.active, 1);

    const std::string discovered = std::string(" SONY: 08:00:46:01:02:03 @ ") +
                                   IpToString(placement.camera) + " discovered";
    std::size_t discoveredLines = 0;
    std::size_t addingLines = 0;
    for (const auto& entry : scan.log) {
        discoveredLines += entry.level == 0 && entry.text == discovered ? 1 : 0;
        addingLines +=
            entry.level == 0 && entry.text == "     Adding SONY: 08:00:46:01:02:03 " ? 1 : 0;
    }
    EXPECT_EQ(discoveredLines, 2u) << scan.logDump;
    EXPECT_EQ(addingLines, 1u) << scan.logDump;
    EXPECT_EQ(scan.log.size(), 3u) << scan.logDump;

    EXPECT_EQ(scan.SimulatorCount("PROBE sony from 192.0.2.1:2380 bytes 14 match"), 1u)
        << scan.simulatorText;
    EXPECT_EQ(scan.SimulatorCount("PROBE"), 1u) << scan.simulatorText;
}

TEST_P(SonyScan, DropsACameraStatingTheServersAddress)
{
    QTEST_REQUIRE_NETNS();
    const qtest::CameraPlacement& placement = qtest::kCameraPlacements[GetParam()];
    const ServerAdapters adapters(qtest::kScanServerAddress);
    SonyDetection detector(qtest::TestOwner());
    const qtest::SimulatedScan scan = qtest::ScanSimulatedCamera(
        detector, {"--vendor", "sony", "--mac", "08:00:46:01:02:03", "--address", "192.0.2.1"},
        placement, false);

    EXPECT_TRUE(scan.results.empty());
    EXPECT_EQ(scan.passes.active, 0);
    EXPECT_EQ(scan.SimulatorCount("REPLY sony"), 2u) << scan.simulatorText;
    const std::string discovered = std::string(" SONY: 08:00:46:01:02:03 @ ") +
                                   IpToString(placement.camera) + " discovered";
    ASSERT_EQ(scan.log.size(), 2u) << scan.logDump;
    for (const auto& entry : scan.log) {
        EXPECT_EQ(entry.level, 0);
        EXPECT_EQ(entry.text, discovered);
    }
}

INSTANTIATE_TEST_SUITE_P(Placements, SonyScan, ::testing::Range(0, 2),
                         qtest::PlacementName);

TEST(SonyOwnEnquiry, ComingBackFilesNothing)
{
    QTEST_REQUIRE_NETNS();
    SonyDetection detector(qtest::TestOwner());
    qtest::ExpectOwnEchoIgnored(detector, kSonyPort);
}

}  // namespace
