/*
 * Checks the device configuration cache by feeding small XML elements to the cache inside an
 * IPAddrMgr and querying what was stored. Plug-in elements fill records that are found by ID or by
 * name, while device elements change the device map, the reserved addresses and the port history
 * together. Port history is also edited directly to put a camera on a chosen port. Address records
 * have to be added before the device element is parsed, because the port is looked up during that
 * parse. Return values matter as much as stored data, since they tell whether an element had an
 * effect.
 */
#include "devconfig/device_config_cache.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devconfig/device_id.h"
#include "devconfig_fixture.h"
#include "manager/ip_addr_mgr.h"

namespace {

using devtest::DeviceXml;
using devtest::Exists;
using devtest::Xml;

// The plug-in number is in the third byte, so 0x070000 is the decimal 458752 used as ID in the XML
// below, and 0x460000 is 4587520.
constexpr uint32_t kAxis = 0x070000;
constexpr uint32_t kSpectrel3 = 0x460000;
// Upper case with dashes is the form in which the cache stores a MAC. The two differ in the last
// digit only, so kMacA sorts before kMacB, which the enumeration test relies on.
const char* const kMacA = "00-1A-2B-3C-4D-5E";
const char* const kMacB = "00-1A-2B-3C-4D-5F";

class DeviceConfigCacheTest : public devtest::TempDirTest {
protected:
    // Returns the ID that the parser reports. A 0 can mean an element without a usable ID or text
    // that is not XML; only the second also fails the expectation.
    uint32_t ParsePlugin(const std::string& xml)
    {
        Xml element(xml);
        EXPECT_TRUE(element.Parsed()) << xml;
        return element.Parsed() ? cache().ParsePluginRecord(element.Root()) : 0;
    }
    // Passes on the parser's result. The repeated Parsed() check is needed because EXPECT_TRUE
    // does not leave the function and Root() dereferences the root element.
    bool ParseDevice(uint32_t pluginId, const std::string& xml)
    {
        Xml element(xml);
        EXPECT_TRUE(element.Parsed()) << xml;
        return element.Parsed() && cache().ParseDeviceRecord(pluginId, element.Root());
    }
    // Call this before ParseDevice for the same MAC. With flag 1 the record counts as confirmed by
    // discovery and supplies the port; with 0 it is passed over.
    void AddressSeen(int device, int port, const std::string& mac, uint8_t flag = 1)
    {
        manager.addressRecords.push_back(AddressRecord{device, port, mac, "192.0.2.99", flag});
    }
    DeviceConfigCache& cache() { return manager.deviceConfig; }
    // Null when no entry has exactly this MAC, letter case included. The tests ask again after
    // each change instead of holding on to the pointer.
    const PortHistory* Entry(const std::string& mac) { return cache().FindPortHistoryByMac(mac); }

