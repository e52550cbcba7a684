// The Hikvision and Samsung detectors on the test network: against simulated cameras, against
// replies sent straight to their sockets, and without a message id for their probes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "detection/vendors/hikvision_detection.h"
#include "detection/vendors/samsung_detection.h"
#include "detection_test_support.h"
#include "plugin/guid.h"
#include "plugin/host_messages.h"
#include "simulated_camera_scan.h"
#include "support/camera_simulator.h"
#include "support/log_recorder.h"
#include "support/netns.h"

namespace {

using quillon::ipaddress;

const ipaddress kServerAddress(192, 0, 2, 1);
const char kAdapterMac[] = "02-00-00-00-00-01";

using qtest::Maker;

// One row per vendor. The vendor text is both the simulator's --vendor argument and the first half
// of the test's name, so it has to stay within the letters, digits and underscores GoogleTest
// allows there.
struct CameraCase {
    const char* vendor;
    qtest::DetectorMaker make;
    // Simulator arguments without --vendor, which the test appends. The identity given here has to
    // agree with expected, which is written out separately.
    std::vector<std::string> camera;
    // The start and the end of the simulator's line for the probe; the local port between
    // them is the kernel's choice for Hikvision.
    std::string probeFrom;
    // Compared with the end of the line, so "bytes 124 mismatch at 51" does not pass for " bytes
    // 124 match".
    std::string probeMatch;
    // The ip and adapterIp are left open here, since they depend on the placement; the test fills
    // them in before it compares.
    CameraRecord expected;
    // The reply states the address, so the sender's address is not the camera's.
    bool addressFromReply;
    // Every pass counts as activity, new camera or not.
    bool alwaysActive;
};

// A function pointer carries no default arguments, so the rows below spell out all six.
const auto Expected = &qtest::FiledCamera;

// Builds a new list on each call. The rows are picked by index, so their order and number have to
// agree with the first Range of the instantiation below.
std::vector<CameraCase> CameraCases()
{
    return {
        {"hikvision", Maker<HikvisionDetection>(),
         {"--name", "NTH-IP2MP-B", "--mac", "c0-56-e3-01-02-03", "--firmware",
          "V5.4.5build 170123"},
         "PROBE hikvision from 192.0.2.1:", " bytes 124 match",
         Expected("NTH-IP2MP-B", "c0-56-e3-01-02-03", "NTH-IP2MP-B", "V5.4.5build 170123",
                  "Northern", 0x350000),
         false, true},
        {"samsung", Maker<DetectSamsung>(),
         {"--mac", "00:09:18:01:02:03", "--model", "XNV-6080", "--ip", "198.51.100.77"},
         "PROBE samsung from 192.0.2.1:7711", " bytes 262 match",
         Expected("", "00:09:18:01:02:03", "XNV-6080", "", "Hanwha Vision", 0x410000), true,
         false},
    };
}

// Counts the lines that begin with start and finish with end, whatever stands between them. That
// is how a line is recognised although it holds a port number the test cannot know beforehand.
std::size_t LinesBetween(const qtest::SimulatedScan& scan, const std::string& start,
                         const std::string& end)
{
    std::size_t count = 0;
    for (const auto& line : scan.simulatorLines) {
        // The size check has to come before the second compare: for a line shorter than end the
        // subtraction would wrap around and compare would throw. The first compare needs no such
        // check, as position 0 is valid in a line of any length.
        if (line.compare(0, start.size(), start) == 0 && line.size() >= end.size() &&
            line.compare(line.size() - end.size(), end.size(), end) == 0) {
            ++count;
        }
    }
    return count;
}

// The first number picks a row of CameraCases(), the second an entry of qtest::kCameraPlacements.
class HikvisionSamsungCamera : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(HikvisionSamsungCamera, FindsTheSimulatedCameraOnce)
{
    QTEST_REQUIRE_NETNS();
    // A copy, not a reference: CameraCases() returns a temporary vector that is gone at the end of
    // this statement.
    const CameraCase c = CameraCases()[std::get<0>(GetParam())];
    const qtest::CameraPlacement& placement = qtest::kCameraPlacements[std::get<1>(GetParam())];

