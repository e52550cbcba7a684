// One controller with every detector of the product scans a test network holding a camera of
// each kind they find: the UDP protocols, a UPnP camera with its description on a web server,
// and DNS-SD cameras published through real Avahi daemons. All of them end up in the one
// final detection document.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <net/if.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <tinyxml.h>

#include "detection/avahi_network.h"
#include "portevents/port_test_support.h"
#include "support/camera_simulator.h"
#include "support/emulation.h"
#include "support/log_recorder.h"
#include "support/netns.h"
#include "support/scripted_http_peer.h"
#include "support/temp_dir.h"

namespace {

using S = ktCamDetect::PortEvents;

const char* const kMac = "02-00-00-00-00-01";
const char* const kUuid = "2f402f80-da50-11e1-9b23-00005e005301";

// The response gives no Content-Length, so its body ends where the connection closes; the peer
// script below therefore closes right after sending. The MAC is in lower case with colons, while
// the final document is expected to show it in upper case with dashes.
std::string PelcoDescription()
{
    return std::string("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n"
                       "<?xml version=\"1.0\"?>\r\n"
                       "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
                       "<friendlyName>Dome</friendlyName><manufacturer>Pelco</manufacturer>"
                       "<modelName>IMP121</modelName><MAC>00:04:7d:01:02:03</MAC><UDN>uuid:") +
           kUuid + "</UDN></device></root>\r\n";
}

struct Filed {
    std::string mac;
    std::string ip;
};

// Element name to the cameras filed under it, in document order.
std::map<std::string, std::vector<Filed>> Cameras(const std::string& document)
{
    std::map<std::string, std::vector<Filed>> cameras;
    TiXmlDocument parsed;
    parsed.Parse(document.c_str());
    const TiXmlElement* root = parsed.RootElement();
    // Without a root element the loop does not run and the map stays empty, so the caller's
    // lookups fail and print the document.
    for (const TiXmlElement* e = root != nullptr ? root->FirstChildElement() : nullptr;
         e != nullptr; e = e->NextSiblingElement()) {
        // Status is not a camera. Filed here, it would upset the comparison of the number of
        // element names at the end of the test.
        if (e->ValueStr() == "Status") {
            continue;
        }
        // Attribute() gives null for a missing attribute, and a std::string must not be built from
        // null, so an absent value is filed as an empty string.
        const char* mac = e->Attribute("mac");
        const char* ip = e->Attribute("ip");
        cameras[e->ValueStr()].push_back({mac != nullptr ? mac : "", ip != nullptr ? ip : ""});
    }
    return cameras;
}

TEST(AllDetectors, EveryKindOfCameraInOneDocument)
{
    QTEST_REQUIRE_NETNS();
    if (!qtest::AvahiInstalled()) {
        QTEST_LACKING("avahi-daemon, avahi-utils or dbus missing (scripts/setup.sh)");
    }
    // The mount point for the private tmpfs that each AvahiSite puts over the daemon's fixed
    // paths, so it has to exist before the sites start. When it is already there, mkdir fails and
    // nothing changes.
    mkdir("/run/avahi-daemon", 0755);
    qtest::TemporaryDirectory dir("alldetectors");
    qtest::TestNetwork network;
    const std::string server = network.AddNamespace("server");
    const std::string lan = network.AddNamespace("switch");
    const std::string inSubnet = network.AddNamespace("camera");
    const std::string factory = network.AddNamespace("factory");
    const std::string published = network.AddNamespace("mdns");
    network.AddBridge(lan, "br0");
    // Multicast announcements must reach the server without an IGMP querier on the bridge.
    qtest::Sh("ip -n " + lan + " link set br0 type bridge mcast_snooping 0");
    network.AttachToBridge(lan, "br0", "sw0", server, "srv0", "192.0.2.1/24");
    network.AttachToBridge(lan, "br0", "sw1", inSubnet, "cam0", "192.0.2.10/24");
    network.AttachToBridge(lan, "br0", "sw2", factory, "cam0", "203.0.113.5/24");
    network.AttachToBridge(lan, "br0", "sw3", published, "cam0", "192.0.2.20/24");
    for (const auto& ns : {server, inSubnet, factory, published}) {
        network.Exec(ns, "sysctl -qw net.ipv4.conf.all.rp_filter=0 "
                         "net.ipv4.conf.default.rp_filter=0");
    }

    qtest::AvahiSite serverSite(network, server, "srv0", dir.Path() + "/srv", "qtsrv",
                                qtest::AvahiServerBus());
    // The cameras are published on a second daemon with a bus of its own, so the server's daemon
    // can learn of them only over the bridge, by multicast DNS.
    qtest::AvahiSite cameraSite(network, published, "cam0", dir.Path() + "/cam", "qtcam",
                                dir.Path() + "/cam.bus");
    if (!serverSite.Started() || !cameraSite.Started()) {
        QTEST_SKIP_UNDER_EMULATOR("avahi-daemon does not start");
    }
    ASSERT_TRUE(serverSite.Started()) << serverSite.Log();
    ASSERT_TRUE(cameraSite.Started()) << cameraSite.Log();
    // The detectors run in this process and must reach the server's daemon, so the address is set
    // before the scan first uses the bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", serverSite.BusAddress().c_str(), 1);
    cameraSite.Publish({"-s", "AXIS M1065-L - 00408C123456", "_axis-video._tcp", "80",
                        "macaddress=00408C123456"});
    cameraSite.Publish({"-s", "Basler BIP2-1300c", "_http._tcp", "80",
                        "model.baslerweb.com=BIP2-1300c", "firmware.baslerweb.com=2.1",
                        "serial.baslerweb.com=21234567"});
    cameraSite.Publish({"-a", "-R", "qtiqeye.local", "192.0.2.21"});
    cameraSite.Publish({"-s", "-H", "qtiqeye.local", "IQeye 511", "_http._tcp", "80",
                        "hw addr=00:50:1a:01:02:03", "product name=IQ511", "code version=3.1"});

    qtest::CameraSimulator first(network, inSubnet,
                                 {"--vendor", "acti", "--vendor", "canon", "--vendor", "ioimage",
                                  "--vendor", "sony", "--vendor", "onvif", "--vendor",
                                  "hikvision", "--vendor", "ipx", "--vendor", "iqeye",
                                  "--vendor", "panasonic", "--name", "lobby", "--mac",
                                  "00:0F:7C:01:02:03", "--device", "cam0"});
    // The two units in the factory namespace reply by broadcast, since their address shares no
    // subnet with the server.
    qtest::CameraSimulator second(network, factory,
                                  {"--vendor", "arecont", "--vendor", "ganz", "--vendor",
                                   "stardot", "--vendor", "samsung", "--name", "dock", "--mac",
                                   "00:1A:07:3C:4D:5E", "--device", "cam0", "--reply-to",
                                   "broadcast"});
    qtest::CameraSimulator third(network, factory,
                                 {"--vendor", "sanyo", "--vendor", "vivotek", "--vivotek-id",
                                  "any", "--name", "roof", "--mac", "08:00:7B:11:22:33",
                                  "--device", "cam0", "--reply-to", "broadcast"});
    std::unique_ptr<qtest::ScriptedHttpPeer> web;
    // A socket belongs to the network namespace it is created in, so the web server is built
    // inside the camera's. It has to exist before the UPnP simulator, whose description URL
    // contains the port it got.
    network.RunIn(inSubnet, [&] {
        const qtest::PeerScript describe = {qtest::ReadRequest(), qtest::Send(PelcoDescription()),
                                            qtest::CloseConnection()};
        web = std::make_unique<qtest::ScriptedHttpPeer>(
            std::vector<qtest::PeerScript>(4, describe), [] { return 0u; }, 0, "192.0.2.10");
    });
    ASSERT_NE(web, nullptr);
    qtest::CameraSimulator upnp(
        network, inSubnet,
        {"--vendor", "upnp", "--device", "cam0", "--location",
         "http://192.0.2.10:" + std::to_string(web->Port()) + "/desc.xml", "--usn",
         std::string("uuid:") + kUuid + "::upnp:rootdevice"});

    // A failed ASSERT returns from this lambda only, so the clean-up after RunIn still takes
    // place.
    network.RunIn(server, [&] {
        qtest::LogRecorder log;
        porttest::InstalledRecordingFactory arp;
        porttest::EnterServerAdapter(kMac);
        {
            porttest::RecordingManager manager;
            manager.networkKnown = 1;
            auto port = std::make_shared<S>(&manager, kMac);
            manager.portsByMac[kMac] = port;

            const double seconds = porttest::RunScan(manager, *port, std::chrono::seconds(60));
            std::printf("scan took %.1f s\n", seconds);

            // The ioimage unit's announcements keep the scan going until a comparison sees
            // nothing new, twenty seconds in.
            EXPECT_FALSE(port->discovering) << log.Dump();
            EXPECT_LE(seconds, 30.0);
            EXPECT_TRUE(port->InState(S::StateIdle));
            EXPECT_EQ(port->detectors.size(), 19u);
            ASSERT_FALSE(manager.posts.empty());
            // The cameras are read from the last post alone, so that post has to be the one marked
            // as final.
            EXPECT_EQ(manager.posts.back().last, std::vector<bool>{true});
            const std::string& document = manager.posts.back().document;
            const auto cameras = Cameras(document);

            // One camera for each element name. IQeye is left out because two units share it; it
            // is checked separately below.
            const std::map<std::string, std::vector<std::string>> expected = {
                {"ONVIF", {"192.0.2.10"}},     {"ACTi", {"192.0.2.10"}},
                {"Canon", {"192.0.2.10"}},     {"ioimage", {"192.0.2.10"}},
                {"Sony", {"192.0.2.10"}},      {"HikVision", {"192.0.2.10"}},
                {"IPX", {"192.0.2.10"}},       {"Panasonic", {"192.0.2.10"}},
                {"Arecont", {"203.0.113.5"}},  {"Ganz", {"203.0.113.5"}},
                {"StarDot", {"203.0.113.5"}},  {"Samsung", {"203.0.113.5"}},
                {"Sanyo", {"203.0.113.5"}},    {"Vivotek", {"203.0.113.5"}},
                {"Pelco", {"192.0.2.10"}},     {"Axis", {"192.0.2.20"}},
                {"Basler", {"192.0.2.20"}},
            };
            for (const auto& entry : expected) {
                const auto found = cameras.find(entry.first);
                ASSERT_NE(found, cameras.end()) << entry.first << "\n" << document;
                ASSERT_EQ(found->second.size(), entry.second.size()) << entry.first << "\n"
                                                                     << document;
                EXPECT_EQ(found->second[0].ip, entry.second[0]) << entry.first;
            }
            EXPECT_EQ(cameras.at("Pelco")[0].mac, "00-04-7D-01-02-03");
            EXPECT_EQ(cameras.at("Axis")[0].mac, "00-40-8C-12-34-56");
            // Made from the serial number 21234567: the first two digits are dropped and 234567 is
            // 0x039447, which gives the last three bytes after 00-30-53.
            EXPECT_EQ(cameras.at("Basler")[0].mac, "00-30-53-03-94-47");

            // The UDP unit and the one published through DNS-SD share the element name.
            const auto iqeye = cameras.find("IQeye");
            ASSERT_NE(iqeye, cameras.end()) << document;
            ASSERT_EQ(iqeye->second.size(), 2u) << document;
            // Keyed by MAC, so the order of the two units in the document does not matter. Were
            // both to carry the same MAC, the map would hold one entry and the comparison would
            // fail.
            std::map<std::string, std::string> iqeyeByMac;
            for (const Filed& camera : iqeye->second) {
                iqeyeByMac[camera.mac] = camera.ip;
            }
            EXPECT_EQ(iqeyeByMac, (std::map<std::string, std::string>{
                                      {"00-0F-7C-01-02-03", "192.0.2.10"},
                                      {"00-50-1A-01-02-03", "192.0.2.21"}}))
                << document;
            // The 17 names of the table and IQeye make 18; a camera filed under any other name
            // shows up here.
            EXPECT_EQ(cameras.size(), expected.size() + 1) << document;
            EXPECT_TRUE(arp.calls.empty());
        }
    });
    // The bus address and socket path belong to this test's server site, so neither is left behind
    // for later tests in the process.
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    unlink(qtest::AvahiServerBus().c_str());
}

}  // namespace
