// Runs the camera simulator (tests/support/camsim) inside a namespace of a TestNetwork and
// reads its report.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/netns.h"

namespace qtest {

class CameraSimulator {
public:
    // Starts the simulator in ns with the arguments (see camsim.cpp) and waits until it is
    // listening; throws when it does not get there.
    CameraSimulator(TestNetwork& network, const std::string& ns,
                    const std::vector<std::string>& arguments);
    ~CameraSimulator();
    CameraSimulator(const CameraSimulator&) = delete;
    CameraSimulator& operator=(const CameraSimulator&) = delete;

    // The report lines so far.
    std::vector<std::string> Lines() const;
    // Report lines that begin with prefix.
    std::size_t Count(const std::string& prefix) const;
    // Waits, at most timeoutMs, until count lines begin with prefix.
    bool WaitFor(const std::string& prefix, std::size_t count, int timeoutMs) const;
    // The whole report, for failure messages.
    std::string Text() const;

    static std::string ProgramPath();

private:
    TestNetwork& network_;
    std::string logFile_;
    pid_t pid_;
};

}  // namespace qtest
