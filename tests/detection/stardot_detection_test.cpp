// The StarDot detector: its reply text fed directly and a whole scan against a simulated
// camera.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detection/vendors/stardot_detection.h"
#include "detection_test_support.h"
#include "simulated_camera_scan.h"

namespace {

using quillon::ipaddress;

constexpr uint16_t kStarDotPort = 7364;
// The largest datagram the receive buffer holds.
constexpr std::size_t kMaxBuffer = 65535;

const std::string kReply =
    "StarDot/cam1 Version 2.1 id=00:30:f4:01:02:03 subtype=NetCamSC\r\n";

using Parsed = qtest::ParsedReply;

Parsed Parse(const std::string& datagram)
{
    return qtest::ParseReplyWith(&StarDotDetection::ParseReply, datagram);
}

TEST(StarDotParser, ReadsTheFourMarkedValues)
{
    struct Case {
        const char* what;
        std::string datagram;
        std::string name;
        std::string mac;
        std::string model;
        std::string firmware;
    };
    const std::string farAway(kMaxBuffer - kReply.size(), 'x');
    const Case cases[] = {
        {"the camera's line", kReply, "cam1", "0030f4010203", "NetCamSC", "2.1"},
        {"markers in any order",
         "subtype=X id=00:30:f4:01:02:03 StarDot/cam1 Version 2.1", "cam1", "0030f4010203", "X",
         "2.1"},
        {"values end at any white space",
         "StarDot/a\tVersion b\nid=0-0-3-0-F-4\vsubtype=c\f", "a", "0030F4", "c", "b"},
        {"the first of two markers counts",
         "StarDot/first StarDot/second Version 1 id=01 subtype=s", "first", "01", "s", "1"},
        {"a marker inside a word counts", "xStarDot/n xVersion 1 myid=0a notsubtype=m", "n",
         "0a", "m", "1"},
        {"markers at the very end of a maximum-size datagram", farAway + kReply, "cam1",
         "0030f4010203", "NetCamSC", "2.1"},
        {"the text ends at its first NUL",
         std::string("StarDot/cam1 Version 2.1 id=0030f4010203 subtype=") + '\0' + "NetCamSC",
         "", "", "", ""},
        {"without Version", "subtype=X id=00:30:f4:01:02:03 StarDot/cam1", "", "", "", ""},
        {"an id without hex digits", "StarDot/a Version 1 id=zz:yy subtype=m", "", "", "", ""},
        {"a marker with nothing after it", "StarDot/a Version 1 id=01 subtype=", "", "", "", ""},
        {"the one-byte probe coming back", std::string(1, '\0'), "", "", "", ""},
        {"one byte of text", "S", "", "", "", ""},
        {"the empty datagram", "", "", "", "", ""},
        {"a maximum-size datagram without markers", std::string(kMaxBuffer, 'S'), "", "", "",
         ""},
        {"a maximum-size datagram ending in a marker",
         std::string(kMaxBuffer - 3, ' ') + "id=", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Parsed p = Parse(c.datagram);
        const bool expected = !c.mac.empty();
        ASSERT_EQ(p.accepted, expected);
        if (!expected) {
            continue;
        }
        EXPECT_EQ(p.record.name, c.name);
        EXPECT_EQ(p.record.mac, c.mac);
        EXPECT_EQ(p.key, c.mac);
        EXPECT_EQ(p.record.model, c.model);
        EXPECT_EQ(p.record.firmware, c.firmware);
        EXPECT_EQ(p.record.ip, ipaddress(192, 0, 2, 10));
        EXPECT_EQ(p.record.ipText, "");
        EXPECT_EQ(p.record.oem, "");
    }
}

class StarDotScan : public ::testing::TestWithParam<int> {};

TEST_P(StarDotScan, FindsTheSimulatedCameraOnce)
{
    QTEST_REQUIRE_NETNS();
    const qtest::CameraPlacement& placement = qtest::kCameraPlacements[GetParam()];
    StarDotDetection detector(qtest::TestOwner());
    const qtest::SimulatedScan scan = qtest::ScanSimulatedCamera(
        detector,
        {"--vendor", "stardot", "--name", "dock", "--mac", "00:30:F4:0A:0B:0C", "--model",
         "NetCamSC", "--firmware", "1.0.21"},
        placement, true);

    ASSERT_EQ(scan.results.size(), 1u) << scan.simulatorText;
    const std::string& key = scan.results.begin()->first;
    const CameraRecord& record = scan.results.begin()->second;
    EXPECT_EQ(key, "0030F40A0B0C");
    EXPECT_EQ(record.name, "dock");
    EXPECT_EQ(record.mac, "0030F40A0B0C");
    EXPECT_EQ(record.ip, placement.camera);
    EXPECT_EQ(record.adapterIp, qtest::kScanServerAddress);
    EXPECT_EQ(record.ipText, "");
    EXPECT_EQ(record.model, "NetCamSC");
    EXPECT_EQ(record.firmware, "1.0.21");
    EXPECT_EQ(record.oem, "");
    EXPECT_EQ(record.key, "");
    EXPECT_EQ(record.pluginId, 0x230000u);
    EXPECT_EQ(record.rawText, "");
    // The second answer files nothing new.
    EXPECT_EQ(scan.passes.active, 1);
    EXPECT_TRUE(scan.log.empty()) << scan.logDump;

    EXPECT_EQ(scan.SimulatorCount("PROBE stardot from 192.0.2.1:7364 bytes 1 match"), 1u)
        << scan.simulatorText;
    EXPECT_EQ(scan.SimulatorCount("PROBE"), 1u) << scan.simulatorText;
}

INSTANTIATE_TEST_SUITE_P(Placements, StarDotScan, ::testing::Range(0, 2),
                         qtest::PlacementName);

TEST(StarDotOwnProbe, ComingBackFilesNothing)
{
    QTEST_REQUIRE_NETNS();
    StarDotDetection detector(qtest::TestOwner());
    qtest::ExpectOwnEchoIgnored(detector, kStarDotPort);
}

}  // namespace
