#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devconfig/device_config_cache.h"
#include "devconfig/device_id.h"
#include "devconfig_fixture.h"
#include "manager/adapter_table.h"
#include "manager/ip_addr_mgr.h"
#include "plugin/host_messages.h"
#include "support/log_recorder.h"

namespace {

using devtest::DeviceXml;
using devtest::Xml;

constexpr uint32_t kAxis = 0x070000;
constexpr uint32_t kSpectrel3 = 0x460000;
const char* const kNewMac = "00-AA-BB-CC-DD-EE";

std::string MacOf(int number)
{
    char text[24];
    std::snprintf(text, sizeof text, "00-11-22-33-%02X-%02X", (number >> 8) & 0xff, number & 0xff);
    return text;
}

class DeviceIdTest : public devtest::TempDirTest {
protected:
    void AddDevice(uint32_t pluginId, int number, const std::string& mac,
                   const std::string& credentials = "")
    {
        Xml element(DeviceXml(number, mac, "198.51.100.1", 1, credentials));
        ASSERT_TRUE(element.Parsed());
        manager.deviceConfig.ParseDeviceRecord(pluginId, element.Root());
    }
    int32_t Acquire(uint32_t pluginId, const std::string& mac)
    {
        username.clear();
        password.clear();
        return manager.deviceConfig.AcquireDeviceId(pluginId, mac, username, password);
    }

    IPAddrMgr manager;
    qtest::LogRecorder log;
    std::string username;
    std::string password;
};

struct NumberCase {
    const char* title;
    std::vector<int> inUse;
    int32_t expected;
};

TEST_F(DeviceIdTest, NextNumberFollowsTheHighestInUse)
{
    std::vector<int> threeUp;
    for (int n = 3; n <= 255; ++n) {
        threeUp.push_back(n);
    }
    std::vector<int> all = threeUp;
    all.insert(all.begin(), {1, 2});
    const std::vector<NumberCase> cases = {
        {"no devices", {}, 1},
        {"1, 2 and 7: after the highest, not the gap", {1, 2, 7}, 8},
        {"254 in use", {254}, 255},
        {"255 in use: the smallest free", {5, 255}, 1},
        {"3 to 255: the smallest free", threeUp, 1},
        {"outside the range: ignored, not counted as the highest", {-1, 5}, 6},
        {"only outside the range", {-1, 0, 300}, 1},
        {"above 255 and a high one in range", {1, 254, 300}, 255},
        {"all 255", all, 0},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.title);
        IPAddrMgr fresh;
        for (int number : c.inUse) {
            Xml element(DeviceXml(number, MacOf(number & 0xfff), "198.51.100.1"));
            fresh.deviceConfig.ParseDeviceRecord(kSpectrel3, element.Root());
        }
        log.Clear();
        std::string user;
        std::string pass;
        EXPECT_EQ(fresh.deviceConfig.AcquireDeviceId(kSpectrel3, kNewMac, user, pass), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(log.Count(LogFailure, "No more device IDs available for pluginID 4587520 "
                                            "attempting to add device with mac 00-AA-BB-CC-DD-EE"),
                      1u)
                << log.Dump();
        } else {
            EXPECT_EQ(log.Count(LogProgress, "Acquired Device ID " + std::to_string(c.expected) +
                                                 " for pluginID 4587520 and mac 00-AA-BB-CC-DD-EE"),
                      1u)
                << log.Dump();
        }
        EXPECT_TRUE(user.empty());
        EXPECT_TRUE(pass.empty());
    }
}

TEST_F(DeviceIdTest, AConfiguredMacKeepsItsNumberAndCredentialsUnderAnotherPlugin)
{
    AddDevice(kAxis, 12, MacOf(12), R"(username="root" password="secret")");
    EXPECT_EQ(Acquire(kSpectrel3, "00-11-22-33-00-0c"), 12);
    EXPECT_EQ(username, "root");
    EXPECT_EQ(password, "secret");
    EXPECT_EQ(log.Count(LogProgress, "Reusing pre-existing Device ID 12 for pluginID 4587520 and "
                                     "mac 00-11-22-33-00-0c"),
              1u)
        << log.Dump();
}

