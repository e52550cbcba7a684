// The request without a camera: its status reports, its settings element, its verdict on a
// sighting, the factory, the check of host values, the network tables it sets and removes,
// and the parts of the vendor requests that read a camera's answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "ipchange/arecont_ip_change_request.h"
#include "ipchange/axis_ip_change_request.h"
#include "ipchange/hikvision_ip_change_request.h"
#include "ipchange/ip_change_request.h"
#include "manager/adapter_table.h"
#include "netcfg/os_object_factory.h"
#include "plugin/host_messages.h"
#include "portevents/port_events.h"
#include "ipchange/host_recorder.h"

namespace {

using ktCamDetect::IpChangeParams;
using ktCamDetect::IpChangeRequest;

IpChangeParams StaticParams()
{
    IpChangeParams params;
    params.nic = "192.0.2.1";
    params.ipFrom = "203.0.113.9";
    params.mac = "00-00-5E-00-53-01";
    params.ipTo = "192.0.2.50";
    params.netmask = "255.255.255.0";
    params.gateway = "192.0.2.254";
    params.dns = "192.0.2.53";
    params.username = "root";
    params.password = "cam-Pw-7";
    return params;
}

TEST(IpChangeStatusReport, DocumentAndLine)
{
    iptest::HostRecorder host;
    IpChangeRequest::ReportStatus(0x350000, "00-00-5E-00-53-01", -8, "192.0.2.77");
    IpChangeRequest::ReportStatus(0x260000, "00-00-5E-00-53-02", -2, "");
    const auto reports = host.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].document,
              "<?xml ?><Corvan><IPAddressing ID=\"1507328\"><Devices ID=\"3473408\"><Device "
              "MAC=\"00-00-5E-00-53-01\" Status=\"-8\" ID=\"00-00-5E-00-53-01\" "
              "IpTo=\"192.0.2.77\" /></Devices></IPAddressing></Corvan>");
    EXPECT_EQ(reports[1].ipTo, "(none)");
    EXPECT_EQ(reports[1].status, -2);
    EXPECT_EQ(host.Count(25, "00-00-5E-00-53-01: Updated core with status -8"), 1u);
}

TEST(IpChangeFactory, OneClassPerDriverAndNoneForOthers)
{
    struct Case {
        uint32_t pluginId;
        bool made;
        std::string path;
    };
    const std::vector<Case> cases = {
        {0x070000, true, "/axis-cgi/admin/param.cgi?"},
        {0x180000, true, "/"},
        {0x340000, true, "/cgi-bin/admin/param.cgi?"},
        {0x350000, true, "/Network/interfaces/1/ipAddress"},
        {0x450000, true, "/cgi-bin/set?"},
        {0x460000, true, "/iAPI/element.cgi?"},
        {0x490000, true, "/cgi-bin/configManager.cgi?action=setConfig&"},
        {0x260000, false, ""},
        {0x1a0000, false, ""},
        {0xffffffffu, false, ""},
    };
    for (const Case& c : cases) {
        auto request = ktCamDetect::CreateIpChangeRequest(c.pluginId, StaticParams(), nullptr,
                                                          nullptr);
        ASSERT_EQ(request != nullptr, c.made) << std::hex << c.pluginId;
        if (!c.made) {
            continue;
        }
        EXPECT_EQ(request->pluginId, c.pluginId);
        EXPECT_EQ(request->status, ktCamDetect::IpChangeReady);
        EXPECT_EQ(request->ipTo, "192.0.2.50");
        EXPECT_EQ(request->password, "cam-Pw-7");
        EXPECT_TRUE(request->oem.empty());
        // Every class answers its path through the HTTP client it is.
        std::string path;
        if (auto* v = dynamic_cast<HttpHelper<CNameValueResponse>*>(request.get())) {
            path = v->GetPath();
        } else if (auto* l = dynamic_cast<HttpHelper<CLineResponse>*>(request.get())) {
            path = l->GetPath();
        } else if (auto* r = dynamic_cast<HttpHelper<CRawResponse>*>(request.get())) {
            path = r->GetPath();
        }
        EXPECT_EQ(path, c.path);
        // Nothing queued before Start: no socket is asked for.
        fd_set read;
        fd_set write;
        fd_set except;
        FD_ZERO(&read);
        FD_ZERO(&write);
        FD_ZERO(&except);
        EXPECT_EQ(request->FillFdSets(&read, &write, &except), -1);
        EXPECT_EQ(request->ProcessIo(&read, &write, &except), 0);
    }
}

