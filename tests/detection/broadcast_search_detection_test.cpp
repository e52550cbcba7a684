// The IPX, IQeye, Panasonic, Sanyo and Vivotek detectors against simulated cameras on the test
// network, their own packets coming back to them, and hostile replies through their parsers.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "detection/vendors/ipx_detection.h"
#include "detection/vendors/iqeye_detection.h"
#include "detection/vendors/panasonic_detection.h"
#include "detection/vendors/sanyo_detection.h"
#include "detection/vendors/vivotek_detection.h"
#include "util/datagram_view.h"
#include "detection_test_support.h"
#include "simulated_camera_scan.h"
#include "support/camera_simulator.h"
#include "support/log_recorder.h"
#include "support/netns.h"

namespace {

using quillon::ipaddress;

const ipaddress kServerAddress(192, 0, 2, 1);

using Detector = std::unique_ptr<UDPCameraDetection>;

struct SearchCase {
    const char* vendor;
    qtest::DetectorMaker make;
    // The simulated camera; the detector is passed for what only it knows (the probe id).
    std::function<std::vector<std::string>(const UDPCameraDetection&)> camera;
    // Each reported exactly once; together every probe the simulator saw.
    std::vector<std::string> probeLines;
    CameraRecord expected;
};

using qtest::Maker;

std::function<std::vector<std::string>(const UDPCameraDetection&)> Arguments(
    std::vector<std::string> arguments)
{
    return [arguments](const UDPCameraDetection&) { return arguments; };
}

const auto Expected = &qtest::FiledCamera;

std::vector<SearchCase> Cases()
{
    return {
        {"ipx", Maker<IpxDetection>(),
         Arguments({"--name", "yard", "--mac", "00:1A:2B:3C:4D:5E", "--model", "0x1770",
                    "--oem-brand", "21"}),
         {"PROBE ipx from 192.0.2.1:8992 bytes 84 match",
          "PROBE ipx from 192.0.2.1:8992 bytes 4 match"},
         Expected("yard", "00-1a-2b-3c-4d-5e", "Family Camera 1770", "", "Marlow Imaging",
                  0x260000)},
        {"iqeye", Maker<IQEyeDetection>(),
         Arguments({"--name", "porch", "--mac", "00:50:1A:01:02:03", "--model", "IQ042S",
                    "--firmware", "3.4/2", "--oem-model", "198.51.100.77"}),
         {"PROBE iqeye from 192.0.2.1:43283 bytes 8 match"},
         Expected("porch", "00501A010203", "IQ042S", "3.4/2", "", 0x110000)},
        {"panasonic", Maker<PanasonicDetection>(),
         Arguments({"--name", "hall", "--mac", "00:80:45:0A:0B:0C", "--model", "WV-S1131",
                    "--firmware", "2.80"}),
         {"PROBE panasonic from 192.0.2.1:10669 bytes 47 match"},
         Expected("", "0080450A0B0C", "WV-S1131", "", "Panasonic/i-PRO", 0x150000)},
        {"sanyo", Maker<SanyoDetection>(),
         Arguments({"--name", "stairs", "--mac", "08:00:7B:11:22:33", "--model", "VCC-HD2300",
                    "--firmware", "1.02"}),
         {"PROBE sanyo from 192.0.2.1:10000 bytes 512 match"},
         Expected("stairs", "08007B112233", "VCC-HD2300", "1.02", "", 0x310000)},
        {"vivotek", Maker<VivotekDetection>(),
         [](const UDPCameraDetection& detector) {
             const auto& vivotek = static_cast<const VivotekDetection&>(detector);
             return std::vector<std::string>{"--name", "gate", "--mac", "00:02:D1:0A:0B:0C",
                                             "--model", "IP8132", "--firmware", "0100a",
                                             "--vivotek-id", std::to_string(vivotek.probeId)};
         },
         {"PROBE vivotek from 192.0.2.1:{port} bytes 5 match"},
         Expected("", "0002D10A0B0C", "IP8132", "0100a", "", 0x190000)},
    };
}

class BroadcastSearch : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(BroadcastSearch, FindsTheSimulatedCameraOnce)
{
    QTEST_REQUIRE_NETNS();
    const SearchCase c = Cases()[std::get<0>(GetParam())];
    const qtest::CameraPlacement& placement = qtest::kCameraPlacements[std::get<1>(GetParam())];