    std::vector<std::string> arguments = c.camera;
    arguments.insert(arguments.end(), {"--vendor", c.vendor});
    std::unique_ptr<UDPCameraDetection> detector = c.make();
    const qtest::SimulatedScan scan =
        qtest::ScanSimulatedCamera(*detector, arguments, placement, true);

    // Has to end the test on failure, since the next line dereferences begin(), which an empty map
    // does not allow.
    ASSERT_EQ(scan.results.size(), 1u) << scan.simulatorText;
    const std::string& key = scan.results.begin()->first;
    EXPECT_EQ(key, c.expected.mac);
    CameraRecord expected = c.expected;
    // Samsung is expected under the address of its --ip argument, Hikvision under the address the
    // placement gives the camera.
    expected.ip = c.addressFromReply ? ipaddress(198, 51, 100, 77) : placement.camera;
    expected.adapterIp = kServerAddress;
    qtest::ExpectFiledAs(scan.results.begin()->second, expected);
    // With three passes, for example, Hikvision has to report three active ones, while Samsung
    // reports just the one that filed the camera.
    if (c.alwaysActive) {
        EXPECT_EQ(scan.passes.active, scan.passes.passes);
    } else {
        // The second answer files nothing new.
        EXPECT_EQ(scan.passes.active, 1);
    }
    EXPECT_TRUE(scan.log.empty()) << scan.logDump;

    const std::size_t matches = LinesBetween(scan, c.probeFrom, c.probeMatch);
    EXPECT_GT(matches, 0u) << scan.simulatorText;
    EXPECT_EQ(matches, 1u) << scan.simulatorText;
    // Together with the count of matching lines this says that the scan sent a single probe and
    // that it was the matching one; a second probe with wrong bytes would raise only this count.
    EXPECT_EQ(scan.SimulatorCount("PROBE"), 1u) << scan.simulatorText;
    // At least two answers reached the detector's side of the link, so the single result above
    // also shows that a repeated answer does not become a second camera.
    EXPECT_GE(scan.SimulatorCount("REPLY"), 2u) << scan.simulatorText;
}

// GoogleTest calls this while it registers the tests, before any test body runs. The names have to
// be unique, which holds as long as no two vendors and no two placements share a name.
std::string CaseName(const ::testing::TestParamInfo<std::tuple<int, int>>& info)
{
    return std::string(CameraCases()[std::get<0>(info.param)].vendor) + "_" +
           qtest::kCameraPlacements[std::get<1>(info.param)].name;
}

// Range leaves out its end, so each one yields 0 and 1 and there are four tests. A third row in
// CameraCases() would not run until the first range is widened to match.
INSTANTIATE_TEST_SUITE_P(Vendors, HikvisionSamsungCamera,
                         ::testing::Combine(::testing::Range(0, 2), ::testing::Range(0, 2)),
                         CaseName);

// ---- Datagrams sent straight to the simulator or to a detector's socket

uint16_t LocalPort(int fd)
{
    // Zeroed first, so a failing getsockname gives port 0 instead of a stray value.
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // A socket stays in the namespace it was created in, so this can be asked from outside that
    // namespace, as the tests below do.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Call it inside RunIn: the socket belongs to the namespace of the thread that creates it, and
// that decides which link the datagram leaves by. It is not bound, so the kernel picks the
// sender's port anew for each datagram.
void SendTo(const ipaddress& to, uint16_t port, const std::string& bytes)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // NetworkOrder() already gives the byte order sockaddr_in wants, so unlike the port it is not
    // converted.
    address.sin_addr.s_addr = to.NetworkOrder();
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address),
           sizeof address);
    close(fd);
}

// One pass of the owner's loop, with time for a datagram on its way to arrive.
int Pass(UDPCameraDetection& detector)
{
    // PrepareSelect adds descriptors to the sets it is given, and select then overwrites them with
    // those that are ready, so each pass starts from fresh, empty sets.
    fd_set read, write, except;
    FD_ZERO(&read);
    FD_ZERO(&write);
    FD_ZERO(&except);
    const int highest = detector.PrepareSelect(&read, &write, &except);
    // Two seconds at the most; select returns sooner once a descriptor is ready. A pass in which
    // nothing arrives takes the whole time, and ProcessReadable then gets empty sets.
    timeval timeout{2, 0};
    select(highest + 1, &read, &write, &except, &timeout);
    return detector.ProcessReadable(&read, &write, &except);
}