TEST(IpChangeVerdict, SightingAgainstTarget)
{
    struct Case {
        bool dhcp;
        std::string ipTo;
        std::string seen;
        int status;
        std::string ipToAfter;
    };
    const std::vector<Case> cases = {
        {true, "", "10.0.0.7", 0, "10.0.0.7"},
        {true, "192.0.2.50", "192.0.2.99", 0, "192.0.2.99"},
        {false, "192.0.2.50", "192.0.2.50", 0, "192.0.2.50"},
        {false, "192.0.2.50", "192.0.2.5", -8, "192.0.2.50"},
        {false, "192.0.2.50", "192.0.2.500", -8, "192.0.2.50"},
    };
    for (const Case& c : cases) {
        iptest::HostRecorder host;
        IpChangeParams params = StaticParams();
        params.dhcp = c.dhcp;
        params.ipTo = c.ipTo;
        auto request = ktCamDetect::CreateIpChangeRequest(0x070000, params, nullptr, nullptr);
        request->status = ktCamDetect::IpChangeAccepted;
        request->OnDetected(c.seen);
        EXPECT_EQ(request->status, c.status) << c.seen;
        EXPECT_EQ(request->ipTo, c.ipToAfter);
        ASSERT_EQ(host.Reports().size(), 1u);
        EXPECT_EQ(host.Reports()[0].ipTo, c.seen);
        EXPECT_EQ(host.Count(25, "00-00-5E-00-53-01: Has now been detected with IP address " +
                                     c.seen),
                  1u);
    }
}

TEST(IpChangeSettingsElement, RequestsGroupByDriverAdapterAndTarget)
{
    struct Filed {
        uint32_t pluginId;
        std::string mac;
        bool dhcp;
        std::string gateway;
    };
    struct Case {
        std::string name;
        // Put under the parent before the requests.
        std::string existing;
        std::vector<Filed> requests;
        std::string expected;
    };
    const std::string devices =
        "<Devices ID=\"458752\" NIC=\"192.0.2.1\" Netmask=\"255.255.255.0\" "
        "Gateway=\"192.0.2.254\" DNS1=\"192.0.2.53\">";
    const std::string device1 =
        "<Device MAC=\"A1\" IpFrom=\"203.0.113.9\" username=\"root\" password=\"cam-Pw-7\" "
        "DHCP=\"0\" IpTo=\"192.0.2.50\" />";
    const std::string device2 =
        "<Device MAC=\"A2\" IpFrom=\"203.0.113.9\" username=\"root\" password=\"cam-Pw-7\" "
        "DHCP=\"0\" IpTo=\"192.0.2.50\" />";
    const std::string dhcpDevice =
        "<Device MAC=\"D1\" IpFrom=\"203.0.113.9\" username=\"root\" password=\"cam-Pw-7\" "
        "DHCP=\"1\" />";
    const std::vector<Case> cases = {
        {"SameTargetOneDevices", "",
         {{0x070000, "A1", false, "192.0.2.254"}, {0x070000, "A2", false, "192.0.2.254"}},
         devices + device1 + device2 + "</Devices>"},
        {"OtherGatewayOwnDevices", "",
         {{0x070000, "A1", false, "192.0.2.254"}, {0x070000, "A2", false, "192.0.2.253"}},
         devices + device1 + "</Devices>" +
             "<Devices ID=\"458752\" NIC=\"192.0.2.1\" Netmask=\"255.255.255.0\" "
             "Gateway=\"192.0.2.253\" DNS1=\"192.0.2.53\">" +
             device2 + "</Devices>"},
        {"OtherDriverOwnDevices", "",
         {{0x070000, "A1", false, "192.0.2.254"}, {0x490000, "A2", false, "192.0.2.254"}},
         devices + device1 + "</Devices>" +
             "<Devices ID=\"4784128\" NIC=\"192.0.2.1\" Netmask=\"255.255.255.0\" "
             "Gateway=\"192.0.2.254\" DNS1=\"192.0.2.53\">" +
             device2 + "</Devices>"},
        {"DhcpJoinsOneWithNetmask", "",
         {{0x070000, "A1", false, "192.0.2.254"}, {0x070000, "D1", true, ""}},
         devices + device1 + dhcpDevice + "</Devices>"},
        {"DhcpAloneHasNoTarget", "", {{0x070000, "D1", true, ""}},
         "<Devices ID=\"458752\" NIC=\"192.0.2.1\">" + dhcpDevice + "</Devices>"},
        {"IdNotDecimalNeverMatches", "<Devices ID=\"0x70000\" NIC=\"192.0.2.1\" />",
         {{0x070000, "D1", true, ""}},
         "<Devices ID=\"0x70000\" NIC=\"192.0.2.1\" /><Devices ID=\"458752\" "
         "NIC=\"192.0.2.1\">" +
             dhcpDevice + "</Devices>"},
        {"MissingAttributeFailsMatch", "<Devices ID=\"458752\" NIC=\"192.0.2.1\" />",
         {{0x070000, "A1", false, "192.0.2.254"}},
         "<Devices ID=\"458752\" NIC=\"192.0.2.1\" />" + devices + device1 + "</Devices>"},
    };
    for (const Case& c : cases) {
        TiXmlElement parent("IPAddressing");
        if (!c.existing.empty()) {
            TiXmlDocument existing;
            existing.Parse(c.existing.c_str());
            parent.InsertEndChild(*existing.RootElement());
        }
        for (const Filed& filed : c.requests) {
            IpChangeParams params = StaticParams();
            params.mac = filed.mac;
            params.dhcp = filed.dhcp;
            params.gateway = filed.gateway;
            ktCamDetect::CreateIpChangeRequest(filed.pluginId, params, nullptr, nullptr)
                ->AppendToXml(parent);
        }
        std::string children;
        for (TiXmlElement* e = parent.FirstChildElement(); e != nullptr;
             e = e->NextSiblingElement()) {
            children += PrintXmlCompact(*e);
        }
        EXPECT_EQ(children, c.expected) << c.name;
    }
}