    IPAddrMgr manager;
};

// One query and its expected answer. byId selects whether id or name is used; the other one is
// ignored.
struct Lookup {
    bool byId;
    uint32_t id;
    std::string name;
    std::string description;  // empty: nothing found
    std::string username;
    int port;
};

// expectedId is what the parser returns, which is independent of storing: without MaxDevices the
// ID 458752 comes back although no look-up finds a record.
struct PluginCase {
    const char* title;
    std::string xml;
    uint32_t expectedId;
    std::vector<Lookup> lookups;
};

// A plug-in element is stored under its ID and its description, and each described OEM child is
// stored under its own description. The last OEM child also takes over the ID, so 458752 leads to
// "Second" while "Axis" still leads to the plug-in's own record. Port 8080 passes to the children,
// credentials do not, and a missing port becomes 80.
TEST_F(DeviceConfigCacheTest, PluginElementsFillTheMapsAsTheHostListsThem)
{
    const std::vector<PluginCase> cases = {
        {"no MaxDevices: nothing stored, OEM children unread, ID still returned",
         R"(<Devices ID="458752" Description="Axis" DefaultUsername="root"><OEM Description="AxisOEM"/></Devices>)",
         kAxis,
         {{true, kAxis, "", "", "", 0}, {false, 0, "Axis", "", "", 0}, {false, 0, "AxisOEM", "", "", 0}}},
        {"two OEM children: by ID the second, by name the plug-in's own",
         R"(<Devices ID="458752" Description="Axis" DefaultUsername="root" DefaultPassword="pw" MaxDevices="16" DefaultPort="8080"><OEM Description="First" DefaultUsername="u1"/><OEM Description="Second" DefaultUsername="u2"/></Devices>)",
         kAxis,
         {{true, kAxis, "", "Second", "u2", 8080},
          {false, 0, "Axis", "Axis", "root", 8080},
          {false, 0, "first", "First", "u1", 8080}}},
        {"an OEM child inherits no credentials",
         R"(<Devices ID="1114112" Description="IQeye" DefaultUsername="admin" MaxDevices="4"><OEM Description="Variant" DefaultPassword="p"/></Devices>)",
         0x110000,
         {{false, 0, "Variant", "Variant", "", 80}, {false, 0, "IQeye", "IQeye", "admin", 80}}},
        {"an OEM child without a description is skipped",
         R"(<Devices ID="458752" Description="Axis" MaxDevices="1"><OEM DefaultUsername="x"/></Devices>)",
         kAxis,
         {{true, kAxis, "", "Axis", "", 80}}},
        {"no ID: 0 and nothing stored",
         R"(<Devices Description="Lost" MaxDevices="1"/>)", 0, {{false, 0, "Lost", "", "", 0}}},
        {"ID that is not a number counts as missing",
         R"(<Devices ID="axis" Description="Lost" MaxDevices="1"/>)", 0, {{false, 0, "Lost", "", "", 0}}},
        {"no description: the ID, nothing stored",
         R"(<Devices ID="458752" MaxDevices="1"/>)", kAxis, {{true, kAxis, "", "", "", 0}}},
    };
    for (const PluginCase& c : cases) {
        SCOPED_TRACE(c.title);
        // A new manager for each case keeps records of one case from answering the look-ups of the
        // next.
        IPAddrMgr fresh;
        Xml element(c.xml);
        ASSERT_TRUE(element.Parsed());
        EXPECT_EQ(fresh.deviceConfig.ParsePluginRecord(element.Root()), c.expectedId);
        for (const Lookup& lookup : c.lookups) {
            SCOPED_TRACE(lookup.byId ? std::to_string(lookup.id) : lookup.name);
            const ConfigRecordPtr record = lookup.byId
                                               ? fresh.deviceConfig.GetPluginRecordById(lookup.id)
                                               : fresh.deviceConfig.GetPluginRecordByName(lookup.name);
            if (lookup.description.empty()) {
                EXPECT_FALSE(record);
                // There is no record to compare, and the checks below would dereference null.
                continue;
            }
            ASSERT_TRUE(record);
            EXPECT_EQ(record->Description, lookup.description);
            EXPECT_EQ(record->username, lookup.username);
            EXPECT_EQ(record->Port, lookup.port);
            // A plug-in record describes no single device, so its number stays at -1 and it is not
            // enabled.
            EXPECT_EQ(record->Number, -1);
            EXPECT_EQ(record->Enabled, 0);
        }
    }
}

// The second element replaces the first under the shared key, so "axis" leads to 4587520 and no
// longer to 458752.
TEST_F(DeviceConfigCacheTest, DescriptionsThatDifferOnlyInCaseAreOneKey)
{
    ParsePlugin(R"(<Devices ID="458752" Description="Axis" MaxDevices="1"/>)");
    ParsePlugin(R"(<Devices ID="4587520" Description="AXIS" MaxDevices="1"/>)");
    const ConfigRecordPtr record = cache().GetPluginRecordByName("axis");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->ID, 4587520u);
}

// A name that is not empty decides alone; the ID counts only when the name is empty, and then it
// must be a valid plug-in ID. The negative ID in the third element becomes 0x80000000 as an
// unsigned value.
TEST_F(DeviceConfigCacheTest, GetPluginRecordLooksUpByNameOrByValidId)
{
    ParsePlugin(R"(<Devices ID="458752" Description="Axis" MaxDevices="1"/>)");
    ParsePlugin(R"(<Devices ID="65536" Description="Low" MaxDevices="1"/>)");
    ParsePlugin(R"(<Devices ID="-2147483648" Description="High" MaxDevices="1"/>)");
    struct Case {
        uint32_t id;
        const char* name;
        const char* found;  // null: nothing
    };
    const Case cases[] = {
        {0x010000, "", nullptr},        // loaded, but not a valid id
        {0x80000000u, "", "High"},      // the one id outside the plug-in byte rule
        {kAxis, "", "Axis"},
        {kAxis, "NoSuchOem", nullptr},  // a name never falls back to the id
        {0x010000, "axis", "Axis"},
        {kSpectrel3, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.name);
        const ConfigRecordPtr record = cache().GetPluginRecord(c.id, c.name);
        if (c.found == nullptr) {
            EXPECT_FALSE(record);
        } else {
            ASSERT_TRUE(record);
            EXPECT_EQ(record->Description, c.found);
        }
    }
    // HasPlugin reports what was loaded without the validity rule, so 0x010000 is present here
    // although GetPluginRecord refused it above.
    EXPECT_TRUE(cache().HasPlugin(0x010000));
    EXPECT_FALSE(cache().HasPlugin(kSpectrel3));
}

