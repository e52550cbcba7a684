/*
 * Checks how a camera gets its device number, 1 to 255 within a plug-in, and also how device ids
 * are packed and how a free IP address is proposed. Numbers in use come from two sources: device
 * elements that were parsed, and numbers that AcquireDeviceId handed out since the plug-in's last
 * server configuration. The tests fill one or both, ask for a number and compare it with the
 * expected one. Log messages tell a new number from a reused or refused one, so the log is cleared
 * where earlier messages could be counted too.
 */
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "devconfig/device_config_cache.h"
#include "devconfig/device_id.h"
#include "devconfig_fixture.h"
#include "manager/adapter_table.h"
#include "manager/ip_addr_mgr.h"
#include "plugin/host_messages.h"
#include "support/log_recorder.h"
#include "util/xml_parse.h"

namespace {

using devtest::DeviceXml;
using devtest::Xml;

// The log messages print plug-in IDs in decimal, so kSpectrel3 appears in the expected texts as
// 4587520.
constexpr uint32_t kAxis = 0x070000;
constexpr uint32_t kSpectrel3 = 0x460000;
// MacOf cannot produce this address, so it stands for a camera that no device element has
// configured.
const char* const kNewMac = "00-AA-BB-CC-DD-EE";

// Puts the low 16 bits of the number into the last two bytes, so numbers from 0 to 65535 give
// distinct MACs. For example, 500 is 0x1F4 and gives 00-11-22-33-01-F4.
std::string MacOf(int number)
{
    char text[24];
    std::snprintf(text, sizeof text, "00-11-22-33-%02X-%02X", (number >> 8) & 0xff, number & 0xff);
    return text;
}

// Holds one manager and one log recorder for the tests that build up state step by step. Tests
// that run a table of cases create a manager for each case and share only the recorder.
class DeviceIdTest : public devtest::TempDirTest {
protected:
    // Configures a device through its XML element, as opposed to handing out a number. A failed
    // assertion leaves only this helper, not the test that called it.
    void AddDevice(uint32_t pluginId, int number, const std::string& mac,
                   const std::string& credentials = "")
    {
        Xml element(DeviceXml(number, mac, "198.51.100.1", 1, credentials));
        ASSERT_TRUE(element.Parsed());
        manager.deviceConfig.ParseDeviceRecord(pluginId, element.Root());
    }
    // The credentials are cleared first, so text left by an earlier call cannot satisfy a later
    // check.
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

// The numbers configured beforehand and the one the next camera must get; 0 means that none is
// left.
struct NumberCase {
    const char* title;
    std::vector<int> inUse;
    int32_t expected;
};

// The next number is one above the highest in use within 1 to 255. Only when 255 itself is taken
// does the search go back to the smallest free one: {1, 2, 7} gives 8, but {5, 255} gives 1.
// Numbers outside the range play no part.
TEST_F(DeviceIdTest, NextNumberFollowsTheHighestInUse)
{
    // Leaves just 1 and 2 free; adding these two below gives the list with nothing left.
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
            // The mask turns -1 into 0xFFF, so a number outside the range still gets a MAC of its
            // own within the case.
            Xml element(DeviceXml(number, MacOf(number & 0xfff), "198.51.100.1"));
            fresh.deviceConfig.ParseDeviceRecord(kSpectrel3, element.Root());
        }
        log.Clear();
        std::string user;
        std::string pass;
        EXPECT_EQ(fresh.deviceConfig.AcquireDeviceId(kSpectrel3, kNewMac, user, pass), c.expected);
        // Running out is logged as a failure, a new number as progress, each exactly once.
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
        // The camera is not configured under any plug-in, so there are no credentials to hand
        // back.
        EXPECT_TRUE(user.empty());
        EXPECT_TRUE(pass.empty());
    }
}

// The camera is configured under kAxis, but the request is for kSpectrel3, where 12 is free. The
// MAC is asked for in lower case to show that the search ignores case, and the log repeats it as
// the caller wrote it.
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

// Number 12 belongs to a different camera in the requested plug-in, so the camera gets one above
// the highest there, 13 + 1 = 14. Its credentials are still taken from the kAxis record.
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

