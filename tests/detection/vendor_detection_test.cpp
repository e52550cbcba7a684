// Each vendor detector against a simulated camera of its vendor on the test network.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "detection/vendors/acti_detection.h"
#include "detection/vendors/arecont_detection.h"
#include "detection/vendors/canon_detection.h"
#include "detection/vendors/ganz_detection.h"
#include "detection/vendors/ioimage_detection.h"
#include "detection_test_support.h"
#include "plugin/host_messages.h"
#include "support/camera_simulator.h"
#include "support/log_recorder.h"
#include "simulated_camera_scan.h"
#include "support/netns.h"

namespace {

using quillon::ipaddress;

// The server's side of the link. It is the adapter address expected in the filed records and the
// source address in the probe lines below, so these must change together.
const ipaddress kServerAddress(192, 0, 2, 1);

// One row drives the simulator and holds what the detector should file. The camera's own address
// and the adapter's address are left out of the row, because the first depends on the placement;
// the test adds both.
struct VendorCase {
    const char* vendor;
    // A factory instead of a detector, so that each test starts with an empty result map.
    qtest::DetectorMaker make;
    // Simulator arguments without "--vendor", which the test appends from the vendor field.
    std::vector<std::string> camera;
    // The probe as the simulator reports it; empty for a vendor that only listens.
    std::string probeLine;
    CameraRecord expected;
    // Keyed by the sender's address rather than the MAC text.
    bool addressKey;
};

using qtest::Maker;

CameraRecord Expected(const char* name, const char* mac, const char* model, const char* firmware,
                      uint32_t pluginId)
{
    return qtest::FiledCamera(name, mac, model, firmware, "", pluginId);
}

// The order counts: tests pick their row by index, and the suite's range must cover the number of
// rows. The MAC given to the simulator and the one expected can differ in form, since one detector
// writes "00:1A:07:3C:4D:5E" as "001A073C4D5E". The two rows without a MAC are those keyed by
// address.
std::vector<VendorCase> Cases()
{
    return {
        {"acti", Maker<ActiDetection>(),
         {"--name", "lobby", "--mac", "00:0F:7C:01:02:03", "--model", "KCM-5611", "--firmware",
          "A1D-220-V3.12"},
         "PROBE acti from 192.0.2.1:6005 bytes 8 match",
         Expected("lobby", "00:0F:7C:01:02:03", "KCM-5611", "A1D-220-V3.12", 0x160000), false},
        {"arecont", Maker<ArecontDetection>(),
         {"--name", "AV2155", "--mac", "00:1A:07:3C:4D:5E", "--model", "2155", "--firmware", "65"},
         "PROBE arecont from 192.0.2.1:4554 bytes 22 match",
         Expected("AV2155", "001A073C4D5E", "2155", "65", 0x180000), false},
        {"canon", Maker<CanonDetection>(),
         {"--name", "gate", "--model", "VB-M40", "--firmware", "1.0.3"},
         "PROBE canon from 192.0.2.1:52220 bytes 44 match",
         Expected("gate", "", "VB-M40", "1.0.3", 0x250000), true},
        {"ganz", Maker<GanzDetection>(),
         {"--name", "dock", "--mac", "00:13:23:AA:BB:CC", "--model", "ZN-C1", "--firmware",
          "2.1"},
         "PROBE ganz from 192.0.2.1:58002 bytes 596 match",
         Expected("dock", "00:13:23:AA:BB:CC", "ZN-C1", "2.1", 0x290000), false},
        {"ioimage", Maker<IoimageDetection>(), {"--announce-interval", "100"}, "",
         Expected("", "", "", "", 0x220000), true},
    };
}

// The first number of the pair picks the row of Cases(), the second the camera's placement.
class VendorDetection : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(VendorDetection, FindsTheSimulatedCameraOnce)
{
    QTEST_REQUIRE_NETNS();
    const VendorCase c = Cases()[std::get<0>(GetParam())];
    const qtest::CameraPlacement& placement = qtest::kCameraPlacements[std::get<1>(GetParam())];