// A reply of the full message length, zero except for the type byte 0x0B, the MAC text at byte 19
// and the address text at byte 37. The MAC has 18 bytes before the address begins, so
// SamsungReply("a") leaves 17 zero bytes after its one letter, and a text longer than 18 would be
// partly overwritten.
std::string SamsungReply(const std::string& mac)
{
    std::string reply(DetectSamsung::kMessageLength, '\0');
    reply[0] = 0x0B;
    reply.replace(19, mac.size(), mac);
    reply.replace(37, 10, "192.0.2.10");
    return reply;
}

// The simulator takes a message id only in the form the detectors write it.
TEST(HikvisionSamsungSimulator, ChecksTheMessageIdByPattern)
{
    QTEST_REQUIRE_NETNS();
    // This head is 51 bytes long, the id 36 and the tail 37, which makes the 124 bytes of the
    // verdicts and puts the id at byte 51.
    const std::string inquiryHead = "<?xml version=\"1.1\" encoding=\"utf-8\"?><Probe><Uuid>";
    const std::string inquiryTail = "</Uuid><Types>inquiry</Types></Probe>";
    // The id follows the type byte, so it starts at byte 1. The ids used here are 18 characters
    // long, and replacing as many bytes as are written keeps the length at 262.
    const auto samsung = [](const std::string& id) {
        std::string request(DetectSamsung::kMessageLength, '\0');
        request[0] = 0x01;
        request.replace(1, id.size(), id);
        return request.substr(0, DetectSamsung::kMessageLength);
    };
    struct Case {
        const char* vendor;
        uint16_t port;
        std::string probe;
        const char* verdict;
    };
    // A wrong id is reported at the position where it starts, not at the character that is wrong.
    // The '+' is the id's character 23, byte 74 of the probe, yet the verdict says 51; the 'g' is
    // at byte 18 and the verdict says 1. Upper-case hex digits are refused as well.
    const Case cases[] = {
        {"hikvision", 37020,
         inquiryHead + "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0" + inquiryTail, "bytes 124 match"},
        {"hikvision", 37020,
         inquiryHead + "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0" + inquiryTail,
         "bytes 124 mismatch at 51"},
        {"hikvision", 37020,
         inquiryHead + "0f1e2d3c-4b5a-6978-8796+a5b4c3d2e1f0" + inquiryTail,
         "bytes 124 mismatch at 51"},
        {"hikvision", 37020, inquiryHead + "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f" + inquiryTail,
         "bytes 123 mismatch at 51"},
        {"samsung", 7701, samsung("0f1e2d3c-4b5a-6978"), "bytes 262 match"},
        {"samsung", 7701, samsung("0f1e2d3c-4b5a-697g"), "bytes 262 mismatch at 1"},
        {"samsung", 7701, samsung("0f1e2d3c4b5a-69780"), "bytes 262 mismatch at 1"},
    };
    qtest::TestNetwork network;
    const std::string server = network.AddNamespace("server");
    const std::string camera = network.AddNamespace("camera");
    network.Link(server, "srv0", "192.0.2.1/24", camera, "cam0", "192.0.2.10/24");
    qtest::CameraSimulator simulator(
        network, camera, {"--vendor", "hikvision", "--vendor", "samsung", "--device", "cam0"});
    // The simulator's lines pile up over the cases, so WaitFor is given the running total: the
    // third case waits for the third PROBE line. Waiting for one line each time would be satisfied
    // by an old one.
    std::size_t probes = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probe);
        network.RunIn(server, [&] { SendTo(ipaddress(192, 0, 2, 10), c.port, c.probe); });
        ASSERT_TRUE(simulator.WaitFor("PROBE", ++probes, 5000)) << simulator.Text();
        std::string line;
        // Goes through all the lines and keeps the last PROBE line, which belongs to the probe
        // just sent.
        for (const auto& reported : simulator.Lines()) {
            if (reported.compare(0, 6, "PROBE ") == 0) {
                line = reported;
            }
        }
        const std::string start = "PROBE " + std::string(c.vendor) + " from 192.0.2.1:";
        EXPECT_EQ(line.compare(0, start.size(), start), 0) << line;
        // Relies on the wait above having seen a PROBE line; an empty line would make the start
        // position wrap around and substr throw.
        EXPECT_EQ(line.substr(line.size() - std::strlen(c.verdict)), c.verdict) << line;
    }
}

