// One scan of a detector against the camera simulator: the server's adapter srv0 at
// 192.0.2.1/24 and the camera's cam0 linked to it, each in a namespace of its own. What the
// detector filed and logged is kept for the test to examine.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "detection/udp_camera_detection.h"
#include "detection_test_support.h"
#include "support/camera_simulator.h"
#include "support/log_recorder.h"
#include "support/netns.h"

namespace qtest {

inline const quillon::ipaddress kScanServerAddress(192, 0, 2, 1);

struct CameraPlacement {
    const char* name;
    const char* cameraAddress;
    quillon::ipaddress camera;
    // A camera at a factory address has no route back, so it answers by broadcast.
    bool factory;
};

inline const CameraPlacement kCameraPlacements[] = {
    {"SameSubnet", "192.0.2.10/24", quillon::ipaddress(192, 0, 2, 10), false},
    {"FactoryAddress", "203.0.113.5/24", quillon::ipaddress(203, 0, 113, 5), true},
};

// For a suite instantiated over the indices of kCameraPlacements.
inline std::string PlacementName(const ::testing::TestParamInfo<int>& info)
{
    return kCameraPlacements[info.param].name;
}

struct SimulatedScan {
    std::map<std::string, CameraRecord> results;
    std::vector<LogEntry> log;
    std::string logDump;
    PassResult passes;
    // The local ports of the detector's sockets at the end of the scan, before it stopped.
    std::vector<uint16_t> localPorts;
    std::vector<std::string> simulatorLines;
    std::string simulatorText;

    std::size_t SimulatorCount(const std::string& line) const
    {
        std::size_t count = 0;
        for (const auto& l : simulatorLines) {
            count += l.compare(0, line.size(), line) == 0 ? 1 : 0;
        }
        return count;
    }
};

// The simulator sends everything twice (its answer to every probe, or its announcement); the
// scan goes on until both were sent and, when expectCamera, something was filed, and then for
// ten passes more.
inline SimulatedScan ScanSimulatedCamera(UDPCameraDetection& detector,
                                         std::vector<std::string> arguments,
                                         const CameraPlacement& placement, bool expectCamera,
                                         const std::string& sent = "REPLY")
{
    TestNetwork network;
    const std::string server = network.AddNamespace("server");
    const std::string camera = network.AddNamespace("camera");
    for (const auto& ns : {server, camera}) {
        // Replies from a factory address have no route back; strict reverse-path filtering
        // would drop them before any socket sees them.
        network.Exec(ns, "echo 0 > /proc/sys/net/ipv4/conf/all/rp_filter && "
                         "echo 0 > /proc/sys/net/ipv4/conf/default/rp_filter");
    }
    network.Link(server, "srv0", "192.0.2.1/24", camera, "cam0", placement.cameraAddress);
    arguments.insert(arguments.end(), {"--answers", "2", "--device", "cam0"});
    if (placement.factory) {
        arguments.insert(arguments.end(), {"--reply-to", "broadcast"});
    }
    CameraSimulator simulator(network, camera, arguments);

    SimulatedScan scan;
    network.RunIn(server, [&] {
        LogRecorder log;
        detector.BindAdapter("02-00-00-00-00-01", TestAdapter("srv0", kScanServerAddress));
        scan.passes = RunPasses(detector, 250, 20, [&] {
            return (!expectCamera || !detector.results.empty()) && simulator.Count(sent) >= 2;
        }, 10);
        for (const auto& socket : detector.sockets) {
            sockaddr_in local{};
            socklen_t length = sizeof local;
            getsockname(socket->Handle(), reinterpret_cast<sockaddr*>(&local), &length);
            scan.localPorts.push_back(ntohs(local.sin_port));
        }
        detector.Stop();
        scan.log = log.Entries();
        scan.logDump = log.Dump();
    });
    scan.results = detector.results;
    scan.simulatorLines = simulator.Lines();
    scan.simulatorText = simulator.Text();
    return scan;
}

struct EchoScan {
    // A second listener on the detector's port heard the probe: it did come back.
    bool echoed = false;
    std::map<std::string, CameraRecord> results;
    std::vector<LogEntry> log;
    std::string logDump;
};

// A scan with no camera on the link, with a listener on port (in group, for a probe sent to
// one) to hear the probe come back.
inline EchoScan ScanOwnEcho(UDPCameraDetection& detector, uint16_t port,
                            const char* group = nullptr)
{
    TestNetwork network;
    const std::string server = network.AddNamespace("server");
    const std::string camera = network.AddNamespace("camera");
    network.Link(server, "srv0", "192.0.2.1/24", camera, "cam0", "192.0.2.10/24");
    EchoScan scan;
    network.RunIn(server, [&] {
        LogRecorder log;
        quillon::UdpSocket observer(quillon::ipaddress(), 0);
        observer.Bind(quillon::ipaddress(), port, "srv0");
        if (group != nullptr) {
            observer.JoinMulticastGroup(ParseIpAddress(group),
                                        static_cast<int>(if_nametoindex("srv0")));
        }
        detector.BindAdapter("02-00-00-00-00-01", TestAdapter("srv0", kScanServerAddress));
        RunPasses(detector, 100, 20, [&] {
            char buffer[512];
            std::size_t length = 0;
            quillon::ipaddress from;
            scan.echoed = scan.echoed || observer.Receive(buffer, sizeof buffer, &length, &from);
            return scan.echoed;
        }, 5);
        detector.Stop();
        scan.log = log.Entries();
        scan.logDump = log.Dump();
    });
    scan.results = detector.results;
    return scan;
}

// The detector's probe comes back to the server, and the detector files and logs nothing of
// it.
inline void ExpectOwnEchoIgnored(UDPCameraDetection& detector, uint16_t port,
                                 const char* group = nullptr)
{
    const EchoScan scan = ScanOwnEcho(detector, port, group);
    EXPECT_TRUE(scan.echoed) << detector.Name();
    EXPECT_TRUE(scan.results.empty()) << detector.Name();
    EXPECT_TRUE(scan.log.empty()) << detector.Name() << "\n" << scan.logDump;
}

// Every field of a filed camera; those a UDP detector leaves alone are expected empty.
inline void ExpectFiledAs(const CameraRecord& record, const CameraRecord& expected)
{
    EXPECT_EQ(record.name, expected.name);
    EXPECT_EQ(record.mac, expected.mac);
    EXPECT_EQ(record.ip, expected.ip);
    EXPECT_EQ(record.adapterIp, expected.adapterIp);
    EXPECT_EQ(record.ipText, expected.ipText);
    EXPECT_EQ(record.model, expected.model);
    EXPECT_EQ(record.firmware, expected.firmware);
    EXPECT_EQ(record.oem, expected.oem);
    EXPECT_EQ(record.key, expected.key);
    EXPECT_EQ(record.pluginId, expected.pluginId);
    EXPECT_EQ(record.rawText, expected.rawText);
}

}  // namespace qtest
