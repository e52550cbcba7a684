#include "support/emulation.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qtest {

namespace {

// An ARM program that sees an x86 processor description is being emulated. qemu-user
// passes /proc/cpuinfo through from the machine it runs on.
bool ArmProgramOnOtherProcessor()
{
#if defined(__arm__) || defined(__aarch64__)
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.compare(0, 9, "vendor_id") == 0) {
            return true;
        }
    }
#endif
    return false;
}

[[maybe_unused]] bool IsArmProgram(const std::string& path)
{
    constexpr unsigned kElfMachineArm = 40;
    unsigned char header[20] = {};
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char*>(header), sizeof header);
    return file.gcount() == sizeof header && header[0] == 0x7f && header[1] == 'E' &&
           header[2] == 'L' && header[3] == 'F' &&
           (header[18] | header[19] << 8) == kElfMachineArm;  // e_machine, little-endian
}

}  // namespace

bool RunningUnderEmulator(std::string* which)
{
    // Set by the emulator line of the cross build's toolchain file.
    const char* named = std::getenv("QUILLON_EMULATOR");
    std::string emulator = named != nullptr ? named : "";
    if (emulator.empty() && ArmProgramOnOtherProcessor()) {
        emulator = "an emulator";
    }
    if (which != nullptr) {
        *which = emulator;
    }
    return !emulator.empty();
}

std::vector<std::string> EmulatedCommand(const std::string& program)
{
    std::vector<std::string> command;
#ifdef QUILLON_TEST_EMULATOR
    // Only the build's own ARM programs need the emulator; the machine runs its own tools.
    if (IsArmProgram(program)) {
        std::istringstream words(QUILLON_TEST_EMULATOR);
        std::string word;
        while (words >> word) {
            command.push_back(word);
        }
    }
#endif
    command.push_back(program);
    return command;
}

}  // namespace qtest
