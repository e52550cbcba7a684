/*
 * Kills a separate saver process at random moments and checks after each kill that the port
 * history still loads whole and without a log line. A seeding manager first writes twenty entries
 * into the directory. Each round then starts the saver on it, kills it, and lets a fresh IPAddrMgr
 * read what is left. The first entry's device id carries the save count from round to round.
 */
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "devconfig/device_config_cache.h"
#include "devconfig_fixture.h"
#include "manager/ip_addr_mgr.h"
#include "support/helper_process.h"
#include "support/log_recorder.h"
#include "support/netns.h"

namespace {

constexpr int kRounds = 30;
constexpr int kEntries = 20;
constexpr std::chrono::seconds kSaverStart{10};

class HistoryCrashTest : public devtest::TempDirTest {};

TEST_F(HistoryCrashTest, SavesKilledAtRandomMomentsNeverLoseTheHistory)
{
#ifndef QUILLON_HISTORY_SAVER
    QTEST_LACKING("the saver program is not built");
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
    // Traced so that a failure reports the seed that drew its delays.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // In microseconds: the kill comes up to about 20 ms after the saver reports ready.
    std::uniform_int_distribution<int> pause(0, 20000);

    qtest::LogRecorder log;
    int32_t last = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        qtest::HelperProcess saver(QUILLON_HISTORY_SAVER, {Directory()}, kSaverStart);
        ASSERT_TRUE(saver.Ready()) << "history saver did not start: " << saver.Command()[0];
        usleep(static_cast<useconds_t>(pause(random)));
        ASSERT_TRUE(saver.Kill());

        log.Clear();
        IPAddrMgr reader;
        reader.deviceConfig.LoadPortHistory();
        EXPECT_TRUE(log.Entries().empty()) << log.Dump();
        ASSERT_EQ(reader.deviceConfig.History().size(), static_cast<std::size_t>(kEntries));
        const int32_t counter = reader.deviceConfig.History().front().deviceId;
        // With last at 40 the round needs 41 or more, so an unchanged counter fails too.
        EXPECT_GE(counter, last + 1) << "a completed save was lost";
        // The last seeded record has i = 19, hence 10 + 19 = 29.
        EXPECT_EQ(reader.deviceConfig.History().back().ipAddress, "198.51.100.29");
        last = counter;
    }
#endif
}

}  // namespace