TEST(HikvisionSamsungReplies, ActivityAndFilingPerDatagram)
{
    QTEST_REQUIRE_NETNS();
    // What the pass returns for the datagram, and how many cameras are filed after it in total,
    // not how many it added.
    struct Step {
        std::string datagram;
        int result;
        std::size_t results;
    };
    struct Case {
        const char* what;
        qtest::DetectorMaker make;
        std::vector<Step> steps;
    };
    // The same MAC with two descriptions, so that the name filed at the end tells which of the two
    // replies was kept.
    const std::string hikvisionA = "<R><MAC>a</MAC><DeviceDescription>first</DeviceDescription></R>";
    const std::string hikvisionA2 = "<R><MAC>a</MAC><DeviceDescription>second</DeviceDescription></R>";
    // The steps of a row build on each other. For Hikvision "<R/>" names no MAC and is filed under
    // the empty key, making two; "<R></R>" lands on that same key, so the count stays 2 although
    // the pass is active. For Samsung a repeated reply is no activity, and "short" is not of the
    // message length.
    const Case cases[] = {
        {"HikVision", Maker<HikvisionDetection>(),
         {{hikvisionA, 1, 1},
          // A camera already filed is still activity.
          {hikvisionA2, 1, 1},
          {"not xml", 0, 1},
          {"<R/>", 1, 2},
          {"<R></R>", 1, 2}}},
        {"Samsung", Maker<DetectSamsung>(),
         {{SamsungReply("a"), 1, 1},
          {SamsungReply("a"), 0, 1},
          {"short", 0, 1},
          {SamsungReply("b"), 1, 2}}},
    };
    qtest::TestNetwork network;
    const std::string server = network.AddNamespace("server");
    const std::string camera = network.AddNamespace("camera");
    network.Link(server, "srv0", "192.0.2.1/24", camera, "cam0", "192.0.2.10/24");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<UDPCameraDetection> detector = c.make();
        network.RunIn(server, [&] {
            detector->BindAdapter(kAdapterMac, qtest::TestAdapter("srv0", kServerAddress));
            fd_set read, write, except;
            FD_ZERO(&read);
            FD_ZERO(&write);
            FD_ZERO(&except);
            // An ASSERT inside the lambda leaves only the lambda. The check of the socket count
            // after it is what stops the test itself.
            ASSERT_GE(detector->PrepareSelect(&read, &write, &except), 0);
        });
        ASSERT_EQ(detector->sockets.size(), 1u);
        const uint16_t port = LocalPort(detector->sockets[0]->Handle());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            // No step expects -1, so a pass that did not run cannot be taken for a quiet one.
            int result = -1;
            // Sent before the pass starts; the datagram waits in the socket's buffer or arrives
            // while select is waiting.
            network.RunIn(camera, [&] { SendTo(kServerAddress, port, step.datagram); });
            network.RunIn(server, [&] { result = Pass(*detector); });
            EXPECT_EQ(result, step.result) << "step " << i;
            EXPECT_EQ(detector->results.size(), step.results) << "step " << i;
        }
        if (std::string(c.what) == "HikVision") {
            // The first reply's name stays although the second was activity too. A missing key
            // makes at() throw, which fails the test.
            EXPECT_EQ(detector->results.at("a").name, "first");
            EXPECT_EQ(detector->results.at("").name, "");
        }
        network.RunIn(server, [&] { detector->Stop(); });
    }
}

// test(c, detector, log) for each case's detector in turn, in the server's namespace of one
// link, bound to srv0 and with the log recorded.
template <typename Case, std::size_t N, typename Test>
void EachBoundDetector(const Case (&cases)[N], const Test& test)
{
    // One network serves all the cases, one detector after the other. Each case type needs a
    // member make, and the array's length is deduced from the argument.
    qtest::TestNetwork network;
    const std::string server = network.AddNamespace("server");
    const std::string camera = network.AddNamespace("camera");
    network.Link(server, "srv0", "192.0.2.1/24", camera, "cam0", "192.0.2.10/24");
    for (const auto& c : cases) {
        network.RunIn(server, [&] {
            // New for each case, so the counts start at zero. It is declared before the detector
            // and therefore destroyed after it.
            qtest::LogRecorder log;
            std::unique_ptr<UDPCameraDetection> detector = c.make();
            SCOPED_TRACE(detector->Name());
            detector->BindAdapter(kAdapterMac, qtest::TestAdapter("srv0", kServerAddress));
            test(c, *detector, log);
        });
    }
}