TEST_F(DeviceIdTest, ANumberTheOtherPluginGivesAnotherCameraIsNotReused)
{
    AddDevice(kAxis, 12, MacOf(12), R"(username="root" password="secret")");
    AddDevice(kSpectrel3, 12, MacOf(500));
    AddDevice(kSpectrel3, 13, MacOf(501));
    EXPECT_EQ(Acquire(kSpectrel3, MacOf(12)), 14);
    EXPECT_EQ(username, "root");
    EXPECT_EQ(log.CountContaining("Reusing"), 0u) << log.Dump();
    EXPECT_EQ(log.Count(LogProgress, "Acquired Device ID 14 for pluginID 4587520 and mac " +
                                         MacOf(12)),
              1u)
        << log.Dump();
    // Under its own plug-in the number is still the camera's.
    EXPECT_EQ(Acquire(kAxis, MacOf(12)), 12);
}

TEST_F(DeviceIdTest, DeviceIdPacksPluginByteAndNumber)
{
    struct Case {
        uint32_t plugin;
        int32_t number;
        int32_t id;
    };
    const Case cases[] = {
        {kSpectrel3, 12, 0x460C00},
        {kSpectrel3, -1, 0x46FF00},  // a plug-in record has no number
        {kAxis, 255, 0x07FF00},
        {kAxis, 256, 0x070000},      // only the number's low byte fits
        {0x80000000u, 3, 0x000300},  // the plug-in byte only
        {0x12345678u, 1, 0x340100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.plugin) + " " + std::to_string(c.number));
        EXPECT_EQ(MakeDeviceId(c.plugin, c.number), c.id);
    }
    EXPECT_EQ(DeviceIdPluginId(0x460C00), kSpectrel3);
    EXPECT_EQ(DeviceIdNumber(0x460C00), 12);
    EXPECT_TRUE(IsValidPluginId(0x80000000u));
    EXPECT_TRUE(IsValidPluginId(0x020000));
    EXPECT_FALSE(IsValidPluginId(0x010000));
    EXPECT_FALSE(IsValidPluginId(0));
}

AdapterInfo Adapter(const char* address, const char* gateway = "0.0.0.0")
{
    AdapterInfo adapter;
    adapter.ipAddress = ParseIpAddress(address);
    adapter.netmask = ParseIpAddress("255.255.255.0");
    adapter.gateway = ParseIpAddress(gateway);
    return adapter;
}

struct AddressCase {
    const char* title;
    AdapterInfo adapter;
    std::vector<std::string> reserved;
    const char* expected;
};

TEST_F(DeviceIdTest, FreeAddressIsTheFirstUnreservedEvenHost)
{
    std::vector<std::string> allEven;
    for (int n = 2; n <= 252; n += 2) {
        allEven.push_back("10.1.2." + std::to_string(n));
    }
    const std::vector<AddressCase> cases = {
        {"nothing reserved", Adapter("192.168.5.17"), {}, "192.168.5.2"},
        {"two reserved", Adapter("192.168.5.17"), {"192.168.5.2", "192.168.5.4"}, "192.168.5.6"},
        {"odd addresses are never proposed", Adapter("192.168.5.17"),
         {"192.168.5.2", "192.168.5.3"}, "192.168.5.4"},
        {"all 126 even hosts reserved", Adapter("10.1.2.3"), allEven, "0.0.0.0"},
        {"252 is the last candidate", Adapter("10.1.2.3"),
         std::vector<std::string>(allEven.begin(), allEven.end() - 1), "10.1.2.252"},
        {"the adapter's own address is skipped", Adapter("192.0.2.2"), {}, "192.0.2.4"},
        {"the gateway is skipped", Adapter("192.0.2.2", "192.0.2.4"), {}, "192.0.2.6"},
        {"a gateway elsewhere changes nothing", Adapter("192.0.2.9", "198.51.100.2"), {},
         "192.0.2.2"},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.title);
        IPAddrMgr fresh;
        for (const std::string& ip : c.reserved) {
            fresh.deviceConfig.ReserveIpAddress(ip);
        }
        EXPECT_EQ(IpToString(fresh.deviceConfig.FindFreeIpAddress(c.adapter)), c.expected);
        // Nothing is reserved by the search itself.
        EXPECT_EQ(IpToString(fresh.deviceConfig.FindFreeIpAddress(c.adapter)), c.expected);
    }
}

}  // namespace
