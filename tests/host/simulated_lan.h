// The small LAN of the host tests: the server's srv0 at 192.0.2.1 and five simulated cameras,
// each in a namespace of its own, on one bridge; for the tests that want them, an ONVIF camera
// and a UPnP camera with the web server of its description beside them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/camera_simulator.h"
#include "support/netns.h"
#include "support/scripted_http_peer.h"
#include "test_host.h"

namespace qtest {

struct SimulatedCamera {
    const char* vendor;
    const char* address;
    const char* mac;
    const char* name;
    const char* model;
    const char* firmware;
};

inline const SimulatedCamera kLanCameras[] = {
    {"acti", "192.0.2.11/24", "00:00:5e:00:53:11", "lobby", "KCM-5211", "4.13"},
    {"arecont", "192.0.2.12/24", "00:00:5e:00:53:12", "gate", "2155", "65175"},
    {"canon", "192.0.2.13/24", "00:00:5e:00:53:13", "yard", "VB-M40", "1.2"},
    {"ganz", "192.0.2.14/24", "00:00:5e:00:53:14", "dock", "ZN-D2024", "2.0"},
    // At a factory address outside the server's subnet.
    {"ioimage", "203.0.113.5/24", "00:00:5e:00:53:15", "loading", "IOI-100", "5.1"},
};

// The host's server document for that LAN: srv0 its one adapter.
inline std::string LanServerConfig()
{
    return "<Corvan><Servers><Server><Network><Adapter IPAddress=\"192.0.2.1\" Connected=\"1\" "
           "MACAddress=\"00-00-5E-00-53-01\" Netmask=\"255.255.255.0\" IsDHCP=\"0\" "
           "DisplayName=\"srv0\"/></Network></Server></Servers>"
           "<IPAddressing ID=\"1\" RescanDelay=\"20\" AutoAdd=\"0\"/></Corvan>";
}

// Loads and opens the library under host, starts its Read thread (one that outlives Read when
// lastingRead) and hands it the LAN's server document, which starts a scan on srv0.
inline void StartOnLan(TestHost& host, bool lastingRead = false)
{
    ASSERT_TRUE(host.Open()) << host.Error();
    ASSERT_EQ(host.CallLoad(), 0);
    host.CallOpen();
    if (lastingRead) {
        host.StartReadOnLastingThread();
    } else {
        host.StartRead();
    }
    bool queued = false;
    host.Ioctl(2, LanServerConfig(), &queued);
    ASSERT_TRUE(queued);
}

// The server's srv0 on bridge br0 of lan, made here.
inline std::string AddLanServer(TestNetwork& net, const std::string& lan)
{
    const std::string server = net.AddNamespace("server");
    net.AddBridge(lan, "br0");
    net.AttachToBridge(lan, "br0", "p-srv", server, "srv0", "192.0.2.1/24");
    Sh("ip -n " + server + " link set srv0 address 00:00:5e:00:53:01");
    return server;
}

// A namespace of its own on br0 of lan, through port, with address and mac on its cam0 and a
// default route out of it.
inline std::string AddLanHost(TestNetwork& net, const std::string& lan, const std::string& port,
                              const std::string& address, const std::string& mac)
{
    const std::string ns = net.AddNamespace("cam");
    net.AttachToBridge(lan, "br0", port, ns, "cam0", address);
    Sh("ip -n " + ns + " link set cam0 address " + mac);
    Sh("ip -n " + ns + " route add default dev cam0");
    return ns;
}

// Each camera of kLanCameras in a namespace of its own on br0 of lan, its simulator answering
// by broadcast.
inline void AddLanCameras(TestNetwork& net, const std::string& lan,
                          std::vector<std::unique_ptr<CameraSimulator>>& simulators)
{
    int n = 0;
    for (const auto& camera : kLanCameras) {
        const std::string ns =
            AddLanHost(net, lan, "p-cam" + std::to_string(n++), camera.address, camera.mac);
        simulators.push_back(std::make_unique<CameraSimulator>(
            net, ns,
            std::vector<std::string>{"--vendor", camera.vendor, "--name", camera.name, "--mac",
                                     camera.mac, "--model", camera.model, "--firmware",
                                     camera.firmware, "--device", "cam0", "--reply-to",
                                     "broadcast"}));
    }
}

// The camera's address without its prefix length.
inline std::string HostAddress(const SimulatedCamera& camera)
{
    const std::string address = camera.address;
    return address.substr(0, address.find('/'));
}

// The ONVIF camera answers the probe at the port it came from; the UPnP camera's answer names
// the description on its own web server, which tells a RIVA device.
inline const SimulatedCamera kOnvifCamera = {"onvif",  "192.0.2.15/24", "00:00:5e:00:53:16",
                                             "porch",  "P3-Dome",       "1.0"};
inline const SimulatedCamera kUpnpCamera = {"upnp",  "192.0.2.16/24", "00:00:5e:00:53:17",
                                            "attic", "RC-3102",       "2.4"};
constexpr char kUpnpCameraUuid[] = "6b2a3c4d-1e2f-11e1-8000-00005e005317";

inline std::string UpnpCameraDescription()
{
    return std::string("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n"
                       "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
                       "<device><friendlyName>") +
           kUpnpCamera.name + "</friendlyName><manufacturer>RIVA</manufacturer><modelName>" +
           kUpnpCamera.model + "</modelName><modelNumber>" + kUpnpCamera.firmware +
           "</modelNumber><UDN>uuid:" + kUpnpCameraUuid + "</UDN></device></root>\r\n";
}

// The ONVIF and the UPnP camera on br0 of lan, their simulators appended to simulators; web
// serves the description once to each of the first fetches.
inline void AddOnvifAndUpnpCameras(TestNetwork& net, const std::string& lan,
                                   std::vector<std::unique_ptr<CameraSimulator>>& simulators,
                                   std::unique_ptr<ScriptedHttpPeer>& web, std::size_t fetches)
{
    const std::string onvif =
        AddLanHost(net, lan, "p-onvif", kOnvifCamera.address, kOnvifCamera.mac);
    simulators.push_back(std::make_unique<CameraSimulator>(
        net, onvif,
        std::vector<std::string>{"--vendor", "onvif", "--name", kOnvifCamera.name, "--mac",
                                 kOnvifCamera.mac, "--model", kOnvifCamera.model, "--device",
                                 "cam0"}));
    const std::string upnp = AddLanHost(net, lan, "p-upnp", kUpnpCamera.address, kUpnpCamera.mac);
    const std::string address = HostAddress(kUpnpCamera);
    net.RunIn(upnp, [&] {
        const PeerScript describe = {ReadRequest(), Send(UpnpCameraDescription()),
                                     CloseConnection()};
        web = std::make_unique<ScriptedHttpPeer>(std::vector<PeerScript>(fetches, describe),
                                                 [] { return 0u; }, 0, address);
    });
    simulators.push_back(std::make_unique<CameraSimulator>(
        net, upnp,
        std::vector<std::string>{"--vendor", "upnp", "--device", "cam0", "--location",
                                 "http://" + address + ":" + std::to_string(web->Port()) +
                                     "/desc.xml",
                                 "--usn", std::string("uuid:") + kUpnpCameraUuid +
                                              "::upnp:rootdevice"}));
}

}  // namespace qtest
