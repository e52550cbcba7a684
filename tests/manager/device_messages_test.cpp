#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tinyxml.h>

#include "manager/fake_controller.h"
#include "util/xml_parse.h"

namespace {

using Journal = std::vector<std::string>;

class DeviceMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* mac : {"02-00-00-00-00-0A", "02-00-00-00-00-0B"}) {
            rec.manager.portsByMac[mac] = rec.manager.controllerFactory(rec.manager, mac);
        }
        rec.manager.portsByPoePort[{3, 1}] = rec.controllers["02-00-00-00-00-0A"];
        rec.manager.portsByPoePort[{3, -1}] = rec.controllers["02-00-00-00-00-0A"];
        rec.manager.portsByPoePort[{4, 2}] = rec.controllers["02-00-00-00-00-0B"];
    }
    Journal Apply(const std::string& text)
    {
        rec.journal.clear();
        TiXmlDocument doc;
        quillon::ParseXml(doc, text);
        rec.manager.OnDeviceMessage(doc);
        return rec.journal;
    }
    qtest::RecordingManager rec;
};

std::string Quillon(const std::string& id, const std::string& inner)
{
    return "<Quillon ID=\"" + id + "\">" + inner + "</Quillon>";
}

TEST_F(DeviceMessages, RescanRequests)
{
    const Journal discovery{"02-00-00-00-00-0A ClientDiscovery", "02-00-00-00-00-0B ClientDiscovery"};
    const Journal stop{"02-00-00-00-00-0A ClientStop", "02-00-00-00-00-0B ClientStop"};
    struct Case {
        const char* name;
        std::string document;
        Journal journal;
    } cases[] = {
        {"alarm 1 asks for a scan", "<Msg>" + Quillon("1507328", "<Rescan Alarm=\"1\"/>") + "</Msg>", discovery},
        {"alarm 0 stops it", "<Msg>" + Quillon("1507328", "<Rescan Alarm=\"0\"/>") + "</Msg>", stop},
        {"another module's request and ours without Rescan do nothing",
         "<Msg>" + Quillon("7", "<Rescan Alarm=\"1\"/>") + Quillon("1507328", "") + "</Msg>", {}},
        {"only our element counts",
         "<Msg>" + Quillon("7", "<Rescan Alarm=\"1\"/>") + Quillon("1507328", "<Rescan Alarm=\"0\"/>") + "</Msg>",
         stop},
        {"the first usable request ends the walk",
         "<Msg>" + Quillon("1507328", "<Rescan Alarm=\"x\"/>") + Quillon("1507328", "<Rescan Alarm=\"1\"/>") +
             Quillon("1507328", "<Rescan Alarm=\"0\"/>") + "</Msg>",
         discovery},
        {"the root may have any name", "<Corvan>" + Quillon("1507328", "<Rescan Alarm=\"5\"/>") + "</Corvan>",
         discovery},
        {"not a document", "garbage", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Apply(c.document), c.journal) << c.name;
    }
}

std::string Power(int device, int port, const std::string& powered)
{
    return "<Corvan><Devices><Device Number=\"" + std::to_string(device) + "\"><PoE><Port Number=\"" +
           std::to_string(port) + "\" Powered=\"" + powered + "\"/></PoE></Device></Devices></Corvan>";
}

TEST_F(DeviceMessages, PowerStatesReachTheControllerOfThePortOnChange)
{
    struct Step {
        std::string document;
        Journal journal;
    } steps[] = {
        {Power(3, 1, "1"), {"02-00-00-00-00-0A Pending+ 3:1", "02-00-00-00-00-0A PluggedIn 3:1"}},
        {Power(3, 1, "7"), {}},  // still powered
        {Power(3, 1, "0"), {"02-00-00-00-00-0A Pending- 3:1", "02-00-00-00-00-0A PluggedOut 3:1"}},
        {Power(3, -1, "1"), {"02-00-00-00-00-0A PluggedIn 3:-1"}},
        {Power(9, 9, "1"), {}},   // no controller feeds it
        {Power(4, 2, "x"), {}},   // unreadable
        {"<Corvan><Devices/><Devices><Device Number=\"4\"><PoE><Port Number=\"2\" Powered=\"1\"/></PoE>"
         "</Device></Devices></Corvan>",
         {}},  // only the first list is read
        {"<X/>" + Power(4, 2, "1"),  // the first top-level Corvan, even when it is not the first element
         {"02-00-00-00-00-0B Pending+ 4:2", "02-00-00-00-00-0B PluggedIn 4:2"}},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(Apply(s.document), s.journal) << s.document;
    }
}

TEST_F(DeviceMessages, AddressRecordsAreUpdatedOrAppended)
{
    auto addresses = [](int device, int number, const std::string& mac, const std::string& ip) {
        return "<Corvan><Devices><Device Number=\"" + std::to_string(device) + "\"><Addresses><Address Mac=\"" +
               mac + "\" Address=\"" + ip + "\" Number=\"" + std::to_string(number) +
               "\"/><Address Mac=\"x\" Number=\"1\"/></Addresses></Device></Devices></Corvan>";
    };
    Apply(addresses(3, 1, "00-11-22-33-44-55", "192.0.2.10"));
    Apply(addresses(4, 1, "00-11-22-33-44-55", "192.0.2.10"));
    Apply(addresses(3, 1, "00-11-22-33-44-aa", "192.0.2.11"));
    ASSERT_EQ(rec.manager.addressRecords.size(), 3u);
    rec.manager.addressRecords[0].flag = 1;
    Apply(addresses(3, 5, "00-11-22-33-44-55", "192.0.2.99"));
    ASSERT_EQ(rec.manager.addressRecords.size(), 3u);
    EXPECT_EQ(rec.manager.addressRecords[0].addressNumber, 5);
    EXPECT_EQ(rec.manager.addressRecords[0].address, "192.0.2.99");
    EXPECT_EQ(rec.manager.addressRecords[0].flag, 0);
    EXPECT_EQ(rec.manager.addressRecords[1].deviceNumber, 4);
}

}  // namespace