TEST(IpChangeHostValues, AddressesAreDottedQuadsAndCredentialsOneLine)
{
    struct Case {
        std::string name;
        std::string IpChangeParams::*field;
        std::string value;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"Plain", &IpChangeParams::ipTo, "192.0.2.50", true},
        {"EmptyTargetForDhcp", &IpChangeParams::ipTo, "", true},
        {"EmptyGateway", &IpChangeParams::gateway, "", true},
        {"Ampersand", &IpChangeParams::ipTo, "192.0.2.50&action=reboot", false},
        {"Question", &IpChangeParams::ipTo, "192.0.2.50?x", false},
        {"Hash", &IpChangeParams::ipTo, "192.0.2.50#", false},
        {"LineBreak", &IpChangeParams::ipTo, "192.0.2.50\r\nHost: x", false},
        {"Name", &IpChangeParams::ipFrom, "camera.local", false},
        {"AllOnesText", &IpChangeParams::ipFrom, "255.255.255.255x", false},
        {"ShortForm", &IpChangeParams::nic, "192.2", false},
        {"Hex", &IpChangeParams::netmask, "0xffffff00", false},
        {"TooBig", &IpChangeParams::dns, "192.0.2.256", false},
        {"Blank", &IpChangeParams::gateway, " 192.0.2.254", false},
        {"Nul", &IpChangeParams::ipTo, std::string("192.0.2.5\0x", 11), false},
        {"UserWithAmpersand", &IpChangeParams::username, "ad&m?i#n", true},
        {"UserWithLf", &IpChangeParams::username, "admin\nX-Evil: 1", false},
        {"PasswordWithCr", &IpChangeParams::password, "pw\r", false},
    };
    for (const Case& c : cases) {
        IpChangeParams params = StaticParams();
        params.*c.field = c.value;
        EXPECT_EQ(ktCamDetect::HasValidHostValues(params), c.valid) << c.name;
    }
}

// The tables the request sets through its controller's ARP manager.
struct ArpCall {
    std::string operation;
    std::string ip;
    std::string detail;
};

class RecordingArp : public ArpManager {
public:
    explicit RecordingArp(std::vector<ArpCall>& calls, bool& routeFails)
        : calls_(calls), routeFails_(routeFails)
    {
    }
    bool DeleteArp(const AdapterTable&, const std::string& ip, const std::string& mac) override
    {
        calls_.push_back({"DeleteArp", ip, mac});
        return true;
    }
    bool SetArp(const std::string& nicIp, const AdapterTable&, const std::string& ip,
                const std::string& mac) override
    {
        calls_.push_back({"SetArp", ip, nicIp + " " + mac});
        return true;
    }
    bool CreateRoute(const std::string& nicIp, const AdapterTable&, const std::string& dst,
                     const std::string& mask) override
    {
        calls_.push_back({"CreateRoute", dst, nicIp + " " + mask});
        return !routeFails_;
    }

private:
    std::vector<ArpCall>& calls_;
    bool& routeFails_;
};