TEST(HikvisionSamsungReplies, AReceiveErrorEndsThePass)
{
    QTEST_REQUIRE_NETNS();
    struct Case {
        qtest::DetectorMaker make;
        const char* line;
    };
    // The end of each line is the C library's text for ENOTSOCK, which receiving on a pipe gives.
    const Case cases[] = {
        {Maker<HikvisionDetection>(), "Error receiving Hikvision detection datagram.  Couldn't "
                                      "receive datagram: Socket operation on non-socket."},
        {Maker<DetectSamsung>(), "Error receiving Samsung detection datagram.  Couldn't receive "
                                 "datagram: Socket operation on non-socket."},
    };
    EachBoundDetector(cases, [](const Case& c, UDPCameraDetection& detector,
                                qtest::LogRecorder& log) {
        // Called directly, without PrepareSelect, to get the one socket whose descriptor is
        // replaced below.
        ASSERT_TRUE(detector.SendProbe());
        ASSERT_EQ(detector.sockets.size(), 1u);
        // The socket's descriptor now names a pipe, so receiving on it fails.
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        // dup2 closes the socket and puts the pipe under the same number, so the detector goes on
        // using its handle without noticing.
        ASSERT_GE(dup2(pipeFds[0], detector.sockets[0]->Handle()), 0);
        fd_set read;
        FD_ZERO(&read);
        // Marked readable by hand: the pipe is empty, so select would not report it and the
        // receive would not be tried.
        FD_SET(detector.sockets[0]->Handle(), &read);
        EXPECT_EQ(detector.ProcessReadable(&read, nullptr, nullptr), 0);
        EXPECT_EQ(log.Count(LogFailure, c.line), 1u) << log.Dump();
        // One entry in all: the pass stops at the failed receive instead of trying again and
        // logging each time.
        EXPECT_EQ(log.Entries().size(), 1u) << log.Dump();
        detector.Stop();
        close(pipeFds[0]);
        close(pipeFds[1]);
    });
}

// An empty read set and no sockets still give 1 for Hikvision, so its return value does not show
// that a datagram came in. This is what alwaysActive stands for in the scan test. No namespace is
// needed, as nothing is sent.
TEST(HikvisionSamsungReplies, WithoutSocketsHikvisionReportsActivity)
{
    HikvisionDetection hikvision(qtest::TestOwner());
    DetectSamsung samsung(qtest::TestOwner());
    fd_set read;
    FD_ZERO(&read);
    EXPECT_EQ(hikvision.ProcessReadable(&read, &read, &read), 1);
    EXPECT_EQ(samsung.ProcessReadable(&read, &read, &read), 0);
}

