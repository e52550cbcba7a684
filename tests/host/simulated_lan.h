// The small LAN of the host tests: the server's srv0 at 192.0.2.1 and five simulated cameras,
// each in a namespace of its own, on one bridge.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/camera_simulator.h"
#include "support/netns.h"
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

}  // namespace qtest