    std::vector<std::string> arguments = c.camera;
    arguments.insert(arguments.end(), {"--vendor", c.vendor});
    // The word the simulator prints when it sends: an announcement of its own for a detector that
    // just listens, a reply for one that probes.
    const std::string sent = c.probeLine.empty() ? "ANNOUNCE" : "REPLY";
    std::unique_ptr<UDPCameraDetection> detector = c.make();
    const qtest::SimulatedScan scan =
        qtest::ScanSimulatedCamera(*detector, arguments, placement, true, sent);

    // Exactly one result, although the camera is required below to have sent at least twice. This
    // must be an assertion, since the next lines dereference begin().
    ASSERT_EQ(scan.results.size(), 1u) << scan.simulatorText;
    const std::string& key = scan.results.begin()->first;
    // Completed on a copy: the camera's address comes from the placement, and the adapter's is the
    // same for all rows.
    CameraRecord expected = c.expected;
    expected.ip = placement.camera;
    expected.adapterIp = kServerAddress;
    qtest::ExpectFiledAs(scan.results.begin()->second, expected);
    EXPECT_EQ(key, c.addressKey ? AddressKey(placement.camera) : c.expected.mac);
    if (c.probeLine.empty()) {
        // Listening counts as activity on every pass.
        EXPECT_EQ(scan.passes.active, scan.passes.passes);
    } else {
        // The second answer files nothing new.
        EXPECT_EQ(scan.passes.active, 1);
    }
    EXPECT_TRUE(scan.log.empty()) << scan.logDump;