// The element is complete and its MAC is new, so under another plug-in it would be accepted. Here
// neither the device map, the history nor the file may change.
TEST_F(DeviceConfigCacheTest, DevicesOfTheTwoIgnoredPluginsChangeNothing)
{
    for (uint32_t plugin : {0x140000u, 0x430000u}) {
        EXPECT_FALSE(ParseDevice(plugin, DeviceXml(1, kMacA, "192.0.2.10")));
    }
    EXPECT_FALSE(cache().GetDeviceRecordByMac(kMacA));
    EXPECT_TRUE(cache().History().empty());
    EXPECT_FALSE(Exists("PortHistory.json"));
}

// The serial arrives in lower case with colons and has to come out as kMacA everywhere. Without an
// address record the port is unknown, which the history holds as -1/-1.
TEST_F(DeviceConfigCacheTest, NewDeviceWithoutHistoryGoesOnNoPortAndRewritesTheFile)
{
    const std::string xml =
        DeviceXml(4, "00:1a:2b:3c:4d:5e", "192.0.2.10", 1, R"(username="u" password="p" Port="81")");
    EXPECT_TRUE(ParseDevice(kSpectrel3, xml));
    const ConfigRecordPtr record = cache().GetDeviceRecordByMac(kMacA);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Serial, kMacA);
    EXPECT_EQ(record->ID, kSpectrel3);
    EXPECT_EQ(record->Number, 4);
    EXPECT_EQ(record->Port, 81);
    EXPECT_EQ(record->username, "u");
    EXPECT_EQ(record->password, "p");
    EXPECT_TRUE(cache().IsIpAddressReserved("192.0.2.10"));
    ASSERT_EQ(cache().History().size(), 1u);
    const PortHistory& entry = cache().History()[0];
    EXPECT_EQ(entry.Port(), HistoryPort(-1, -1));
    // Plug-in byte 0x46, then device number 4 in the second byte, then a zero byte.
    EXPECT_EQ(entry.deviceId, 0x460400);
    EXPECT_EQ(entry.macAddress, kMacA);
    EXPECT_EQ(entry.ipAddress, "192.0.2.10");
    EXPECT_EQ(entry.enabled, 1);
    EXPECT_NE(devtest::ReadFile("PortHistory.json").find(kMacA), std::string::npos);

    // The same element again writes the file again.
    std::remove("PortHistory.json");
    // With the file removed first, its presence afterwards proves a second write. The history
    // stays at one entry because the known MAC is updated, not added again.
    EXPECT_TRUE(ParseDevice(kSpectrel3, xml));
    EXPECT_TRUE(Exists("PortHistory.json"));
    EXPECT_EQ(cache().History().size(), 1u);
}

// The unconfirmed record comes first in the list, so a search that ignored the flag would answer
// 2/9 instead of 3/7.
TEST_F(DeviceConfigCacheTest, DiscoveredPortIsTakenFromTheConfirmedAddressRecord)
{
    AddressSeen(2, 9, kMacA, 0);  // the host's own report, not confirmed by discovery
    AddressSeen(3, 7, kMacA, 1);
    EXPECT_TRUE(ParseDevice(kAxis, DeviceXml(1, kMacA, "192.0.2.10")));
    ASSERT_NE(Entry(kMacA), nullptr);
    EXPECT_EQ(Entry(kMacA)->Port(), HistoryPort(3, 7));

    // A known camera keeps its history port unless discovery says otherwise.
    ConfigRecord other;
    // Only the MAC is set, so the address and the device id 0x070200 checked below must come from
    // the device element.
    other.Serial = kMacB;
    cache().UpdatePortHistory({4, 4}, PortHistory(other, 4, 4));
    EXPECT_TRUE(ParseDevice(kAxis, DeviceXml(2, kMacB, "192.0.2.11", 0)));
    const PortHistory* entry = Entry(kMacB);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Port(), HistoryPort(4, 4));
    EXPECT_EQ(entry->ipAddress, "192.0.2.11");
    EXPECT_EQ(entry->deviceId, 0x070200);
    EXPECT_EQ(entry->enabled, 0);
}

