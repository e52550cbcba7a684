// A controller with the product's detectors scans a test network of simulated cameras on the
// real clock, through the manager's own loop.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <net/if.h>
#include <string>
#include <vector>

#include "detection/bonjour_camera_detection.h"
#include "detection/ip_camera_detection.h"
#include "port_test_support.h"
#include "support/camera_simulator.h"
#include "support/log_recorder.h"
#include "support/netns.h"

namespace {

using S = ktCamDetect::PortEvents;

const char* const kMac = "02-00-00-00-00-01";

TEST(RealScan, FindsTheSimulatedCamerasAndEndsByItself)
{
    QTEST_REQUIRE_NETNS();
    qtest::TestNetwork network;
    const std::string server = network.AddNamespace("server");
    const std::string lan = network.AddNamespace("switch");
    const std::string inSubnet = network.AddNamespace("camera");
    const std::string factory = network.AddNamespace("factory");
    network.AddBridge(lan, "br0");
    // The ioimage announcements must reach the server without an IGMP querier on the bridge.
    qtest::Sh("ip -n " + lan + " link set br0 type bridge mcast_snooping 0");
    network.AttachToBridge(lan, "br0", "sw0", server, "srv0", "192.0.2.1/24");
    network.AttachToBridge(lan, "br0", "sw1", inSubnet, "cam0", "192.0.2.10/24");
    // A camera still at its factory address, outside the adapter's subnet.
    network.AttachToBridge(lan, "br0", "sw2", factory, "cam0", "203.0.113.5/24");
    for (const auto& ns : {server, inSubnet, factory}) {
        network.Exec(ns, "sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0");
    }
    qtest::CameraSimulator first(network, inSubnet,
                                 {"--vendor", "acti", "--vendor", "canon", "--vendor", "ioimage",
                                  "--vendor", "sony", "--vendor", "onvif", "--vendor",
                                  "hikvision", "--vendor", "ipx", "--vendor", "iqeye",
                                  "--vendor", "panasonic", "--name", "lobby", "--mac",
                                  "00:0F:7C:01:02:03", "--device", "cam0"});
    // Without a route back it answers by broadcast.
    qtest::CameraSimulator second(network, factory,
                                  {"--vendor", "arecont", "--vendor", "ganz", "--vendor",
                                   "stardot", "--vendor", "samsung", "--name", "dock", "--mac",
                                   "00:1A:07:3C:4D:5E", "--device", "cam0", "--reply-to",
                                   "broadcast"});
    // Sanyo cameras have MACs of their own; both vendors listen on port 10000.
    qtest::CameraSimulator third(network, factory,
                                 {"--vendor", "sanyo", "--vendor", "vivotek", "--vivotek-id",
                                  "any", "--name", "roof", "--mac", "08:00:7B:11:22:33",
                                  "--device", "cam0", "--reply-to", "broadcast"});

    network.RunIn(server, [&] {
        qtest::LogRecorder log;
        porttest::InstalledRecordingFactory arp;
        porttest::EnterServerAdapter(kMac);
        {
            porttest::RecordingManager manager;
            manager.networkKnown = 1;
            auto port = std::make_shared<S>(&manager, kMac);
            manager.portsByMac[kMac] = port;

            const double seconds = porttest::RunScan(manager, *port, std::chrono::seconds(45));

            EXPECT_FALSE(port->discovering) << log.Dump();
            EXPECT_TRUE(port->InState(S::StateIdle));
            // The ioimage unit announces itself all the time, so the scan never falls quiet:
            // the comparison ten seconds in sees the new cameras and posts them, the next one
            // ten seconds later sees nothing new and ends the scan.
            EXPECT_GE(seconds, 20.0);
            EXPECT_LE(seconds, 23.0);
            EXPECT_EQ(log.Count(25, "Port events on MAC 02-00-00-00-00-01. New cameras detected"), 1u)
                << log.Dump();
            EXPECT_EQ(log.Count(25, "Port events on MAC 02-00-00-00-00-01. No new cameras detected"), 1u);
            EXPECT_EQ(log.Count(25, "No more camera activity. Stopping further scanning."), 0u);
            ASSERT_EQ(manager.posts.size(), 2u);
            EXPECT_EQ(manager.posts[0].last, std::vector<bool>{false});
            EXPECT_EQ(manager.posts[1].last, std::vector<bool>{true});
            for (const char* name : {"<ONVIF name=\"lobby\"", "<ACTi name=\"lobby\"", "<Arecont ",
                                     "<Canon ", "<Ganz name=\"dock\"", "<ioimage ", "<Sony ",
                                     "<StarDot name=\"dock\"", "<Samsung ",
                                     "<HikVision name=\"lobby\"", "<IPX name=\"lobby\"",
                                     "<IQeye name=\"lobby\"", "<Panasonic ", "<Sanyo name=\"roof\"",
                                     "<Vivotek "}) {
                EXPECT_NE(manager.posts[1].document.find(name), std::string::npos)
                    << name << "\n" << manager.posts[1].document;
            }

            const std::map<std::string, quillon::ipaddress> expected = {
                {"ONVIF", quillon::ipaddress(192, 0, 2, 10)},
                {"ACTi", quillon::ipaddress(192, 0, 2, 10)},
                {"Canon", quillon::ipaddress(192, 0, 2, 10)},
                {"ioimage", quillon::ipaddress(192, 0, 2, 10)},
                {"Arecont", quillon::ipaddress(203, 0, 113, 5)},
                {"Ganz", quillon::ipaddress(203, 0, 113, 5)},
                {"Sony", quillon::ipaddress(192, 0, 2, 10)},
                {"StarDot", quillon::ipaddress(203, 0, 113, 5)},
                {"Samsung", quillon::ipaddress(203, 0, 113, 5)},
                {"HikVision", quillon::ipaddress(192, 0, 2, 10)},
                {"IPX", quillon::ipaddress(192, 0, 2, 10)},
                {"IQeye", quillon::ipaddress(192, 0, 2, 10)},
                {"Panasonic", quillon::ipaddress(192, 0, 2, 10)},
                {"Sanyo", quillon::ipaddress(203, 0, 113, 5)},
                {"Vivotek", quillon::ipaddress(203, 0, 113, 5)},
            };
            std::size_t seen = 0;
            for (const auto& detector : port->detectors) {
                // No camera on this network speaks the other detectors' protocols, nor DNS-SD.
                if (expected.count(detector->Name()) == 0 ||
                    dynamic_cast<BonjourCameraDetection*>(detector.get()) != nullptr) {
                    EXPECT_TRUE(detector->results.empty()) << detector->Name();
                    EXPECT_FALSE(detector->active) << detector->Name();
                    continue;
                }
                ++seen;
                ASSERT_EQ(detector->results.size(), 1u)
                    << detector->Name() << "\n" << first.Text() << second.Text() << third.Text();
                EXPECT_EQ(detector->results.begin()->second.ip, expected.at(detector->Name()))
                    << detector->Name();
                EXPECT_FALSE(detector->active) << detector->Name();
            }
            EXPECT_EQ(seen, expected.size());
            EXPECT_TRUE(arp.calls.empty());
        }
    });
}

}  // namespace
