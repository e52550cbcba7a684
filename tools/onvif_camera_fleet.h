// A fleet of simulated ONVIF cameras for the measuring tools: each camera has its own address
// in the benchmarking range 198.18.0.0/15, in one camera namespace linked to the server's.
#pragma once

#include <string>
#include <sys/types.h>

#include "support/netns.h"

namespace qfleet {

constexpr char kServerAddress[] = "198.18.0.1";
// The server adapter of the fleet's network.
constexpr char kServerDevice[] = "srv0";
constexpr char kServerMac[] = "02:00:00:00:00:01";
constexpr char kCameraDevice[] = "cam0";

// Camera i lives at 198.18.(1 + i / 250).(1 + i % 250).
std::string CameraAddress(int i);

// The server and camera namespaces, linked, every camera's address set and the server's
// address resolved from the camera side.
struct FleetNetwork {
    std::string server;
    std::string cameras;
};
FleetNetwork MakeFleetNetwork(qtest::TestNetwork& network, int cameras);

// Answers every probe that reaches the camera namespace's device from every camera's own
// address, spread evenly over spreadMs (0: all at once). Prints READY once it listens and
// ANSWERED after each probe; runs until killed.
int Respond(int cameras, int spreadMs, const char* device);

// Starts program (this tool, run again with --respond) as the fleet in the camera namespace
// and waits for it to listen; -1 when it did not.
pid_t StartFleet(qtest::TestNetwork& network, const FleetNetwork& fleet, const std::string& program,
                 int cameras, int spreadMs, const std::string& log);

// Waits until a line of file begins with prefix; false on the time limit.
bool WaitForLine(const std::string& file, const std::string& prefix, int timeoutMs);
std::string FileText(const std::string& file);
// The program's own path, to run it again in another namespace.
std::string OwnPath();

}  // namespace qfleet