// Something on the link that hears a probe and sends it straight back to where the detector
// listens: the probe files nothing and logs nothing.
TEST(HikvisionSamsungReplies, OwnProbesComingBackFileNothing)
{
    QTEST_REQUIRE_NETNS();
    struct Case {
        qtest::DetectorMaker make;
        uint16_t port;
        // The group the probe is sent to, joined by the listener; none for a broadcast.
        const char* group;
    };
    const Case cases[] = {
        {Maker<HikvisionDetection>(), 37020, "239.255.255.250"},
        {Maker<DetectSamsung>(), 7701, nullptr},
    };
    qtest::TestNetwork network;
    const std::string server = network.AddNamespace("server");
    const std::string camera = network.AddNamespace("camera");
    network.Link(server, "srv0", "192.0.2.1/24", camera, "cam0", "192.0.2.10/24");
    for (const auto& c : cases) {
        std::unique_ptr<UDPCameraDetection> detector = c.make();
        SCOPED_TRACE(detector->Name());
        std::unique_ptr<quillon::UdpSocket> listener;
        network.RunIn(camera, [&] {
            // Created in the camera's namespace and kept outside the lambda: it goes on hearing
            // that side of the link even when it is read from within the server's RunIn below.
            listener = std::make_unique<quillon::UdpSocket>(ipaddress(), 0);
            listener->Bind(ipaddress(), c.port, "cam0");
            if (c.group != nullptr) {
                // The index of cam0 has to be looked up in the camera's namespace, since interface
                // indexes belong to a namespace.
                listener->JoinMulticastGroup(ParseIpAddress(c.group),
                                             static_cast<int>(if_nametoindex("cam0")));
            }
        });
        qtest::LogRecorder log;
        std::string probe;
        network.RunIn(server, [&] {
            detector->BindAdapter(kAdapterMac, qtest::TestAdapter("srv0", kServerAddress));
            // A scan sends its probe once, and a loaded machine may drop that one datagram
            // between the namespaces, so a probe not heard is sent again by a new scan.
            for (int scan = 0; scan < 5 && probe.empty(); ++scan) {
                // A repeated scan does not bind the adapter again, so the active flag is set by
                // hand after Stop.
                if (scan > 0) {
                    detector->Stop();
                    detector->active = true;
                }
                Pass(*detector);
                // Larger than either probe, which are 124 and 262 bytes long, so neither is cut
                // before it is sent back.
                char buffer[2048];
                std::size_t length = 0;
                ipaddress from;
                // The last one heard is the probe of this scan; one from a scan before
                // would carry a message id the detector no longer waits for.
                while (listener->Receive(buffer, sizeof buffer, &length, &from)) {
                    probe.assign(buffer, length);
                }
            }
        });
        ASSERT_FALSE(probe.empty()) << "the probe was not heard on the link\n" << log.Dump();
        ASSERT_EQ(detector->sockets.size(), 1u);
        // Read only now, because a repeated scan may have left the detector with another socket
        // and port.
        const uint16_t port = LocalPort(detector->sockets[0]->Handle());
        network.RunIn(camera, [&] { SendTo(kServerAddress, port, probe); });
        network.RunIn(server, [&] {
            Pass(*detector);
            detector->Stop();
        });
        EXPECT_TRUE(detector->results.empty());
        EXPECT_TRUE(log.Entries().empty()) << log.Dump();
    }
}

// ---- No message id

bool NoRandomBytes(void*, std::size_t)
{
    // Reports failure and leaves the buffer untouched.
    return false;
}

TEST(HikvisionSamsungProbe, WithoutAMessageIdTheProbeIsSkippedForTheScan)
{
    QTEST_REQUIRE_NETNS();
    struct Case {
        qtest::DetectorMaker make;
        const char* line;
    };
    const Case cases[] = {
        {Maker<HikvisionDetection>(),
         "HikVision camera detection is not available.  Could not create the inquiry's message "
         "id."},
        {Maker<DetectSamsung>(),
         "Samsung camera detection is not available.  Could not create the request's message "
         "id."},
    };
    EachBoundDetector(cases, [](const Case& c, UDPCameraDetection& detector,
                                qtest::LogRecorder& log) {
        // Both ways to random bytes have to fail, the source function and the device file. Both
        // settings are global to the process.
        SetRandomSource(&NoRandomBytes);
        SetRandomDevice("/nonexistent/urandom");
        fd_set read, write, except;
        FD_ZERO(&read);
        FD_ZERO(&write);
        FD_ZERO(&except);
        // An EXPECT and not an ASSERT, so that a failure here still reaches the two calls that put
        // the random source back; otherwise later tests would run without one.
        EXPECT_EQ(detector.PrepareSelect(&read, &write, &except), -1);
        SetRandomSource(nullptr);
        SetRandomDevice(nullptr);
        EXPECT_FALSE(detector.active);
        EXPECT_TRUE(detector.sockets.empty());
        EXPECT_EQ(log.Count(LogFailure, c.line), 1u) << log.Dump();
        // The detector stays out of this scan, and takes part in the next.
        EXPECT_EQ(detector.PrepareSelect(&read, &write, &except), -1);
        EXPECT_EQ(log.Count(LogFailure, c.line), 1u) << log.Dump();
        // Random bytes have been available again since the reset above, so it is this new binding
        // that lets the detector take part.
        detector.BindAdapter(kAdapterMac, qtest::TestAdapter("srv0", kServerAddress));
        EXPECT_GE(detector.PrepareSelect(&read, &write, &except), 0);
        EXPECT_EQ(detector.sockets.size(), 1u);
        detector.Stop();
    });
}

}  // namespace
