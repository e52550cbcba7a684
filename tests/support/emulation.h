// Tests of a cross build run under qemu-user, which does not translate every system call.
// A test that needs such a call skips itself there, and only there, with the reason.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qtest {

// True when this process is an emulated one; which, when given, names the emulator.
bool RunningUnderEmulator(std::string* which = nullptr);

// The command that runs program from inside a test: the program alone, but on a cross
// build the emulator's command line before it when it is one of the build's ARM programs
// (the machine has no handler that would run those by itself).
std::vector<std::string> EmulatedCommand(const std::string& program);

}  // namespace qtest

// Skips the current test under an emulator; reason says what the emulator lacks.
#define QTEST_SKIP_UNDER_EMULATOR(reason)                                          \
    do {                                                                           \
        std::string emulator_;                                                     \
        if (::qtest::RunningUnderEmulator(&emulator_)) {                           \
            GTEST_SKIP() << "not under " << emulator_ << ": " << (reason);         \
        }                                                                          \
    } while (0)