// An element with a number but no serial and an empty address removes the device. The record and
// its reserved address go, but an entry on port -1/-1 stays, and the result is false because the
// history did not change.
TEST_F(DeviceConfigCacheTest, RemovalOfADeviceOnNoPortKeepsItsHistory)
{
    ASSERT_TRUE(ParseDevice(kAxis, DeviceXml(3, kMacA, "192.0.2.10")));
    EXPECT_FALSE(ParseDevice(kAxis, R"(<Device Number="3" ipAddress=""/>)"));
    EXPECT_FALSE(cache().GetDeviceRecordByMac(kMacA));
    EXPECT_FALSE(cache().FindDeviceBySerial(kMacA));
    EXPECT_FALSE(cache().IsIpAddressReserved("192.0.2.10"));
    EXPECT_NE(Entry(kMacA), nullptr);
}

TEST_F(DeviceConfigCacheTest, RemovalCasesReportWhetherTheHistoryChanged)
{
    // Puts the device on port 1/5; without a real port its entry would survive the removal at the
    // end.
    AddressSeen(1, 5, kMacA);
    ASSERT_TRUE(ParseDevice(kAxis, DeviceXml(3, kMacA, "192.0.2.10")));
    // A history entry with no configured device behind it. Plug-in 0x070000 and number 9 give it
    // the device id 0x070900, by which the removal finds it.
    ConfigRecord numbered;
    numbered.ID = kAxis;
    numbered.Number = 9;
    numbered.Serial = "00-00-00-00-00-09";
    cache().UpdatePortHistory({1, 6}, PortHistory(numbered, 1, 6));

    // Unknown plug-in: nothing to do.
    EXPECT_FALSE(ParseDevice(kSpectrel3, R"(<Device Number="3"/>)"));
    EXPECT_EQ(cache().History().size(), 2u);
    // A number the plug-in does not hold: the entry of that device id goes.
    EXPECT_TRUE(ParseDevice(kAxis, R"(<Device Number="9"/>)"));
    EXPECT_EQ(Entry("00-00-00-00-00-09"), nullptr);
    // A device on a real port: its entry goes with it.
    EXPECT_TRUE(ParseDevice(kAxis, R"(<Device Number="3" ipAddress=""/>)"));
    EXPECT_EQ(Entry(kMacA), nullptr);
    EXPECT_FALSE(cache().GetDeviceRecordByMac(kMacA));
    EXPECT_TRUE(cache().History().empty());
}

// Only the step that really turns an enabled, known device off returns true: Enabled="1" and the
// unknown number 6 both give false.
TEST_F(DeviceConfigCacheTest, DisablingByNumberMarksTheHistoryEntryOnce)
{
    ASSERT_TRUE(ParseDevice(kAxis, DeviceXml(5, kMacA, "192.0.2.10")));
    // Moves the entry from no port to 2/3, so the test can show that disabling leaves the port
    // alone.
    cache().UpdatePortHistory({2, 3}, *Entry(kMacA));

    EXPECT_FALSE(ParseDevice(kAxis, R"(<Device Number="5" ipAddress="192.0.2.10" Enabled="1"/>)"));
    EXPECT_FALSE(ParseDevice(kAxis, R"(<Device Number="6" ipAddress="192.0.2.10" Enabled="0"/>)"));
    EXPECT_TRUE(ParseDevice(kAxis, R"(<Device Number="5" ipAddress="192.0.2.10" Enabled="0"/>)"));
    ASSERT_NE(Entry(kMacA), nullptr);
    EXPECT_EQ(Entry(kMacA)->enabled, 0);
    EXPECT_EQ(Entry(kMacA)->Port(), HistoryPort(2, 3));
    // The record is still found because the map key keeps the MAC, even though the record's own
    // Serial is now empty.
    const ConfigRecordPtr stored = cache().GetDeviceRecordByMac(kMacA);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Serial, "");
    EXPECT_EQ(stored->Enabled, 0);
    // The stored record has lost its MAC, so the next disabling finds nothing to do.
    EXPECT_FALSE(ParseDevice(kAxis, R"(<Device Number="5" ipAddress="192.0.2.10" Enabled="0"/>)"));
}

// The same lower-case text finds the device through the map but not through the serial or history
// searches, which compare exactly. Callers of those two need the stored form.
TEST_F(DeviceConfigCacheTest, MacLookupsIgnoreCaseOnlyInTheDeviceMap)
{
    ASSERT_TRUE(ParseDevice(kAxis, DeviceXml(1, kMacA, "192.0.2.10")));
    EXPECT_TRUE(cache().GetDeviceRecordByMac("00-1a-2b-3c-4d-5e"));
    EXPECT_FALSE(cache().FindDeviceBySerial("00-1a-2b-3c-4d-5e"));
    EXPECT_TRUE(cache().FindDeviceBySerial(kMacA));
    EXPECT_EQ(cache().FindPortHistoryByMac("00-1a-2b-3c-4d-5e"), nullptr);
}

