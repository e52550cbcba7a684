// One scan of a detector against the camera simulator: the server's adapter srv0 at
// 192.0.2.1/24 and the camera's cam0 linked to it, each in a namespace of its own. What the
// detector filed and logged is kept for the test to examine.
#pragma once

#include <cstddef>
#include <map>
#include <string>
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

struct SimulatedScan {
    std::map<std::string, CameraRecord> results;
    std::vector<LogEntry> log;
    std::string logDump;
    PassResult passes;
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

// The simulator answers every probe twice; the scan goes on until both answers were sent and,
// when expectCamera, something was filed, and then for ten passes more.
inline SimulatedScan ScanSimulatedCamera(UDPCameraDetection& detector,
                                         std::vector<std::string> arguments,
                                         const CameraPlacement& placement, bool expectCamera)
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
            return (!expectCamera || !detector.results.empty()) && simulator.Count("REPLY") >= 2;
        }, 10);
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

// A scan with no camera on the link, for a detector whose probe goes out from the port it
// listens on.
inline EchoScan ScanOwnEcho(UDPCameraDetection& detector, uint16_t port)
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
        detector.BindAdapter("02-00-00-00-00-01", TestAdapter("srv0", kScanServerAddress));
        RunPasses(detector, 100, 20, [&] {
            char buffer[128];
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

}  // namespace qtest