    if (!c.probeLine.empty()) {
        // The two counts belong together. One line matches the full text and one line in all
        // mentions a probe, so there was a single probe and it had the right source port, length
        // and content.
        EXPECT_EQ(scan.SimulatorCount(c.probeLine), 1u) << scan.simulatorText;
        EXPECT_EQ(scan.SimulatorCount("PROBE"), 1u) << scan.simulatorText;
    }
    // Without a second message from the camera, the check for a single result would say nothing
    // about duplicates.
    EXPECT_GE(scan.SimulatorCount(sent), 2u) << scan.simulatorText;
}

// Joins vendor and placement, as in "acti_" plus the placement's name. gtest needs these names to
// be unique and made of letters, digits and underscores, so a new vendor text has to keep to that.
std::string CaseName(const ::testing::TestParamInfo<std::tuple<int, int>>& info)
{
    return std::string(Cases()[std::get<0>(info.param)].vendor) + "_" +
           qtest::kCameraPlacements[std::get<1>(info.param)].name;
}

// Range leaves out its end, so this runs rows 0 to 4 with placements 0 and 1, ten tests in all. A
// row added to Cases() is not run until the 5 is raised.
INSTANTIATE_TEST_SUITE_P(Vendors, VendorDetection,
                         ::testing::Combine(::testing::Range(0, 5), ::testing::Range(0, 2)),
                         CaseName);

// The detectors whose probe goes out from the port they listen on hear it come back.
TEST(OwnBroadcast, ComingBackFilesNothing)
{
    QTEST_REQUIRE_NETNS();
    struct Case {
        qtest::DetectorMaker make;
        uint16_t port;
    };
    // The ports are the source ports seen in these two detectors' probe lines above.
    const Case cases[] = {{Maker<ActiDetection>(), 6005}, {Maker<CanonDetection>(), 52220}};
    for (const auto& c : cases) {
        std::unique_ptr<UDPCameraDetection> detector = c.make();
        qtest::ExpectOwnEchoIgnored(*detector, c.port);
    }
}

// The multicast membership follows the socket's device, whatever index the host lists for the
// adapter, and never the routing table.
TEST(IoimageMembership, JoinsOnTheSocketsOwnDevice)
{
    QTEST_REQUIRE_NETNS();
    struct Case {
        const char* what;
        // The host's index is this device's, or fixed when null.
        const char* indexOf;
        unsigned int fixed;
    };
    // The indexes run from absent through right and wrong to nonexistent, and the expected outcome
    // is the same for each: joined on srv0, not on srv1, with nothing logged.
    const Case cases[] = {
        {"no index", nullptr, 0},
        {"the device's own index", "srv0", 0},
        {"the loopback's index", nullptr, 1},
        {"the other adapter's index", "srv1", 0},
        {"an index of no interface", nullptr, 9999},
    };
    qtest::TestNetwork network;
    const std::string server = network.AddNamespace("server");
    const std::string camera = network.AddNamespace("camera");
    const std::string other = network.AddNamespace("other");
    network.Link(server, "srv0", "192.0.2.1/24", camera, "cam0", "192.0.2.10/24");
    network.Link(server, "srv1", "198.51.100.1/24", other, "oth0", "198.51.100.2/24");
    // Left to the routing table, the group would be joined on srv1.
    ASSERT_EQ(network.Exec(server, "ip route add default via 198.51.100.2 dev srv1"), 0);
    // Started once and left announcing for all the cases, so each new detector has something to
    // hear.
    qtest::CameraSimulator simulator(
        network, camera, {"--vendor", "ioimage", "--device", "cam0", "--announce-interval", "100"});

    network.RunIn(server, [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            qtest::LogRecorder log;
            IoimageDetection detector(qtest::TestOwner());
            AdapterInfo adapter = qtest::TestAdapter("srv0", kServerAddress);
            // Interface indexes belong to a network namespace, so the name must be looked up here,
            // inside RunIn, and not where the table is built.
            adapter.index = c.indexOf != nullptr ? if_nametoindex(c.indexOf) : c.fixed;
            detector.BindAdapter("02-00-00-00-00-01", adapter);
            // The passes end early once a camera is filed; the check after them catches the case
            // where none was.
            qtest::RunPasses(detector, 250, 20, [&] { return !detector.results.empty(); });
            EXPECT_EQ(detector.results.size(), 1u) << simulator.Text();
            std::string groups;
            network.Exec(server, "ip maddr show dev srv0", &groups);
            EXPECT_NE(groups.find("224.9.9.9"), std::string::npos) << groups;
            // The same string is used for the second listing, so Exec has to replace the srv0
            // text; otherwise the group would be found again and the check below would fail.
            network.Exec(server, "ip maddr show dev srv1", &groups);
            EXPECT_EQ(groups.find("224.9.9.9"), std::string::npos) << groups;
            EXPECT_TRUE(log.Entries().empty()) << log.Dump();
        }
    });
}

// With neither the device name nor the host's index naming an interface, there is nothing to
// join on; the scan must not go on silently deaf.
TEST(IoimageMembership, AFailedJoinIsLogged)
{
    QTEST_REQUIRE_NETNS();
    qtest::TestNetwork network;
    const std::string server = network.AddNamespace("server");
    network.RunIn(server, [&] {
        qtest::LogRecorder log;
        IoimageDetection detector(qtest::TestOwner());
        // No link is made in this namespace, so "srv9" names no interface, and index 9999 closes
        // the other way of finding one.
        AdapterInfo adapter = qtest::TestAdapter("srv9", kServerAddress);
        adapter.index = 9999;
        detector.BindAdapter("02-00-00-00-00-01", adapter);
        // The failed join also has to show in the return value. The count below covers both calls,
        // so the failure must be logged once and not again by SendProbe.
        EXPECT_FALSE(detector.SendProbe());
        EXPECT_EQ(log.Count(LogFailure, "ioimage camera detection: could not join multicast group "
                                        "224.9.9.9 on srv9 (interface index 9999): "
                                        "No such device"),
                  1u)
            << log.Dump();
    });
}

}  // namespace