// A server configuration with one "Devices" element of the plug-in listing these devices.
void ServerConfiguration(IPAddrMgr& manager, uint32_t pluginId,
                         const std::vector<std::pair<int, std::string>>& devices)
{
    // Description and MaxDevices are given because a plug-in element lacking either is not stored.
    std::string text = "<Corvan><Devices ID=\"" + std::to_string(pluginId) +
                       "\" Description=\"Cam\" MaxDevices=\"255\">";
    for (const auto& device : devices) {
        text += DeviceXml(device.first, device.second, "198.51.100.1");
    }
    text += "</Devices></Corvan>";
    TiXmlDocument document;
    ASSERT_TRUE(quillon::ParseXml(document, text));
    // Takes the path of a whole server configuration, which also drops the numbers handed out for
    // the plug-ins it lists.
    manager.OnServerConfig(document);
}

// expected holds the numbers in the order in which the cameras ask.
struct BatchCase {
    const char* title;
    std::vector<int> configured;
    int cameras;
    std::vector<int32_t> expected;
};

// Handed-out numbers count as in use although no device element names them yet. With 1, 2 and 250
// configured, the cameras get 251 to 255; after that the highest is 255, so the smallest free ones
// follow, from 3 to 7.
TEST_F(DeviceIdTest, NewCamerasBeforeTheNextConfigurationGetDistinctNumbers)
{
    const std::vector<BatchCase> cases = {
        {"two, nothing configured", {}, 2, {1, 2}},
        {"ten, nothing configured", {}, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"two after 1, 2 and 7", {1, 2, 7}, 2, {8, 9}},
        {"ten across the top", {1, 2, 250}, 10, {251, 252, 253, 254, 255, 3, 4, 5, 6, 7}},
        {"ten with 255 taken", {1, 4, 255}, 10, {2, 3, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.title);
        IPAddrMgr fresh;
        for (int number : c.configured) {
            Xml element(DeviceXml(number, MacOf(number), "198.51.100.1"));
            fresh.deviceConfig.ParseDeviceRecord(kSpectrel3, element.Root());
        }
        std::vector<int32_t> got;
        for (int camera = 0; camera < c.cameras; ++camera) {
            std::string user;
            std::string pass;
            // MACs from 0x1000 upwards cannot match a configured device, whose MAC comes from a
            // number of at most 255.
            got.push_back(
                fresh.deviceConfig.AcquireDeviceId(kSpectrel3, MacOf(0x1000 + camera), user, pass));
        }
        EXPECT_EQ(got, c.expected);
        // Asking again names the same devices and takes no further number.
        for (int camera = 0; camera < c.cameras; ++camera) {
            std::string user;
            std::string pass;
            EXPECT_EQ(fresh.deviceConfig.AcquireDeviceId(kSpectrel3, MacOf(0x1000 + camera), user,
                                                         pass),
                      c.expected[static_cast<size_t>(camera)]);
        }
    }
}

// The number is remembered by MAC without regard to case, so the second request gets 1 again and
// is logged as a reuse. The next camera gets 2, while the other plug-in starts at 1.
TEST_F(DeviceIdTest, AskingAgainGivesTheHandedOutNumberInAnyCase)
{
    EXPECT_EQ(Acquire(kSpectrel3, "00-aa-bb-cc-dd-ee"), 1);
    log.Clear();
    EXPECT_EQ(Acquire(kSpectrel3, kNewMac), 1);
    EXPECT_EQ(log.Count(LogProgress, "Reusing pre-existing Device ID 1 for pluginID 4587520 and "
                                     "mac 00-AA-BB-CC-DD-EE"),
              1u)
        << log.Dump();
    EXPECT_EQ(Acquire(kSpectrel3, MacOf(1)), 2);
    // Numbers are handed out per plug-in.
    EXPECT_EQ(Acquire(kAxis, kNewMac), 1);
}

// A server configuration replaces the handed-out numbers of the plug-ins it lists and leaves those
// of other plug-ins alone. A camera missing from its plug-in's list has to ask again and may get a
// different number.
TEST_F(DeviceIdTest, TheNextConfigurationOfThePluginDecides)
{
    ASSERT_EQ(Acquire(kSpectrel3, MacOf(1)), 1);
    ASSERT_EQ(Acquire(kSpectrel3, MacOf(2)), 2);
    ASSERT_EQ(Acquire(kSpectrel3, MacOf(3)), 3);

    // Another plug-in's list says nothing about these numbers.
    ServerConfiguration(manager, kAxis, {{1, MacOf(100)}});
    // Gives 4 because 1 to 3 are still held; had the other plug-in's list dropped them, the answer
    // would be 1.
    EXPECT_EQ(Acquire(kSpectrel3, MacOf(4)), 4);

    // The host kept the first camera only, and under number 6.
    ServerConfiguration(manager, kSpectrel3, {{6, MacOf(1)}});
    EXPECT_EQ(Acquire(kSpectrel3, MacOf(1)), 6);
    // The earlier number 2 is forgotten, so this camera is treated as new and follows the
    // configured 6.
    EXPECT_EQ(Acquire(kSpectrel3, MacOf(2)), 7);
    EXPECT_EQ(Acquire(kSpectrel3, MacOf(3)), 8);

    // An element of the plug-in without devices still drops what was handed out.
    ServerConfiguration(manager, kSpectrel3, {});
    // The handed-out 7 and 8 are gone, but the device configured with 6 still counts, so the
    // answer is 7 and not 1.
    EXPECT_EQ(Acquire(kSpectrel3, MacOf(3)), 7);
}

// configuredUnder is the plug-in whose element gives the camera its bad number; the request itself
// is made for kSpectrel3 in each case.
struct OutOfRangeCase {
    const char* title;
    uint32_t configuredUnder;
    int number;
};

// A configured number is reused only if it lies in 1 to 255. Otherwise the camera is given a
// number like a new one but keeps its configured credentials.
TEST_F(DeviceIdTest, AConfiguredNumberOutsideTheRangeIsNotReused)
{
    const std::vector<OutOfRangeCase> cases = {
        {"300 under another plug-in", kAxis, 300},
        {"0 under another plug-in", kAxis, 0},
        {"-4 under another plug-in", kAxis, -4},
        {"-1 under another plug-in", kAxis, -1},
        {"256 under the same plug-in", kSpectrel3, 256},
        {"-4 under the same plug-in", kSpectrel3, -4},
    };
    const std::string mac = MacOf(77);
    for (const OutOfRangeCase& c : cases) {
        SCOPED_TRACE(c.title);
        IPAddrMgr fresh;
        // Makes 3 the highest valid number in use, so the expected answer is 4 in each case.
        Xml first(DeviceXml(3, MacOf(3), "198.51.100.1"));
        fresh.deviceConfig.ParseDeviceRecord(kSpectrel3, first.Root());
        Xml element(DeviceXml(c.number, mac, "198.51.100.2", 1, R"(username="u" password="p")"));
        fresh.deviceConfig.ParseDeviceRecord(c.configuredUnder, element.Root());
        log.Clear();
        std::string user;
        std::string pass;
        EXPECT_EQ(fresh.deviceConfig.AcquireDeviceId(kSpectrel3, mac, user, pass), 4);
        // The camera's credentials are still its own.
        EXPECT_EQ(user, "u");
        EXPECT_EQ(pass, "p");
        EXPECT_EQ(log.Count(LogProgress, "Device ID " + std::to_string(c.number) + " of mac " +
                                             mac + " is outside 1 to 255; not reusing it"),
                  1u)
            << log.Dump();
        EXPECT_EQ(log.CountContaining("Reusing"), 0u) << log.Dump();
        // The second request finds the number handed out by the first, so the bad configured
        // number does not lead to yet another one.
        EXPECT_EQ(fresh.deviceConfig.AcquireDeviceId(kSpectrel3, mac, user, pass), 4);
    }
}

// A number reused from another plug-in becomes taken in the plug-in that asked for it. If it did
// not, the camera after it would also get 12, as 11 is the highest configured number there.
TEST_F(DeviceIdTest, AReusedConfiguredNumberIsTakenInThePluginItWasGivenFor)
{
    AddDevice(kAxis, 12, MacOf(12));
    for (int number = 1; number <= 11; ++number) {
        AddDevice(kSpectrel3, number, MacOf(0x500 + number));
    }
    EXPECT_EQ(Acquire(kSpectrel3, MacOf(12)), 12);
    EXPECT_EQ(Acquire(kSpectrel3, kNewMac), 13);

    // A number handed out to a new camera is not given to a configured one either.
    AddDevice(kAxis, 14, MacOf(14));
    // This new camera takes 14 in kSpectrel3 before the camera configured with 14 under kAxis asks
    // for it, so that one has to move on to 15.
    EXPECT_EQ(Acquire(kSpectrel3, MacOf(0x600)), 14);
    log.Clear();
    EXPECT_EQ(Acquire(kSpectrel3, MacOf(14)), 15);
    EXPECT_EQ(log.Count(LogProgress, "Device ID 14 of mac " + MacOf(14) +
                                         " is used by another device of pluginID 4587520; not "
                                         "reusing it"),
              1u)
        << log.Dump();
}

// 200 configured and 55 handed-out numbers fill the range exactly, the last camera getting 201 +
// 54 = 255.
TEST_F(DeviceIdTest, ConfiguredAndHandedOutNumbersTogetherExhaustThePlugin)
{
    for (int number = 1; number <= 200; ++number) {
        AddDevice(kSpectrel3, number, MacOf(number));
    }
    for (int camera = 0; camera < 55; ++camera) {
        const int32_t number = Acquire(kSpectrel3, MacOf(0x1000 + camera));
        EXPECT_EQ(number, 201 + camera);
    }
    log.Clear();
    // One camera more gets 0, which is not a valid number; callers must treat it as a refusal.
    EXPECT_EQ(Acquire(kSpectrel3, kNewMac), 0);
    EXPECT_EQ(log.Count(LogFailure, "No more device IDs available for pluginID 4587520 "
                                    "attempting to add device with mac 00-AA-BB-CC-DD-EE"),
              1u)
        << log.Dump();
    // A camera that has its number keeps it.
    EXPECT_EQ(Acquire(kSpectrel3, MacOf(0x1000)), 201);

    // The host's next list holds none of the added cameras: their numbers are free again.
    ServerConfiguration(manager, kSpectrel3, {});
    // The 200 configured devices still count, so the first number to become free again is 201.
    EXPECT_EQ(Acquire(kSpectrel3, kNewMac), 201);
}

// newlyReserved tells the caller whether this call took a number from the free ones. A repeated
// request and a reused configured number both report false, even though the number is held
// afterwards.
TEST_F(DeviceIdTest, OnlyANumberTakenFromTheFreeOnesIsNewlyReservedAndGivenBack)
{
    AddDevice(kAxis, 12, MacOf(12));
    AddDevice(kAxis, 300, MacOf(300));
    const struct {
        const char* title;
        std::string mac;
        int32_t number;
        bool newlyReserved;
    } steps[] = {
        {"a new camera", kNewMac, 1, true},
        {"the same camera again", kNewMac, 1, false},
        {"a camera configured under another plug-in", MacOf(12), 12, false},
        {"a camera configured with a number outside the range", MacOf(300), 13, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.title);
        // Starts with the opposite of the expected value, so the check fails if the call leaves
        // the flag unwritten.
        bool newlyReserved = !step.newlyReserved;
        EXPECT_EQ(manager.deviceConfig.AcquireDeviceId(kSpectrel3, step.mac, username, password,
                                                       &newlyReserved),
                  step.number);
        EXPECT_EQ(newlyReserved, step.newlyReserved);
    }
    // Gives 13 back. The highest number held is then 12 again, so the next camera gets 13.
    manager.deviceConfig.ReleaseDeviceId(kSpectrel3, MacOf(300));
    EXPECT_EQ(Acquire(kSpectrel3, MacOf(1)), 13);
}

// The id consists of the third byte of the plug-in ID, the low byte of the number and a zero byte.
// Thus 0x12345678 with number 1 gives 0x340100, and -1 is stored as 0xFF.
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
    // Unpacking restores both parts as long as the number fits in one byte; 256 was packed as 0
    // and cannot be recovered.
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

// Candidates are the even hosts from 2 to 252 in the adapter's network, tried in ascending order.
// Reserved addresses, the adapter's own and the gateway are skipped: with the adapter at .2 and
// the gateway at .4 the answer is .6.
TEST_F(DeviceIdTest, FreeAddressIsTheFirstUnreservedEvenHost)
{
    // These are all 126 candidates; leaving out the last entry frees only 10.1.2.252.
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
        // The search only proposes an address. A caller that wants to keep it has to reserve it,
        // or the next search returns the same one.
        EXPECT_EQ(IpToString(fresh.deviceConfig.FindFreeIpAddress(c.adapter)), c.expected);
        // Nothing is reserved by the search itself.
        EXPECT_EQ(IpToString(fresh.deviceConfig.FindFreeIpAddress(c.adapter)), c.expected);
    }
}

}  // namespace
