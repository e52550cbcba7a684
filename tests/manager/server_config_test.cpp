#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <tinyxml.h>

#include "manager/adapter_table.h"
#include "manager/fake_controller.h"
#include "support/temp_dir.h"
#include "util/xml_parse.h"

namespace {

using Journal = std::vector<std::string>;

const char* const kMacA = "02-00-00-00-00-0A";
const char* const kMacB = "02-00-00-00-00-0B";

std::string Adapter(const std::string& ip, const std::string& mac, const std::string& mask = "255.255.255.0",
                    const std::string& extra = "Connected=\"1\" IsDHCP=\"0\"")
{
    return "<Adapter IPAddress=\"" + ip + "\" MACAddress=\"" + mac + "\" Netmask=\"" + mask + "\" " +
           extra + "/>";
}

std::string Network(const std::string& adapters)
{
    return "<Servers><Server><Network>" + adapters + "</Network></Server></Servers>";
}

std::string Ports(int device, const std::vector<std::pair<int, std::string>>& ports)
{
    std::string text = "<Devices ID=\"1179648\"><Device Number=\"" + std::to_string(device) + "\"><PoE>";
    for (const auto& p : ports) {
        text += "<Port Number=\"" + std::to_string(p.first) + "\" MACAddress=\"" + p.second + "\"/>";
    }
    return text + "</PoE></Device></Devices>";
}

std::string Doc(const std::string& body)
{
    return "<Corvan>" + body + "</Corvan>";
}

class ServerConfig : public qtest::WorkingDirectoryTest {
protected:
    void SetUp() override
    {
        qtest::WorkingDirectoryTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        Adapters().clear();
    }
    void TearDown() override
    {
        Adapters().clear();
        qtest::WorkingDirectoryTest::TearDown();
    }
    Journal Apply(const std::string& text)
    {
        rec.journal.clear();
        TiXmlDocument doc;
        quillon::ParseXml(doc, text);
        rec.manager.OnServerConfig(doc);
        return rec.journal;
    }
    qtest::RecordingManager rec;
};

TEST_F(ServerConfig, AdapterListCases)
{
    struct Case {
        const char* name;
        std::vector<std::string> documents;  // applied in order; the journal is the last one's
        Journal journal;
        std::vector<std::string> table;  // MACs in the adapter table afterwards
    } cases[] = {
        {"the second adapter on a subnet is disabled",
         {Doc(Network(Adapter("192.168.1.10", kMacA) + Adapter("192.168.1.20", kMacB)))},
         {std::string(kMacA) + " Start", std::string(kMacA) + " Enabled", std::string(kMacB) + " Start",
          std::string(kMacB) + " Disabled"},
         {kMacA, kMacB}},
        {"in the other order the other one",
         {Doc(Network(Adapter("192.168.1.20", kMacB) + Adapter("192.168.1.10", kMacA)))},
         {std::string(kMacB) + " Start", std::string(kMacB) + " Enabled", std::string(kMacA) + " Start",
          std::string(kMacA) + " Disabled"},
         {kMacA, kMacB}},
        {"MAC text is normalised",
         {Doc(Network(Adapter("192.0.2.1", "02:00:00:00:00:0a")))},
         {std::string(kMacA) + " Start", std::string(kMacA) + " Enabled"},
         {kMacA}},
        {"without Connected or with an unreadable IsDHCP an adapter is left out",
         {Doc(Network(Adapter("192.0.2.1", kMacA, "255.255.255.0", "IsDHCP=\"0\"") +
                      Adapter("198.51.100.1", kMacB, "255.255.255.0", "Connected=\"1\" IsDHCP=\"x\"")))},
         {},
         {}},
        {"an address change is an event",
         {Doc(Network(Adapter("198.51.100.5", kMacA))), Doc(Network(Adapter("198.51.100.6", kMacA)))},
         {std::string(kMacA) + " NicChanged", std::string(kMacA) + " Enabled"},
         {kMacA}},
        {"a netmask change is not",
         {Doc(Network(Adapter("198.51.100.5", kMacA))),
          Doc(Network(Adapter("198.51.100.5", kMacA, "255.255.0.0")))},
         {std::string(kMacA) + " Enabled"},
         {kMacA}},
        {"an adapter that disappears keeps its controller but leaves the table",
         {Doc(Network(Adapter("198.51.100.5", kMacA) + Adapter("203.0.113.5", kMacB))),
          Doc(Network(Adapter("203.0.113.5", kMacB)))},
         {std::string(kMacB) + " Enabled"},
         {kMacB}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qtest::RecordingManager fresh;
        std::swap(rec.journal, fresh.journal);
        Adapters().clear();
        Journal last;
        for (const auto& d : c.documents) {
            fresh.journal.clear();
            TiXmlDocument doc;
            quillon::ParseXml(doc, d);
            fresh.manager.OnServerConfig(doc);
            last = fresh.journal;
        }
        EXPECT_EQ(last, c.journal);
        std::vector<std::string> table;
        for (const auto& e : Adapters()) {
            table.push_back(e.first);
        }
        EXPECT_EQ(table, c.table);
        EXPECT_EQ(fresh.manager.networkKnown, 1);
    }
}

TEST_F(ServerConfig, AdapterFieldsAreRead)
{
    Apply(Doc(Network("<Adapter IPAddress=\"192.0.2.7\" Connected=\"0\" MACAddress=\"" + std::string(kMacA) +
                      "\" Netmask=\"255.255.255.0\" IsDHCP=\"1\" ServesDHCP=\"1\" Gateway=\"192.0.2.254\""
                      " DNS1=\"192.0.2.53\" Index=\"4\" DisplayName=\"veth-srv\"/>")));
    ASSERT_EQ(Adapters().count(kMacA), 1u);
    const AdapterInfo& a = Adapters().at(kMacA);
    EXPECT_EQ(IpToString(a.ipAddress), "192.0.2.7");
    EXPECT_EQ(IpToString(a.gateway), "192.0.2.254");
    EXPECT_EQ(IpToString(a.dns1), "192.0.2.53");
    EXPECT_EQ(a.index, 4u);
    EXPECT_EQ(a.nicName, "veth-srv");
    EXPECT_EQ(a.isDhcp, 1);
    EXPECT_EQ(a.servesDhcp, 1);
}

TEST_F(ServerConfig, SettingsAndTheIdTest)
{
    const std::string network = Network(Adapter("192.0.2.1", kMacA));
    const std::string ports = Ports(3, {{1, kMacB}});
    struct Case {
        const char* name;
        std::string ipAddressing;
        uint32_t rescanDelay;
        uint8_t autoAdd;
        bool devicesRead;
    } cases[] = {
        {"accepted", "<IPAddressing ID=\"1\" RescanDelay=\"45\" AutoAdd=\"1\"/>", 45, 1, true},
        {"AutoAdd 2 is off", "<IPAddressing ID=\"1\" AutoAdd=\"2\"/>", 20, 0, true},
        {"no AutoAdd is off", "<IPAddressing ID=\"1\" RescanDelay=\"x\"/>", 20, 0, true},
        {"own id ends the document", "<IPAddressing ID=\"1507328\" RescanDelay=\"45\" AutoAdd=\"1\"/>", 20, 1, false},
        {"no id ends the document", "<IPAddressing RescanDelay=\"45\" AutoAdd=\"1\"/>", 20, 1, false},
        {"unreadable id ends the document", "<IPAddressing ID=\"x\" AutoAdd=\"0\"/>", 20, 1, false},
        {"no IPAddressing reads the devices", "", 20, 1, true},
        {"an unknown NIC ends the document",
         "<IPAddressing ID=\"1\" AutoAdd=\"1\"><Devices NIC=\"203.0.113.99\"/></IPAddressing>", 20, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qtest::RecordingManager fresh;
        fresh.manager.autoAdd = 1;
        TiXmlDocument doc;
        quillon::ParseXml(doc, Doc(network + c.ipAddressing + ports));
        fresh.manager.OnServerConfig(doc);
        EXPECT_EQ(fresh.manager.rescanDelay, c.rescanDelay);
        EXPECT_EQ(fresh.manager.autoAdd, c.autoAdd);
        EXPECT_EQ(fresh.controllers.count(kMacB), c.devicesRead ? 1u : 0u);
    }
}

TEST_F(ServerConfig, AddressingRequestsGoToTheAdapterNamedByNic)
{
    Apply(Doc(Network(Adapter("192.0.2.1", kMacA) + Adapter("198.51.100.1", kMacB))));
    const Journal journal = Apply(Doc(
        "<IPAddressing ID=\"1\"><Devices NIC=\"198.51.100.1\" Netmask=\"255.255.255.0\" "
        "Gateway=\"198.51.100.254\" DNS1=\"198.51.100.53\" ID=\"1572864\"><Device MAC=\"m\" IpFrom=\"x\"/>"
        "</Devices><Devices NIC=\"192.0.2.1\"/></IPAddressing>"));
    EXPECT_EQ(journal, (Journal{
        std::string(kMacB) + " IpRequest nic=198.51.100.1 mask=255.255.255.0 gw=198.51.100.254 "
                             "dns=198.51.100.53 id=1572864 devices=1",
        std::string(kMacB) + " ClientAddressing",
        std::string(kMacA) + " IpRequest nic=192.0.2.1 mask= gw= dns= id=4294967295 devices=0",
        std::string(kMacA) + " ClientAddressing"}));
    // The pending requests went to the settings file.
    EXPECT_EQ(access("QuillonPI.xml", F_OK), 0);

    ktCamDetect::PortController* none = nullptr;
    IPAddrMgr::ControllerPtr found;
    EXPECT_FALSE(rec.manager.FindAdapterByIp("192.0.2.01", found));
    EXPECT_EQ(found.get(), none);
    ASSERT_TRUE(rec.manager.FindAdapterByIp("192.0.2.1", found));
    EXPECT_EQ(found.get(), rec.controllers[kMacA].get());
}

TEST_F(ServerConfig, PortsDecideModes)
{
    Apply(Doc(Network(Adapter("192.0.2.1", kMacA) + Adapter("198.51.100.1", kMacB))));
    struct Case {
        const char* name;
        std::string devices;
        int modeA, modeB;
    } cases[] = {
        {"three ports on one adapter make a switch", Ports(3, {{1, kMacA}, {2, kMacA}, {3, kMacA}}), 2, 0},
        {"one port per adapter is dedicated", Ports(3, {{1, kMacA}, {2, kMacB}}), 1, 1},
        {"a repeated MAC makes later adapters switches too", Ports(3, {{1, kMacA}, {2, kMacA}, {3, kMacB}}), 2, 2},
        {"a later device decides", Ports(3, {{1, kMacA}, {2, kMacA}, {3, kMacB}}) + Ports(4, {{1, kMacA}}), 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& e : rec.controllers) {
            e.second->mode = 0;
        }
        Apply(Doc(c.devices));
        EXPECT_EQ(rec.controllers[kMacA]->mode, c.modeA);
        EXPECT_EQ(rec.controllers[kMacB]->mode, c.modeB);
    }
    EXPECT_EQ(rec.controllers[kMacA]->adapterPorts,
              (std::vector<ktCamDetect::PoePort>{{3, 1}, {3, 2}, {3, 3}, {3, 1}, {3, 1}, {3, 2}, {3, 1}, {3, 2}, {4, 1}}));
    EXPECT_EQ(rec.manager.portsByPoePort.at({4, 1}).get(), rec.controllers[kMacA].get());
}

TEST_F(ServerConfig, APortOfAnUnknownAdapterMakesAControllerThatCannotScanYet)
{
    const Journal journal = Apply(Doc(Ports(3, {{-1, "02:00:00:00:00:0c"}})));
    EXPECT_EQ(journal, (Journal{"02-00-00-00-00-0C Mode 1", "02-00-00-00-00-0C Start"}));
    EXPECT_TRUE(rec.controllers["02-00-00-00-00-0C"]->adapterPorts.empty());
    EXPECT_EQ(rec.manager.portsByPoePort.count({3, -1}), 1u);
    EXPECT_TRUE(Adapters().empty());
}

}  // namespace