    Detector detector = c.make();
    std::vector<std::string> arguments = c.camera(*detector);
    arguments.insert(arguments.end(), {"--vendor", c.vendor});
    const qtest::SimulatedScan scan =
        qtest::ScanSimulatedCamera(*detector, arguments, placement, true);

    // The port the detector's socket took, for a detector that lets the system choose.
    ASSERT_EQ(scan.localPorts.size(), 1u);
    const std::string localPort = std::to_string(scan.localPorts[0]);
    ASSERT_EQ(scan.results.size(), 1u) << scan.simulatorText;
    const std::string& key = scan.results.begin()->first;
    CameraRecord expected = c.expected;
    expected.ip = placement.camera;
    expected.adapterIp = kServerAddress;
    qtest::ExpectFiledAs(scan.results.begin()->second, expected);
    EXPECT_EQ(key, c.expected.mac);
    // The second answer files nothing new.
    EXPECT_EQ(scan.passes.active, 1);
    EXPECT_TRUE(scan.log.empty()) << scan.logDump;

    for (std::string line : c.probeLines) {
        const std::size_t port = line.find("{port}");
        if (port != std::string::npos) {
            line.replace(port, 6, localPort);
        }
        EXPECT_EQ(scan.SimulatorCount(line), 1u) << line << "\n" << scan.simulatorText;
    }
    EXPECT_EQ(scan.SimulatorCount("PROBE"), c.probeLines.size()) << scan.simulatorText;
    EXPECT_GE(scan.SimulatorCount("REPLY"), 2u) << scan.simulatorText;
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<int, int>>& info)
{
    return std::string(Cases()[std::get<0>(info.param)].vendor) + "_" +
           qtest::kCameraPlacements[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Vendors, BroadcastSearch,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(Cases().size())),
                                            ::testing::Range(0, 2)),
                         CaseName);

// All of them at once on one adapter, with no camera there: the detectors that listen on the
// port they search hear their own packets (and those of a neighbour on the same port) and
// file none of them.
TEST(BroadcastSearchOwnPackets, ComingBackFileNothing)
{
    QTEST_REQUIRE_NETNS();
    const std::vector<qtest::DetectorMaker> makers = {
        Maker<IpxDetection>(),
        Maker<IQEyeDetection>(),
        Maker<PanasonicDetection>(),
        Maker<SanyoDetection>(),
        Maker<VivotekDetection>(),
    };
    const uint16_t sharedPorts[] = {8992, 43283, 10000};
    qtest::TestNetwork network;
    const std::string server = network.AddNamespace("server");
    const std::string camera = network.AddNamespace("camera");
    network.Link(server, "srv0", "192.0.2.1/24", camera, "cam0", "192.0.2.10/24");
    network.RunIn(server, [&] {
        qtest::LogRecorder log;
        // A second listener on each port shows that the broadcasts did come back.
        std::vector<std::unique_ptr<quillon::UdpSocket>> observers;
        for (uint16_t port : sharedPorts) {
            observers.push_back(std::make_unique<quillon::UdpSocket>(ipaddress(), 0));
            observers.back()->Bind(ipaddress(), port, "srv0");
        }
        std::vector<Detector> detectors;
        for (const auto& make : makers) {
            detectors.push_back(make());
            detectors.back()->BindAdapter("02-00-00-00-00-01",
                                          qtest::TestAdapter("srv0", kServerAddress));
        }
        std::vector<std::size_t> heard(observers.size(), 0);
        for (int pass = 0; pass < 50; ++pass) {
            fd_set read, write, except;
            FD_ZERO(&read);
            FD_ZERO(&write);
            FD_ZERO(&except);
            int highest = -1;
            for (const auto& detector : detectors) {
                highest = std::max(highest, detector->PrepareSelect(&read, &write, &except));
            }
            timeval timeout{0, 10 * 1000};
            select(highest + 1, &read, &write, &except, &timeout);
            for (const auto& detector : detectors) {
                EXPECT_EQ(detector->ProcessReadable(&read, &write, &except), 0)
                    << detector->Name();
            }
            for (std::size_t i = 0; i < observers.size(); ++i) {
                char buffer[1024];
                std::size_t length = 0;
                ipaddress from;
                while (observers[i]->Receive(buffer, sizeof buffer, &length, &from)) {
                    ++heard[i];
                }
            }
        }
        for (std::size_t i = 0; i < observers.size(); ++i) {
            EXPECT_GE(heard[i], 1u) << "port " << sharedPorts[i];
        }
        for (const auto& detector : detectors) {
            EXPECT_TRUE(detector->results.empty()) << detector->Name();
        }
        EXPECT_TRUE(log.Entries().empty()) << log.Dump();
    });
}

