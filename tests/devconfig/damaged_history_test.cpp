// A history file that did not load is kept beside the history that the next change writes.
#include <unistd.h>

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "devconfig/device_config_cache.h"
#include "devconfig_fixture.h"
#include "manager/ip_addr_mgr.h"
#include "plugin/host_messages.h"
#include "support/log_recorder.h"

namespace {

using devtest::Exists;
using devtest::ReadFile;
using devtest::WriteFile;

const char* const kFile = "PortHistory.json";
const char* const kKept = "PortHistory.json.damaged";
const char* const kMac = "00-1A-2B-3C-4D-5E";

std::string LinkTarget(const std::string& path)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

// What the history file was before the load: a file with these bytes, or a symbolic link.
struct Damage {
    const char* name;
    const char* bytes;       // null: a link
    const char* linkTarget;  // of PortHistory.json
    const char* loopBack;    // null, or the name that links back to PortHistory.json
};

const Damage kDamages[] = {
    {"a file that is not JSON", "{\"PortDevices\": [{\"poeDevice\": 1,", nullptr, nullptr},
    {"JSON that is no history", "[{\"poeDevice\": 1}]", nullptr, nullptr},
    {"a link to itself", nullptr, "PortHistory.json", nullptr},
    {"a loop of two links", nullptr, "loop-b", "loop-b"},
};

void MakeDamage(const Damage& damage)
{
    if (damage.bytes != nullptr) {
        WriteFile(kFile, damage.bytes);
        return;
    }
    ASSERT_EQ(::symlink(damage.linkTarget, kFile), 0);
    if (damage.loopBack != nullptr) {
        ASSERT_EQ(::symlink(kFile, damage.loopBack), 0);
    }
}

// The old file is where the kept copy is: the same bytes, or the same link.
void ExpectKept(const Damage& damage, const std::string& path)
{
    if (damage.bytes != nullptr) {
        EXPECT_EQ(ReadFile(path), damage.bytes);
    } else {
        EXPECT_EQ(LinkTarget(path), damage.linkTarget);
    }
}

PortHistory Camera(int port)
{
    PortHistory entry;
    entry.poeDevice = 1;
    entry.poePort = port;
    entry.deviceId = 0x070100;
    entry.macAddress = kMac;
    entry.ipAddress = "192.0.2.10";
    entry.enabled = 1;
    return entry;
}

class DamagedHistory : public devtest::TempDirTest {
protected:
    // A new plug-in start, the load and the first change.
    void LoadAndChange(IPAddrMgr& manager, int port)
    {
        manager.deviceConfig.LoadPortHistory();
        EXPECT_EQ(log.Count(LogFailure, "Failure trying to parse file PortHistory.json."), 1u)
            << log.Dump();
        EXPECT_TRUE(manager.deviceConfig.History().empty());
        manager.deviceConfig.UpdatePortHistory({1, port}, Camera(port));
    }
    // The history file is a regular file again and holds the change.
    void ExpectNewHistory(int port)
    {
        IPAddrMgr reader;
        ASSERT_EQ(reader.deviceConfig.ReadPortHistoryFile(kFile), PortHistoryRead);
        ASSERT_EQ(reader.deviceConfig.History().size(), 1u);
        EXPECT_EQ(reader.deviceConfig.History()[0].Port(), HistoryPort(1, port));
        EXPECT_EQ(reader.deviceConfig.History()[0].macAddress, kMac);
        EXPECT_TRUE(LinkTarget(kFile).empty());
    }

    qtest::LogRecorder log;
};

TEST_F(DamagedHistory, IsKeptBesideTheNewOneAtTheFirstChange)
{
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        ASSERT_NO_FATAL_FAILURE(MakeDamage(damage));
        log.Clear();
        {
            IPAddrMgr manager;
            LoadAndChange(manager, 3);
            EXPECT_EQ(log.Count(LogFailure, "Keeping unreadable PortHistory.json as "
                                            "PortHistory.json.damaged."),
                      1u)
                << log.Dump();
            ExpectKept(damage, kKept);
            ExpectNewHistory(3);

            // Only the history that did not load is kept; later writes replace as ever.
            manager.deviceConfig.UpdatePortHistory({1, 4}, Camera(4));
            ExpectKept(damage, kKept);
            ExpectNewHistory(4);
            EXPECT_EQ(log.CountContaining(kKept), 1u) << log.Dump();
        }
        std::remove(kFile);
        std::remove(kKept);
        if (damage.loopBack != nullptr) {
            std::remove(damage.loopBack);
        }
    }
}

TEST_F(DamagedHistory, ASecondOneIsNotKeptOverTheFirst)
{
    const Damage& first = kDamages[0];
    ASSERT_NO_FATAL_FAILURE(MakeDamage(first));
    {
        IPAddrMgr manager;
        LoadAndChange(manager, 3);
    }
    ExpectKept(first, kKept);

    for (const Damage& damage : {kDamages[1], kDamages[2]}) {
        SCOPED_TRACE(damage.name);
        std::remove(kFile);
        ASSERT_NO_FATAL_FAILURE(MakeDamage(damage));
        log.Clear();
        IPAddrMgr manager;
        LoadAndChange(manager, 5);
        EXPECT_EQ(log.Count(LogFailure, "Unreadable PortHistory.json not kept, "
                                        "PortHistory.json.damaged already exists."),
                  1u)
            << log.Dump();
        ExpectKept(first, kKept);
        ExpectNewHistory(5);
    }
}

TEST_F(DamagedHistory, NothingIsKeptOfAHistoryThatLoadedOrWasNotThere)
{
    struct Case {
        const char* name;
        const char* bytes;  // null: no file
    } cases[] = {
        {"a history that loads", "{\"PortDevices\": []}"},
        {"no history", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(kFile);
        if (c.bytes != nullptr) {
            WriteFile(kFile, c.bytes);
        }
        log.Clear();
        IPAddrMgr manager;
        manager.deviceConfig.LoadPortHistory();
        manager.deviceConfig.UpdatePortHistory({1, 2}, Camera(2));
        EXPECT_FALSE(Exists(kKept));
        EXPECT_EQ(log.CountContaining(kKept), 0u) << log.Dump();
        ExpectNewHistory(2);
    }

    // A history that did not load and is gone by the first change leaves nothing to keep.
    WriteFile(kFile, "not JSON");
    log.Clear();
    IPAddrMgr manager;
    manager.deviceConfig.LoadPortHistory();
    std::remove(kFile);
    manager.deviceConfig.UpdatePortHistory({1, 6}, Camera(6));
    EXPECT_FALSE(Exists(kKept));
    EXPECT_EQ(log.CountContaining(kKept), 0u) << log.Dump();
    ExpectNewHistory(6);
}

}  // namespace
