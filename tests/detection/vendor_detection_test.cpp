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
#include "support/netns.h"

namespace {

using quillon::ipaddress;

const ipaddress kServerAddress(192, 0, 2, 1);

struct VendorCase {
    const char* vendor;
    std::function<std::unique_ptr<UDPCameraDetection>()> make;
    std::vector<std::string> camera;
    // The probe as the simulator reports it; empty for a vendor that only listens.
    std::string probeLine;
    CameraRecord expected;
    // Keyed by the sender's address rather than the MAC text.
    bool addressKey;
};

template <typename Detector>
std::function<std::unique_ptr<UDPCameraDetection>()> Maker()
{
    return [] { return std::make_unique<Detector>(qtest::TestOwner()); };
}

CameraRecord Expected(const char* name, const char* mac, const char* model, const char* firmware,
                      uint32_t pluginId)
{
    CameraRecord record;
    record.name = name;
    record.mac = mac;
    record.model = model;
    record.firmware = firmware;
    record.pluginId = pluginId;
    record.adapterIp = kServerAddress;
    return record;
}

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

struct Placement {
    const char* name;
    const char* cameraAddress;
    ipaddress camera;
    // A camera at a factory address has no route back, so it answers by broadcast.
    bool factory;
};

const Placement kPlacements[] = {
    {"SameSubnet", "192.0.2.10/24", ipaddress(192, 0, 2, 10), false},
    {"FactoryAddress", "203.0.113.5/24", ipaddress(203, 0, 113, 5), true},
};

class VendorDetection : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(VendorDetection, FindsTheSimulatedCameraOnce)
{
    QTEST_REQUIRE_NETNS();
    const VendorCase c = Cases()[std::get<0>(GetParam())];
    const Placement& placement = kPlacements[std::get<1>(GetParam())];

    qtest::TestNetwork network;
    const std::string server = network.AddNamespace("server");
    const std::string camera = network.AddNamespace("camera");
    for (const auto& ns : {server, camera}) {
        // Replies from a factory address have no route back; strict reverse-path filtering
        // would drop them before any socket sees them.
        network.Exec(ns, "echo 0 > /proc/sys/net/ipv4/conf/all/rp_filter && "
                         "echo 0 > /proc/sys/net/ipv4/conf/default/rp_filter");
    }
    network.Link(server, "srv0", "192.0.2.1/24", camera, "cam0", placement.cameraAddress);

    std::vector<std::string> arguments = c.camera;
    arguments.insert(arguments.end(), {"--vendor", c.vendor, "--answers", "2", "--device", "cam0"});
    if (placement.factory) {
        arguments.insert(arguments.end(), {"--reply-to", "broadcast"});
    }
    qtest::CameraSimulator simulator(network, camera, arguments);
    const std::string sent = c.probeLine.empty() ? "ANNOUNCE" : "REPLY";

    network.RunIn(server, [&] {
        qtest::LogRecorder log;
        std::unique_ptr<UDPCameraDetection> detector = c.make();
        detector->BindAdapter("02-00-00-00-00-01", qtest::TestAdapter("srv0", kServerAddress));
        const qtest::PassResult passes = qtest::RunPasses(
            *detector, 250, 20,
            [&] { return !detector->results.empty() && simulator.Count(sent) >= 2; }, 10);

        ASSERT_EQ(detector->results.size(), 1u) << simulator.Text();
        const std::string& key = detector->results.begin()->first;
        const CameraRecord& record = detector->results.begin()->second;
        EXPECT_EQ(record.name, c.expected.name);
        EXPECT_EQ(record.mac, c.expected.mac);
        EXPECT_EQ(record.ip, placement.camera);
        EXPECT_EQ(record.adapterIp, kServerAddress);
        EXPECT_EQ(record.ipText, "");
        EXPECT_EQ(record.model, c.expected.model);
        EXPECT_EQ(record.firmware, c.expected.firmware);
        EXPECT_EQ(record.oem, "");
        EXPECT_EQ(record.key, "");
        EXPECT_EQ(record.pluginId, c.expected.pluginId);
        EXPECT_EQ(record.rawText, "");
        EXPECT_EQ(key, c.addressKey ? AddressKey(placement.camera) : c.expected.mac);
        if (c.probeLine.empty()) {
            // Listening counts as activity on every pass.
            EXPECT_EQ(passes.active, passes.passes);
        } else {
            // The second answer files nothing new.
            EXPECT_EQ(passes.active, 1);
        }
        EXPECT_TRUE(log.Entries().empty()) << log.Dump();
    });