// Other searchers' answers reach the detector too; only those that echo its own id are its.
TEST(VivotekReplies, OnlyThoseEchoingTheOwnIdAreFiled)
{
    QTEST_REQUIRE_NETNS();
    qtest::TestNetwork network;
    const std::string server = network.AddNamespace("server");
    const std::string camera = network.AddNamespace("camera");
    network.Link(server, "srv0", "192.0.2.1/24", camera, "cam0", "192.0.2.10/24");
    VivotekDetection detector(qtest::TestOwner());
    uint16_t port = 0;
    network.RunIn(server, [&] {
        detector.BindAdapter("02-00-00-00-00-01", qtest::TestAdapter("srv0", kServerAddress));
        fd_set read, write, except;
        FD_ZERO(&read);
        FD_ZERO(&write);
        FD_ZERO(&except);
        ASSERT_GE(detector.PrepareSelect(&read, &write, &except), 0);
        sockaddr_in local{};
        socklen_t localLength = sizeof local;
        getsockname(detector.sockets[0]->Handle(), reinterpret_cast<sockaddr*>(&local),
                    &localLength);
        port = ntohs(local.sin_port);
    });
    network.RunIn(camera, [&] {
        quillon::UdpSocket socket(kServerAddress, port);
        socket.Bind(ipaddress(), 0, "cam0");
        const uint32_t ids[] = {detector.probeId ^ 0x01u, detector.probeId ^ 0x80000000u,
                                detector.probeId};
        uint8_t last = 0;
        for (uint32_t id : ids) {
            const uint8_t reply[] = {
                2, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 24),
                // A MAC record that tells the three replies apart.
                2, 6, 0x00, 0x02, 0xD1, 0x00, 0x00, ++last};
            socket.Send(reply, sizeof reply);
        }
    });
    network.RunIn(server, [&] {
        // The replies come in the order sent, so once the last one is filed the others have
        // been read too; a loaded machine may take its time delivering them.
        qtest::RunPasses(detector, 500, 20, [&] { return !detector.results.empty(); }, 3);
        ASSERT_EQ(detector.results.size(), 1u);
        EXPECT_EQ(detector.results.begin()->first, "0002D1000003");
    });
}

