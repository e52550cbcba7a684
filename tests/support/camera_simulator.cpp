/*
 * Runs the simulator as a child process whose output goes to a log file, and follows it by reading
 * that file. Nothing is cached: WaitFor polls Count, which goes through Lines to Text, so each
 * look rereads the whole log. The log lives as long as the object.
 */
#include "support/camera_simulator.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "support/emulation.h"

namespace qtest {

namespace {

constexpr int kStartTimeoutMs = 5000;
constexpr int kPollIntervalMs = 10;

}  // namespace

std::string CameraSimulator::ProgramPath()
{
    return QTEST_CAMSIM_PATH;
}

CameraSimulator::CameraSimulator(TestNetwork& network, const std::string& ns,
                                 const std::vector<std::string>& arguments)
    : network_(network)
{
    static int instances = 0;
    // The process id and the counter keep apart the logs of parallel test processes and of several
    // simulators in one test.
    logFile_ = "/tmp/qpi-camsim-" + std::to_string(getpid()) + "-" + std::to_string(instances++) +
               ".log";
    std::vector<std::string> argv = EmulatedCommand(ProgramPath());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_ = network_.Spawn(ns, argv, logFile_);
    if (!WaitFor("READY", 1, kStartTimeoutMs)) {
        // A constructor that throws gets no destructor call, so the child and log are cleaned up
        // here, after the report is read.
        const std::string report = Text();
        network_.Kill(pid_);
        std::remove(logFile_.c_str());
        throw std::runtime_error("camera simulator did not start: " + report);
    }
}

CameraSimulator::~CameraSimulator()
{
    network_.Kill(pid_);
    std::remove(logFile_.c_str());
}

std::string CameraSimulator::Text() const
{
    std::ifstream in(logFile_);
    std::stringstream text;
    // A missing or empty log gives an empty string.
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> CameraSimulator::Lines() const
{
    std::vector<std::string> lines;
    std::istringstream in(Text());
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::size_t CameraSimulator::Count(const std::string& prefix) const
{
    std::size_t count = 0;
    for (const auto& line : Lines()) {
        // A line shorter than prefix does not match; an empty prefix counts every line.
        if (line.compare(0, prefix.size(), prefix) == 0) {
            ++count;
        }
    }
    return count;
}

bool CameraSimulator::WaitFor(const std::string& prefix, std::size_t count, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Counts run from the simulator's start, so awaiting a second reply takes count 2.
        // Checking before the deadline gives even a zero timeout one look.
        if (Count(prefix) >= count) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
    }
}

}  // namespace qtest