class RecordingArpFactory : public Varden_OSObjectFactory::OSObjectFactory {
public:
    ArpManager* CreateArpManager() override { return new RecordingArp(calls, routeFails); }
    std::vector<ArpCall> calls;
    bool routeFails = false;
};

std::string CallsText(const std::vector<ArpCall>& calls)
{
    std::string text;
    for (const ArpCall& call : calls) {
        text += call.operation + "(" + call.ip + (call.detail.empty() ? "" : " " + call.detail) +
                ") ";
    }
    return text;
}

class NetworkTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        Varden_OSObjectFactory::OSObjectFactory::SetInstance(&factory);
        port = std::make_unique<ktCamDetect::PortEvents>(
            nullptr, "02-00-00-00-00-01",
            [](ktCamDetect::PortEvents&) { return ktCamDetect::PortEvents::DetectorList(); });
        request = ktCamDetect::CreateIpChangeRequest(0x180000, StaticParams(), nullptr, port.get());
    }
    void TearDown() override
    {
        request.reset();
        port.reset();
        Varden_OSObjectFactory::OSObjectFactory::SetInstance(nullptr);
    }

    iptest::HostRecorder host;
    RecordingArpFactory factory;
    std::unique_ptr<ktCamDetect::PortEvents> port;
    std::shared_ptr<IpChangeRequest> request;
};

const char kSet[] =
    "SetArp(203.0.113.9 192.0.2.1 00005E005301) CreateRoute(203.0.113.9 192.0.2.1 "
    "255.255.255.255) ";
const char kDelete[] = "DeleteArp(203.0.113.9 00-00-5E-00-53-01) ";

TEST_F(NetworkTables, EveryEndAfterSettingRemovesThemOnce)
{
    struct Case {
        std::string name;
        bool routeFails;
        std::function<void(IpChangeRequest&)> end;
        int status;
    };
    const std::vector<Case> cases = {
        {"RouteFailed", true,
         [](IpChangeRequest& r) { r.SetStatus(ktCamDetect::IpChangeTablesFailed, ""); }, -9},
        {"Accepted", false,
         [](IpChangeRequest& r) { r.SetStatus(ktCamDetect::IpChangeAccepted, ""); }, 1},
        {"HttpFailure", false,
         [](IpChangeRequest& r) { r.SetStatus(ktCamDetect::IpChangeUnauthorized, ""); }, -5},
        {"Aborted", false, [](IpChangeRequest& r) { r.Abort(); }, -13},
        {"ParametersReplaced", false, [](IpChangeRequest& r) { r.Init(StaticParams()); }, 2},
        {"ControllerGoes", false, [](IpChangeRequest& r) { r.RemoveNetworkTables(); }, 3},
    };
    for (const Case& c : cases) {
        factory.calls.clear();
        factory.routeFails = c.routeFails;
        request->Init(StaticParams());
        request->status = ktCamDetect::IpChangeReady;
        EXPECT_EQ(request->SetUpNetworkTables(), !c.routeFails) << c.name;
        if (!c.routeFails) {
            request->SetStatus(ktCamDetect::IpChangeRunning, "");
        }
        EXPECT_TRUE(request->HasNetworkTables());
        c.end(*request);
        EXPECT_EQ(request->status, c.status) << c.name;
        // Whoever else asks afterwards finds nothing left to remove.
        request->RemoveNetworkTables();
        request->SetStatus(ktCamDetect::IpChangeNotFound, "");
        EXPECT_EQ(CallsText(factory.calls), std::string(kSet) + kDelete) << c.name;
        EXPECT_FALSE(request->HasNetworkTables());
    }
}

TEST_F(NetworkTables, NothingSetNothingRemoved)
{
    request->SetStatus(ktCamDetect::IpChangeAborted, "");
    request->SetStatus(ktCamDetect::IpChangeFailed, "");
    EXPECT_EQ(CallsText(factory.calls), "");
}

TEST(ArecontNetopt, NumberAsTheCameraWritesIt)
{
    struct Case {
        std::string text;
        int value;
    };
    const std::vector<Case> cases = {
        {"4", 4},          {"  7", 7},       {"+12x", 12},       {"-3", -3},       {"", 0},
        {"abc", 0},        {"-", 0},         {"\t5", 5},         {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},   {"2147483647", 2147483647},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ktCamDetect::ArecontIpChangeRequest::ReadNetopt(c.text), c.value) << c.text;
    }
}