// The devices are added in reverse order and under different plug-ins, so neither insertion order
// nor plug-in order would give the expected list.
TEST_F(DeviceConfigCacheTest, EnumerationWalksTheDevicesInMacOrder)
{
    ASSERT_TRUE(ParseDevice(kAxis, DeviceXml(1, kMacB, "192.0.2.11")));
    ASSERT_TRUE(ParseDevice(kSpectrel3, DeviceXml(1, kMacA, "192.0.2.10")));
    std::vector<std::string> seen;
    for (auto cursor = cache().EnumerateDevices(); !cursor->AtEnd(); cursor->Next()) {
        seen.push_back(cursor->Current()->Serial);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{kMacA, kMacB}));
}

// GetDevicesOnPort leaves out history entries without a configured device, while GetPortEntries
// lists them too. Port 1/2 therefore has two entries for the first and three for the second, the
// extra one being macD.
TEST_F(DeviceConfigCacheTest, DevicesOnPortCountOnlyConfiguredCameras)
{
    const char* const macC = "00-1A-2B-3C-4D-60";
    const char* const macD = "00-1A-2B-3C-4D-61";
    ASSERT_TRUE(ParseDevice(kAxis, DeviceXml(1, kMacA, "192.0.2.10", 1)));
    ASSERT_TRUE(ParseDevice(kAxis, DeviceXml(2, kMacB, "192.0.2.11", 0)));
    ASSERT_TRUE(ParseDevice(kAxis, DeviceXml(3, macC, "192.0.2.12", 1)));
    cache().UpdatePortHistory({1, 2}, *Entry(kMacA));
    cache().UpdatePortHistory({1, 2}, *Entry(kMacB));
    cache().UpdatePortHistory({1, 3}, *Entry(macC));
    ConfigRecord unconfigured;
    unconfigured.Serial = macD;
    unconfigured.Enabled = 1;
    cache().UpdatePortHistory({1, 2}, PortHistory(unconfigured, 1, 2));

    // Asks about the disabled camera: enabledIndex points to the other entry, while cameraEntry is
    // the camera's own.
    const PortOccupancy own = cache().GetDevicesOnPort(1, 2, kMacB);
    ASSERT_EQ(own.entries.size(), 2u);
    EXPECT_EQ(own.entries[0]->macAddress, kMacA);
    EXPECT_EQ(own.entries[1]->macAddress, kMacB);
    EXPECT_EQ(own.enabledIndex, 0);
    EXPECT_TRUE(own.cameraOnPort);
    ASSERT_NE(own.cameraEntry, nullptr);
    EXPECT_EQ(own.cameraEntry->macAddress, kMacB);

    // The camera is on 1/3, so it is not on the port asked about, yet its entry is still returned.
    const PortOccupancy elsewhere = cache().GetDevicesOnPort(1, 2, macC);
    EXPECT_EQ(elsewhere.entries.size(), 2u);
    EXPECT_FALSE(elsewhere.cameraOnPort);
    ASSERT_NE(elsewhere.cameraEntry, nullptr);
    EXPECT_EQ(elsewhere.cameraEntry->Port(), HistoryPort(1, 3));
    // The look-up refreshed the stored record's port from the history.
    EXPECT_EQ(cache().GetDeviceRecordByMac(macC)->poePort, 3);

    const PortEntries all = cache().GetPortEntries(1, 2);
    ASSERT_EQ(all.entries.size(), 3u);
    EXPECT_EQ(all.entries[2]->macAddress, macD);
    // Entries 0 and 2 are both enabled, and the later one is reported.
    EXPECT_EQ(all.enabledIndex, 2);
    EXPECT_EQ(cache().GetPortEntries(9, 9).enabledIndex, -1);
}

TEST_F(DeviceConfigCacheTest, ReservedAddressesAreKeptUntilReleased)
{
    EXPECT_TRUE(cache().ReserveIpAddress("192.0.2.5"));
    EXPECT_FALSE(cache().ReserveIpAddress("192.0.2.5"));
    EXPECT_FALSE(cache().IsIpAddressReserved("192.0.2.05"));
    cache().ReleaseIpAddress("192.0.2.5");
    cache().ReleaseIpAddress("192.0.2.6");
    EXPECT_FALSE(cache().IsIpAddressReserved("192.0.2.5"));
}

}  // namespace