// Replies built to make a parser read outside the datagram or walk for ever. Under the
// sanitizers a read past the datagram fails the test; every text must come from inside it.
TEST(HostileReplies, StayInsideTheDatagram)
{
    using Bytes = std::vector<uint8_t>;
    using Parser = bool (*)(const quillon::DatagramView&, CameraRecord&, std::string*);
    struct Case {
        const char* what;
        Parser parse;
        Bytes bytes;
        bool accepted;
        std::string name;
        std::string model;
        std::string firmware;
    };
    auto put16 = [](Bytes& bytes, std::size_t offset, unsigned value) {
        bytes[offset] = static_cast<uint8_t>(value >> 8);
        bytes[offset + 1] = static_cast<uint8_t>(value);
    };

    // The firmware length puts the name's length at 65535, the last 16-bit position, far
    // past the 512-byte block; the model's position wraps to 1, and the stated size matches
    // what the chain then reads, so the texts are taken.
    Bytes sanyoWrap(512, 0);
    const uint8_t sanyoMac[] = {0x08, 0x00, 0x7B, 0x11, 0x22, 0x33};
    std::copy(sanyoMac, sanyoMac + 6, sanyoWrap.begin() + 2);
    put16(sanyoWrap, 10, 2);
    put16(sanyoWrap, 46, 0xC9);
    put16(sanyoWrap, 53, 65480);
    const std::string sanyoFirmware(512 - 55, 'f');
    std::copy(sanyoFirmware.begin(), sanyoFirmware.end(), sanyoWrap.begin() + 55);
    // L1 + L2 (0, read past the end) + L3 (bytes 1 and 2: 00 08) + 13.
    put16(sanyoWrap, 44, 65480 + 0 + 8 + 13);
    // The name's length straddles the block's last byte: its high byte is the last one.
    Bytes sanyoStraddle = sanyoWrap;
    put16(sanyoStraddle, 53, 511 - 55);
    sanyoStraddle[510] = 0;
    sanyoStraddle[511] = 0x7F;
    // L1 + L2 (7F then 00 past the end) + L3 (0, at 57 + L1 + L2) + 13.
    put16(sanyoStraddle, 44, 456 + 0x7F00 + 0 + 13);

    // Records whose values need no NUL, up to the largest datagram, the last one's length
    // reaching past the end.
    Bytes iqeyeMax(65535, 'A');
    std::fill(iqeyeMax.begin(), iqeyeMax.begin() + 28, 0);
    for (std::size_t offset = 28; offset + 4 < iqeyeMax.size(); offset += 5) {
        iqeyeMax[offset] = 4;
        iqeyeMax[offset + 3] = 1;
    }
    Bytes panasonicMax(65535, 0);
    put16(panasonicMax, 2, 65535);
    for (std::size_t offset = 48; offset < 65528; offset += 4) {
        put16(panasonicMax, offset, 0x0001);
    }
    put16(panasonicMax, 65528, 0x00A8);
    put16(panasonicMax, 65530, 0xFFFF);
    std::fill(panasonicMax.begin() + 65532, panasonicMax.end(), 'M');

    // 257-byte records, the last one's length running 7 bytes past the largest datagram.
    Bytes vivotekMax(65535, 'x');
    vivotekMax[0] = 2;
    std::size_t last = 5;
    for (std::size_t offset = 5; offset + 2 < vivotekMax.size(); offset += 257) {
        vivotekMax[offset] = 1;
        vivotekMax[offset + 1] = 255;
        last = offset;
    }
    vivotekMax[last] = 9;
    // Two-byte records up to a MAC record whose value the datagram's end cuts after 2 bytes.
    Bytes vivotekMac(65535, 0);
    vivotekMac[0] = 2;
    for (std::size_t offset = 5; offset < 65531; offset += 2) {
        vivotekMac[offset] = 3;
    }
    const uint8_t cutMac[] = {2, 6, 0xAB, 0xCD};
    std::copy(cutMac, cutMac + 4, vivotekMac.begin() + 65531);

    const Case cases[] = {
        {"Vivotek record lengths past the largest datagram", &VivotekDetection::ParseReply,
         vivotekMax, true, "", std::string(65535 - last - 2, 'x'), std::string(255, 'x')},
        {"Vivotek MAC record cut by the end", &VivotekDetection::ParseReply, vivotekMac, true, "",
         "", ""},
        {"Sanyo chain wrapping at P2 = 65535", &SanyoDetection::ParseReply, sanyoWrap, true, "",
         "", sanyoFirmware},
        {"Sanyo length across the block's end", &SanyoDetection::ParseReply, sanyoStraddle, true,
         "", "", std::string(455, 'f')},
        {"IQeye records to the largest datagram", &IQEyeDetection::ParseReply, iqeyeMax, true,
         // The last record's value is the datagram's last three bytes.
         std::string(3, 'A'), "", ""},
        {"Panasonic model record at the largest datagram's end", &PanasonicDetection::ParseReply,
         panasonicMax, true, "", "MMM", ""},
    };
    for (const auto& c : cases) {
        CameraRecord record;
        record.ip = ipaddress(192, 0, 2, 10);
        std::string key;
        const bool accepted =
            c.parse(quillon::DatagramView(c.bytes.data(), c.bytes.size()), record, &key);
        EXPECT_EQ(accepted, c.accepted) << c.what;
        EXPECT_EQ(record.name, c.name) << c.what;
        EXPECT_EQ(record.model, c.model) << c.what;
        EXPECT_EQ(record.firmware, c.firmware) << c.what;
        EXPECT_EQ(record.ip, ipaddress(192, 0, 2, 10)) << c.what;
    }
    CameraRecord record;
    std::string key;
    ASSERT_TRUE(VivotekDetection::ParseReply(
        quillon::DatagramView(vivotekMac.data(), vivotekMac.size()), record, &key));
    EXPECT_EQ(record.mac, "ABCD00000000");
    EXPECT_EQ(key, "ABCD00000000");
}

}  // namespace