const char kHikvisionSettings[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<IPAddress version=\"1.0\" xmlns=\"http://www.example.com/ver10/XMLSchema\">\n"
    "<ipVersion>v4</ipVersion>\n"
    "<addressingType>dynamic</addressingType>\n"
    "<ipAddress>203.0.113.9</ipAddress>\n"
    "<subnetMask>255.255.255.0</subnetMask>\n"
    "<DefaultGateway><ipAddress>203.0.113.1</ipAddress></DefaultGateway>\n"
    "<PrimaryDNS><ipAddress>8.8.8.8</ipAddress></PrimaryDNS>\n"
    "</IPAddress>\n";

TEST(HikvisionSettings, EditedInPlaceOrRefused)
{
    struct Case {
        std::string name;
        std::string document;
        bool dhcp;
        bool edited;
        std::string expected;
    };
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
        "<IPAddress version=\"1.0\" xmlns=\"http://www.example.com/ver10/XMLSchema\">\n"
        "    <ipVersion>v4</ipVersion>\n";
    const std::vector<Case> cases = {
        {"Static", kHikvisionSettings, false, true,
         head +
             "    <addressingType>static</addressingType>\n"
             "    <ipAddress>192.0.2.50</ipAddress>\n"
             "    <subnetMask>255.255.255.0</subnetMask>\n"
             "    <DefaultGateway>\n"
             "        <ipAddress>192.0.2.254</ipAddress>\n"
             "    </DefaultGateway>\n"
             "    <PrimaryDNS>\n"
             "        <ipAddress>192.0.2.53</ipAddress>\n"
             "    </PrimaryDNS>\n"
             "</IPAddress>\n"},
        {"DhcpChangesOnlyTheType",
         "<IPAddress><addressingType>static</addressingType><ipAddress>203.0.113.9</ipAddress>"
         "<subnetMask/><DefaultGateway><ipAddress/></DefaultGateway><PrimaryDNS><ipAddress>"
         "8.8.8.8</ipAddress></PrimaryDNS></IPAddress>",
         true, true,
         "<IPAddress>\n"
         "    <addressingType>dynamic</addressingType>\n"
         "    <ipAddress>203.0.113.9</ipAddress>\n"
         "    <subnetMask />\n"
         "    <DefaultGateway>\n"
         "        <ipAddress />\n"
         "    </DefaultGateway>\n"
         "    <PrimaryDNS>\n"
         "        <ipAddress>8.8.8.8</ipAddress>\n"
         "    </PrimaryDNS>\n"
         "</IPAddress>\n"},
        {"EmptyElementsGetText",
         "<IPAddress><addressingType/><ipAddress><!--x--></ipAddress><subnetMask/>"
         "<DefaultGateway><ipAddress/></DefaultGateway><PrimaryDNS><ipAddress/></PrimaryDNS>"
         "</IPAddress>",
         false, true,
         "<IPAddress>\n"
         "    <addressingType>static</addressingType>\n"
         "    <ipAddress>\n"
         "        <!--x-->\n"
         "        192.0.2.50\n"
         "    </ipAddress>\n"
         "    <subnetMask>255.255.255.0</subnetMask>\n"
         "    <DefaultGateway>\n"
         "        <ipAddress>192.0.2.254</ipAddress>\n"
         "    </DefaultGateway>\n"
         "    <PrimaryDNS>\n"
         "        <ipAddress>192.0.2.53</ipAddress>\n"
         "    </PrimaryDNS>\n"
         "</IPAddress>\n"},
        {"OnlyTheValueIsText",
         "<IPAddress><addressingType><!--a-->dyn<b/>amic</addressingType><ipAddress><![CDATA[x]]>"
         "</ipAddress><subnetMask/><DefaultGateway><ipAddress/></DefaultGateway><PrimaryDNS>"
         "<ipAddress/></PrimaryDNS></IPAddress>",
         false, true,
         "<IPAddress>\n"
         "    <addressingType>\n"
         "        <!--a-->\n"
         "        static\n"
         "        <b />\n"
         "    </addressingType>\n"
         "    <ipAddress>192.0.2.50</ipAddress>\n"
         "    <subnetMask>255.255.255.0</subnetMask>\n"
         "    <DefaultGateway>\n"
         "        <ipAddress>192.0.2.254</ipAddress>\n"
         "    </DefaultGateway>\n"
         "    <PrimaryDNS>\n"
         "        <ipAddress>192.0.2.53</ipAddress>\n"
         "    </PrimaryDNS>\n"
         "</IPAddress>\n"},
        {"OtherRoot", "<NetworkInterface><ipAddress/></NetworkInterface>", false, false, ""},
        {"NoPrimaryDnsAddress",
         "<IPAddress><addressingType/><ipAddress/><subnetMask/><DefaultGateway><ipAddress/>"
         "</DefaultGateway><PrimaryDNS/></IPAddress>",
         false, false, ""},
        {"NotXml", "HTTP error", false, false, ""},
        {"Empty", "", false, false, ""},
    };
    for (const Case& c : cases) {
        IpChangeParams params = StaticParams();
        params.dhcp = c.dhcp;
        ktCamDetect::HikvisionIpChangeRequest request(0x350000, params, nullptr, nullptr);
        std::string edited;
        EXPECT_EQ(request.EditSettings(c.document, edited), c.edited) << c.name;
        if (c.edited) {
            EXPECT_EQ(edited, c.expected) << c.name;
            EXPECT_TRUE(request.ReadsBack(edited)) << c.name;
        }
    }
}

// What the camera sent, with the settings around the given root attributes and first child.
std::string HikvisionDocument(const std::string& declaration, const std::string& attributes,
                              const std::string& firstChild = "")
{
    return declaration + "<IPAddress" + attributes + ">" + firstChild +
           "<addressingType>dynamic</addressingType><ipAddress>203.0.113.9</ipAddress>"
           "<subnetMask>255.255.255.0</subnetMask><DefaultGateway><ipAddress>203.0.113.1"
           "</ipAddress></DefaultGateway><PrimaryDNS><ipAddress>8.8.8.8</ipAddress></PrimaryDNS>"
           "</IPAddress>";
}

TEST(HikvisionSettings, WrittenBackOnlyWhenTheyReadBackAsSet)
{
    struct Case {
        std::string name;
        std::string document;
        bool put;
    };
    const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const std::vector<Case> cases = {
        {"Plain", kHikvisionSettings, true},
        {"Latin1Declared",
         HikvisionDocument("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", " a=\"caf\xE9\""),
         true},
        {"Utf8Text", HikvisionDocument(utf8, " a=\"caf\xC3\xA9\""), true},
        // XML 1.0 has no place for U+0011, not even as a reference.
        {"ControlCharacterInAttribute", HikvisionDocument(utf8, " a=\"&#x11;\""), false},
        {"ControlCharacterInText", HikvisionDocument(utf8, "", "<ipVersion>\x11</ipVersion>"),
         false},
        {"NotUtf8WithoutDeclaration", HikvisionDocument("", " a=\"caf\xE9\""), false},
        // Read back, the lead byte takes "&#" instead of the raw U+0011, and at the end the
        // attribute's closing quote.
        {"LeadByteTakesTheClosingQuote",
         HikvisionDocument("<?xml version=\"1.0\"?>", " a=\"\xEA\x11\xEA\xEA\xEA\xEA\""), false},
        {"DeclarationWithoutVersion", HikvisionDocument("<?xml version=\"\"?>", ""), false},
        // Settings never need a document type, and one can declare entities that expand.
        {"DocumentTypeDeclared",
         HikvisionDocument(utf8 + "<!DOCTYPE IPAddress SYSTEM \"http://192.0.2.1/s.dtd\">", ""),
         false},
    };
    for (const Case& c : cases) {
        iptest::HostRecorder host;
        ktCamDetect::HikvisionIpChangeRequest request(0x350000, StaticParams(), nullptr, nullptr);
        request.status = ktCamDetect::IpChangeRunning;
        request.Start();
        auto answer = request.Transactions().front();
        request.Transactions().pop_front();
        DeliverBody(answer.response, c.document);
        const bool done = request.OnTransactionDone(answer);

        EXPECT_EQ(done, !c.put) << c.name;
        EXPECT_EQ(request.Transactions().size(), c.put ? 1u : 0u) << c.name;
        EXPECT_EQ(request.status,
                  c.put ? ktCamDetect::IpChangeRunning : ktCamDetect::IpChangeBadReply)
            << c.name;
        EXPECT_EQ(host.Count(75, "00-00-5E-00-53-01: Edited settings do not read back as XML, "
                                 "not sent"),
                  c.put ? 0u : 1u)
            << c.name << "\n" << host.Dump();
    }
}

}  // namespace