    if (!c.probeLine.empty()) {
        EXPECT_EQ(simulator.Count(c.probeLine), 1u) << simulator.Text();
        EXPECT_EQ(simulator.Count("PROBE"), 1u) << simulator.Text();
    }
    EXPECT_GE(simulator.Count(sent), 2u) << simulator.Text();
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<int, int>>& info)
{
    return std::string(Cases()[std::get<0>(info.param)].vendor) + "_" +
           kPlacements[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Vendors, VendorDetection,
                         ::testing::Combine(::testing::Range(0, 5), ::testing::Range(0, 2)),
                         CaseName);

// The detectors whose probe goes out from the port they listen on hear it come back.
TEST(OwnBroadcast, ComingBackFilesNothing)
{
    QTEST_REQUIRE_NETNS();
    struct Case {
        std::function<std::unique_ptr<UDPCameraDetection>()> make;
        uint16_t port;
    };
    const Case cases[] = {{Maker<ActiDetection>(), 6005}, {Maker<CanonDetection>(), 52220}};
    for (const auto& c : cases) {
        qtest::TestNetwork network;
        const std::string server = network.AddNamespace("server");
        const std::string camera = network.AddNamespace("camera");
        network.Link(server, "srv0", "192.0.2.1/24", camera, "cam0", "192.0.2.10/24");
        network.RunIn(server, [&] {
            // A second listener on the same port shows that the broadcast did come back.
            quillon::UdpSocket observer(ipaddress(), 0);
            observer.Bind(ipaddress(), c.port, "srv0");
            std::unique_ptr<UDPCameraDetection> detector = c.make();
            detector->BindAdapter("02-00-00-00-00-01", qtest::TestAdapter("srv0", kServerAddress));
            bool echoed = false;
            qtest::RunPasses(*detector, 100, 20, [&] {
                char buffer[128];
                std::size_t length = 0;
                ipaddress from;
                echoed = echoed || observer.Receive(buffer, sizeof buffer, &length, &from);
                return echoed;
            }, 5);
            EXPECT_TRUE(echoed) << detector->Name();
            EXPECT_TRUE(detector->results.empty()) << detector->Name();
        });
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
    qtest::CameraSimulator simulator(
        network, camera, {"--vendor", "ioimage", "--device", "cam0", "--announce-interval", "100"});

    network.RunIn(server, [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            qtest::LogRecorder log;
            IoimageDetection detector(qtest::TestOwner());
            AdapterInfo adapter = qtest::TestAdapter("srv0", kServerAddress);
            adapter.index = c.indexOf != nullptr ? if_nametoindex(c.indexOf) : c.fixed;
            detector.BindAdapter("02-00-00-00-00-01", adapter);
            qtest::RunPasses(detector, 250, 20, [&] { return !detector.results.empty(); });
            EXPECT_EQ(detector.results.size(), 1u) << simulator.Text();
            std::string groups;
            network.Exec(server, "ip maddr show dev srv0", &groups);
            EXPECT_NE(groups.find("224.9.9.9"), std::string::npos) << groups;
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
        AdapterInfo adapter = qtest::TestAdapter("srv9", kServerAddress);
        adapter.index = 9999;
        detector.BindAdapter("02-00-00-00-00-01", adapter);
        EXPECT_FALSE(detector.SendProbe());
        EXPECT_EQ(log.Count(LogFailure, "ioimage camera detection: could not join multicast group "
                                        "224.9.9.9 on srv9 (interface index 9999): "
                                        "No such device"),
                  1u)
            << log.Dump();
    });
}

}  // namespace
