#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include <gtest/gtest.h>
#include <vector>

#include "support/emulation.h"

#include "devconfig/device_config_cache.h"
#include "devconfig_fixture.h"
#include "manager/ip_addr_mgr.h"
#include "support/log_recorder.h"

namespace {

constexpr int kRounds = 30;
constexpr int kEntries = 20;

class HistoryCrashTest : public devtest::TempDirTest {};

// Starts the saver and returns once it has completed its first save; -1 on failure.
pid_t StartSaver(const std::string& program, const std::string& directory)
{
    int ready[2];
    if (pipe(ready) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(ready[1], STDOUT_FILENO);
        close(ready[0]);
        close(ready[1]);
        // A cross build's saver runs under the emulator.
        std::vector<std::string> command = qtest::EmulatedCommand(program);
        command.push_back(directory);
        std::vector<char*> argv;
        for (auto& a : command) {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(ready[1]);
    pollfd wait{ready[0], POLLIN, 0};
    char byte = 0;
    const bool started = pid > 0 && poll(&wait, 1, 10000) == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!started && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return started ? pid : -1;
}

TEST_F(HistoryCrashTest, SavesKilledAtRandomMomentsNeverLoseTheHistory)
{
#ifndef QUILLON_HISTORY_SAVER
    GTEST_SKIP() << "the saver program is not built";
#else
    {
        IPAddrMgr seeding;
        for (int i = 0; i < kEntries; ++i) {
            ConfigRecord record;
            record.ID = 0x070000;
            record.Number = i + 1;
            record.Serial = "00-11-22-33-44-" + std::to_string(10 + i);
            record.ipAddress = "198.51.100." + std::to_string(10 + i);
            record.Enabled = 1;
            seeding.deviceConfig.UpdatePortHistory({1, i}, PortHistory(record, 1, i));
        }
    }
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause(0, 20000);

    qtest::LogRecorder log;
    int32_t last = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t saver = StartSaver(QUILLON_HISTORY_SAVER, Directory());
        ASSERT_GT(saver, 0);
        usleep(static_cast<useconds_t>(pause(random)));
        ASSERT_EQ(kill(saver, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(saver, &status, 0), saver);

        log.Clear();
        IPAddrMgr reader;
        reader.deviceConfig.LoadPortHistory();
        EXPECT_TRUE(log.Entries().empty()) << log.Dump();
        ASSERT_EQ(reader.deviceConfig.History().size(), static_cast<std::size_t>(kEntries));
        const int32_t counter = reader.deviceConfig.History().front().deviceId;
        EXPECT_GE(counter, last + 1) << "a completed save was lost";
        EXPECT_EQ(reader.deviceConfig.History().back().ipAddress, "198.51.100.29");
        last = counter;
    }
#endif
}

}  // namespace
