#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devconfig_fixture.h"
#include "manager/adapter_table.h"
#include "manager/ip_addr_mgr.h"
#include "netcfg/os_object_factory.h"
#include "plugin/host_messages.h"
#include "portevents/command.h"
#include "portevents/port_events.h"
#include "util/xml_parse.h"
#include "support/xml_byte_cases.h"
#include "support/xml_check.h"

namespace {

using devtest::DeviceXml;
using devtest::Xml;

constexpr uint32_t kAxis = 0x070000;
constexpr uint32_t kOnvif = 0x1A0000;
const char* const kAdapterMac = "00-00-5E-00-53-01";
const char* const kMac = "00-1A-2B-3C-4D-5E";
const char* const kOtherMac = "00-1A-2B-3C-4D-5F";
const char* const kIp = "192.0.2.20";

// Keeps every log line and every configuration document the plug-in sends.
class HostRecorder {
public:
    HostRecorder() : previous_(StoredHostCallback())
    {
        current_ = this;
        StoreHostCallback(&Callback);
    }
    ~HostRecorder()
    {
        StoreHostCallback(previous_);
        current_ = nullptr;
    }
    size_t Count(int level, const std::string& text) const
    {
        size_t count = 0;
        for (const auto& line : lines) {
            count += line.first == level && line.second == text ? 1 : 0;
        }
        return count;
    }
    size_t CountContaining(const std::string& part) const
    {
        size_t count = 0;
        for (const auto& line : lines) {
            count += line.second.find(part) != std::string::npos ? 1 : 0;
        }
        return count;
    }
    std::string Dump() const
    {
        std::string text;
        for (const auto& line : lines) {
            text += std::to_string(line.first) + ": " + line.second + "\n";
        }
        return text;
    }

    std::vector<std::pair<int, std::string>> lines;
    std::vector<std::string> documents;

private:
    static int Callback(HostMessage* message, int)
    {
        if (message->command == HostCmdLog && message->type == HostTypeLogText) {
            current_->lines.emplace_back(static_cast<int>(message->level),
                                         std::string(static_cast<const char*>(message->payload),
                                                     message->payloadLength));
        } else if (message->command == HostCmdConfig) {
            current_->documents.emplace_back(static_cast<const char*>(message->payload),
                                             message->payloadLength);
        }
        return 0;
    }

    static HostRecorder* current_;
    HostCallback previous_;
};

HostRecorder* HostRecorder::current_ = nullptr;

class NoArp : public ArpManager {
public:
    bool DeleteArp(const AdapterTable&, const std::string&, const std::string&) override { return true; }
    bool SetArp(const std::string&, const AdapterTable&, const std::string&, const std::string&) override
    {
        return true;
    }
    bool CreateRoute(const std::string&, const AdapterTable&, const std::string&,
                     const std::string&) override
    {
        return true;
    }
};

class NoArpFactory : public Varden_OSObjectFactory::OSObjectFactory {
public:
    ArpManager* CreateArpManager() override { return new NoArp; }
};

std::string Addition(uint32_t plugin, int number, const std::string& ip, int port,
                     const std::string& user, const std::string& password, const std::string& oem,
                     const std::string& mac)
{
    return "<?xml ?><Corvan Delta=\"1\"><Devices ID=\"" + std::to_string(plugin) +
           "\"><Device Number=\"" + std::to_string(number) + "\" ipAddress=\"" + ip +
           "\" Port=\"" + std::to_string(port) + "\" username=\"" + user + "\" password=\"" +
           password + "\" Enabled=\"1\" OEM=\"" + oem + "\" Serial=\"" + mac +
           "\" /></Devices></Corvan>";
}

class CameraAdditionsTest : public devtest::TempDirTest {
protected:
    void SetUp() override
    {
        devtest::TempDirTest::SetUp();
        Varden_OSObjectFactory::OSObjectFactory::SetInstance(&factory);
        savedAdapters = Adapters();
        AdapterInfo adapter;
        adapter.ipAddress = ParseIpAddress("192.0.2.1");
        adapter.netmask = ParseIpAddress("255.255.255.0");
        Adapters()[kAdapterMac] = adapter;
        controller = std::make_shared<ktCamDetect::PortEvents>(
            &manager, kAdapterMac, ktCamDetect::PortEvents::DetectorFactory());
        controller->SetMode(ktCamDetect::PoeSwitch);
        controller->AddAdapterPort({1, 0});
        Plugin(R"(<Devices ID="458752" Description="Axis" DefaultUsername="root" DefaultPassword="pass" MaxDevices="16" DefaultPort="8080"/>)");
    }
    void TearDown() override
    {
        controller.reset();
        Adapters() = savedAdapters;
        Varden_OSObjectFactory::OSObjectFactory::SetInstance(nullptr);
        devtest::TempDirTest::TearDown();
    }
    void Plugin(const std::string& xml)
    {
        Xml element(xml);
        ASSERT_TRUE(element.Parsed());
        manager.deviceConfig.ParsePluginRecord(element.Root());
    }
    void Device(uint32_t plugin, const std::string& xml)
    {
        Xml element(xml);
        ASSERT_TRUE(element.Parsed());
        manager.deviceConfig.ParseDeviceRecord(plugin, element.Root());
    }
    int Add(uint32_t plugin, int trigger, ktCamDetect::PortEvents* on, const std::string& user = "",
            const std::string& password = "", int port = 0, const std::string& oem = "")
    {
        host.lines.clear();
        host.documents.clear();
        return manager.AddCameraToSystem(plugin, kMac, kIp, port, user, password, "ONVIF", oem,
                                         trigger, on);
    }

    NoArpFactory factory;
    AdapterTable savedAdapters;
    IPAddrMgr manager;
    HostRecorder host;
    std::shared_ptr<ktCamDetect::PortEvents> controller;
};

TEST_F(CameraAdditionsTest, WithoutAManagedControllerNothingIsChecked)
{
    Device(kAxis, DeviceXml(7, kMac, kIp, 1));
    ktCamDetect::PortEvents unmanaged(&manager, kAdapterMac, ktCamDetect::PortEvents::DetectorFactory());
    for (ktCamDetect::PortEvents* on : {static_cast<ktCamDetect::PortEvents*>(nullptr), &unmanaged}) {
        EXPECT_EQ(Add(kAxis, ktCamDetect::TriggerClientRequestedDiscovery, on), 7);
        EXPECT_EQ(host.documents, (std::vector<std::string>{Addition(kAxis, 7, kIp, 8080, "", "", "", kMac)}));
        EXPECT_EQ(host.Count(LogProgress, "Attempting to add new IP camera to system. PluginID "
                                          "458752, MAC 00-1A-2B-3C-4D-5E, IP 192.0.2.20, Port 0, OEM "),
                  1u)
            << host.Dump();
        EXPECT_EQ(host.Count(LogProgress, "Successfully added new camera with device number 7. MAC "
                                          "00-1A-2B-3C-4D-5E, IP 192.0.2.20, pluginId 458752"),
                  1u);
        EXPECT_EQ(host.CountContaining("Nothing to do"), 0u);
    }
}

TEST_F(CameraAdditionsTest, ANewCameraGetsThePluginDefaults)
{
    EXPECT_EQ(Add(kAxis, ktCamDetect::TriggerCablePluggedIn, controller.get()), 1);
    EXPECT_EQ(host.documents, (std::vector<std::string>{Addition(kAxis, 1, kIp, 8080, "root", "pass", "", kMac)}));

    // A user name without a password is sent as given; so is a port.
    EXPECT_EQ(Add(kAxis, ktCamDetect::TriggerCablePluggedIn, controller.get(), "admin", "", 81), 1);
    EXPECT_EQ(host.documents, (std::vector<std::string>{Addition(kAxis, 1, kIp, 81, "admin", "", "", kMac)}));

    // An OEM text is the plug-in's name; one that names no plug-in brings no defaults.
    EXPECT_EQ(Add(kAxis, ktCamDetect::TriggerCablePluggedIn, controller.get(), "", "", 0, "Other"), 1);
    EXPECT_EQ(host.documents, (std::vector<std::string>{Addition(kAxis, 1, kIp, 0, "", "", "Other", kMac)}));
}

struct SettledCase {
    const char* title;
    int enabled;
    int trigger;
    const char* line;  // null: the camera is added
};

TEST_F(CameraAdditionsTest, TheCamerasOwnRecordDecides)
{
    const std::vector<SettledCase> cases = {
        {"enabled at the same address", 1, ktCamDetect::TriggerClientRequestedDiscovery,
         "Camera 192.0.2.20,00-1A-2B-3C-4D-5E is already enabled in the system. Nothing to do"},
        {"disabled, found by a requested scan", 0, ktCamDetect::TriggerClientRequestedDiscovery,
         "Camera 192.0.2.20,00-1A-2B-3C-4D-5E is disabled in the system due to user action. "
         "Leaving it disabled"},
        {"disabled, found after a cable was plugged in", 0, ktCamDetect::TriggerCablePluggedIn,
         nullptr},
    };
    for (const SettledCase& c : cases) {
        SCOPED_TRACE(c.title);
        Device(kAxis, DeviceXml(9, kMac, kIp, c.enabled));
        const int result = Add(kAxis, c.trigger, controller.get());
        if (c.line != nullptr) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(host.Count(LogProgress, c.line), 1u) << host.Dump();
            EXPECT_TRUE(host.documents.empty());
        } else {
            // Enabled again under its own number.
            EXPECT_EQ(result, 9);
            EXPECT_EQ(host.documents,
                      (std::vector<std::string>{Addition(kAxis, 9, kIp, 8080, "", "", "", kMac)}));
        }
    }
}

TEST_F(CameraAdditionsTest, ACameraOnItsRecordedPortIsAddedAlready)
{
    manager.addressRecords.push_back(AddressRecord{1, 5, kMac, kIp, 1});
    Device(kAxis, DeviceXml(9, kMac, kIp, 0));
    EXPECT_EQ(Add(kAxis, ktCamDetect::TriggerCablePluggedIn, controller.get()), -1);
    EXPECT_EQ(host.Count(LogProgress,
                         "Camera 192.0.2.20,00-1A-2B-3C-4D-5E is already added to the system with plugin 458752"),
              1u)
        << host.Dump();
    EXPECT_TRUE(host.documents.empty());
}

TEST_F(CameraAdditionsTest, APortChangeFoundByDiscoveryIsWrittenToTheHistory)
{
    Device(kAxis, DeviceXml(9, kMac, kIp, 1));
    ASSERT_EQ(manager.deviceConfig.GetHistoryPortOfMac(kMac), HistoryPort(-1, -1));
    manager.addressRecords.push_back(AddressRecord{1, 7, kMac, kIp, 0});
    EXPECT_EQ(Add(kAxis, ktCamDetect::TriggerClientRequestedDiscovery, controller.get()), -1);
    EXPECT_EQ(host.Count(LogProgress, "Camera 192.0.2.20,00-1A-2B-3C-4D-5E is already enabled in the "
                                      "system. Updating poe port in history"),
              1u)
        << host.Dump();
    EXPECT_EQ(manager.deviceConfig.GetHistoryPortOfMac(kMac), HistoryPort(1, 7));
    EXPECT_NE(devtest::ReadFile("PortHistory.json").find("\"poePort\": 7"), std::string::npos);
}

TEST_F(CameraAdditionsTest, OtherCamerasOnTheSubnetOnlyReportADuplicateAddress)
{
    Device(kAxis, DeviceXml(1, kOtherMac, "192.0.2.21", 1));
    EXPECT_EQ(Add(kAxis, ktCamDetect::TriggerCablePluggedIn, controller.get()), 2);
    EXPECT_EQ(host.CountContaining("duplicate"), 0u) << host.Dump();

    Device(kAxis, DeviceXml(1, kOtherMac, kIp, 1));
    EXPECT_EQ(Add(kAxis, ktCamDetect::TriggerCablePluggedIn, controller.get()), 2);
    EXPECT_EQ(host.Count(LogProgress, "Camera 00-1A-2B-3C-4D-5F found with duplicate IP 192.0.2.20 "
                                      "that is already enabled. Belongs to plugin 458752 with device number 1"),
              1u)
        << host.Dump();
    EXPECT_EQ(host.documents.size(), 1u);
}

TEST_F(CameraAdditionsTest, AnOnvifCameraStaysWithItsConfiguredDriver)
{
    Device(kAxis, DeviceXml(4, kMac, "192.0.2.30", 1, R"(username="cam" password="pw")"));
    EXPECT_EQ(Add(kOnvif, ktCamDetect::TriggerCablePluggedIn, controller.get()), 4);
    EXPECT_EQ(host.Count(LogProgress, "Camera 192.0.2.30,00-1A-2B-3C-4D-5E discover as Onvif but "
                                      "already enabled in the system with plugin 458752"),
              1u)
        << host.Dump();
    EXPECT_EQ(host.documents,
              (std::vector<std::string>{Addition(kAxis, 4, kIp, 8080, "cam", "pw", "", kMac)}));
}

TEST_F(CameraAdditionsTest, NoFreeNumberSendsNothing)
{
    for (int number = 1; number <= 255; ++number) {
        char mac[24];
        std::snprintf(mac, sizeof mac, "00-11-22-33-44-%02X", number);
        Device(kAxis, DeviceXml(number, mac, "198.51.100.1", 1));
    }
    EXPECT_EQ(Add(kAxis, ktCamDetect::TriggerCablePluggedIn, nullptr), 0);
    EXPECT_EQ(host.Count(LogFailure, "Unable to acquire device Id for new camera with MAC "
                                     "00-1A-2B-3C-4D-5E, IP 192.0.2.20, pluginId 458752"),
              1u)
        << host.Dump();
    EXPECT_TRUE(host.documents.empty());
}

std::string CameraMac(int camera)
{
    char mac[24];
    std::snprintf(mac, sizeof mac, "00-1A-2B-3C-5E-%02X", camera);
    return mac;
}

std::string CameraIp(int camera)
{
    return "192.0.2." + std::to_string(100 + camera);
}

struct BatchCase {
    const char* title;
    int cameras;
    std::vector<int> expected;
};

TEST_F(CameraAdditionsTest, CamerasAddedBeforeTheNextConfigurationGetDistinctNumbers)
{
    const std::vector<BatchCase> batches = {
        {"two", 2, {1, 2}},
        {"then ten more", 10, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    int first = 0;
    for (const BatchCase& batch : batches) {
        SCOPED_TRACE(batch.title);
        host.documents.clear();
        std::vector<std::string> expected;
        std::string configuration = R"(<Corvan><Devices ID="458752" Description="Axis" )"
                                    R"(DefaultUsername="root" DefaultPassword="pass" )"
                                    R"(MaxDevices="16" DefaultPort="8080">)";
        for (int camera = first; camera < first + batch.cameras; ++camera) {
            const int number = batch.expected[static_cast<size_t>(camera - first)];
            EXPECT_EQ(manager.AddCameraToSystem(kAxis, CameraMac(camera), CameraIp(camera), 0, "",
                                                "", "ONVIF", "", ktCamDetect::TriggerCablePluggedIn,
                                                controller.get()),
                      number);
            expected.push_back(Addition(kAxis, number, CameraIp(camera), 8080, "root", "pass", "",
                                        CameraMac(camera)));
            configuration += DeviceXml(number, CameraMac(camera), CameraIp(camera));
        }
        EXPECT_EQ(host.documents, expected);

        // Another pass before the host's configuration names the same device again.
        host.documents.clear();
        EXPECT_EQ(manager.AddCameraToSystem(kAxis, CameraMac(first), CameraIp(first), 0, "", "",
                                            "ONVIF", "", ktCamDetect::TriggerCablePluggedIn,
                                            controller.get()),
                  batch.expected.front());
        EXPECT_EQ(host.documents, std::vector<std::string>{expected.front()});

        // The host's configuration now lists what was added.
        TiXmlDocument document;
        ASSERT_TRUE(quillon::ParseXml(document, configuration + "</Devices></Corvan>"));
        manager.OnServerConfig(document);
        first += batch.cameras;
    }
}

TEST_F(CameraAdditionsTest, ACameraConfiguredWithANumberOutsideTheRangeGetsAFreeOne)
{
    for (int number : {300, 0, -4}) {
        SCOPED_TRACE(number);
        IPAddrMgr fresh;
        Xml element(DeviceXml(number, kMac, "198.51.100.9", 1));
        ASSERT_TRUE(element.Parsed());
        fresh.deviceConfig.ParseDeviceRecord(kOnvif, element.Root());
        host.documents.clear();
        EXPECT_EQ(fresh.AddCameraToSystem(kAxis, kMac, kIp, 80, "", "", "ONVIF", "",
                                          ktCamDetect::TriggerCablePluggedIn, nullptr),
                  1);
        EXPECT_EQ(host.documents,
                  (std::vector<std::string>{Addition(kAxis, 1, kIp, 80, "", "", "", kMac)}));
    }
}

TEST_F(CameraAdditionsTest, AnOemTextLosesWhatXmlCannotCarry)
{
    for (const qtest::XmlByteCase& c : qtest::XmlByteCases()) {
        SCOPED_TRACE(c.title);
        const std::string carried = "a" + c.carried + "b";
        EXPECT_EQ(Add(kAxis, ktCamDetect::TriggerCablePluggedIn, nullptr, "", "", 80,
                      "a" + c.bytes + "b"),
                  1);
        ASSERT_EQ(host.documents.size(), 1u);
        EXPECT_EQ(host.documents[0], Addition(kAxis, 1, kIp, 80, "", "", carried, kMac));
        EXPECT_TRUE(qtest::IsWellFormedXml(host.documents[0])) << host.documents[0];
        EXPECT_EQ(host.Count(LogProgress, "Device: invalid character in xml attribute OEM removed. \"" +
                                              carried + "\"."),
                  c.bytes == c.carried ? 0u : 1u)
            << host.Dump();
    }
}

// A login is the camera's own: one that the document cannot carry unchanged is not sent at all.
TEST_F(CameraAdditionsTest, CredentialsXmlCannotCarryStopTheAddition)
{
    for (const qtest::XmlByteCase& c : qtest::XmlByteCases()) {
        const std::string bytes = "a" + c.bytes + "b";
        for (const char* credential : {"username", "password"}) {
            SCOPED_TRACE(std::string(credential) + " with " + c.title);
            const bool user = std::string(credential) == "username";
            const int result = Add(kAxis, ktCamDetect::TriggerCablePluggedIn, nullptr,
                                   user ? bytes : "admin", user ? "pw" : bytes, 80);
            if (c.bytes == c.carried) {
                EXPECT_EQ(result, 1);
                ASSERT_EQ(host.documents.size(), 1u);
                EXPECT_TRUE(qtest::IsWellFormedXml(host.documents[0])) << host.documents[0];
                continue;
            }
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(host.documents.empty());
            EXPECT_EQ(host.Count(LogFailure, "Unable to add new camera with MAC 00-1A-2B-3C-4D-5E, "
                                             "IP 192.0.2.20, pluginId 458752: its " +
                                                 std::string(credential) +
                                                 " cannot be carried in XML 1.0"),
                      1u)
                << host.Dump();
            EXPECT_EQ(host.CountContaining(bytes), 0u) << host.Dump();
            EXPECT_EQ(host.CountContaining("Successfully added"), 0u);
        }
    }
}

// The credentials the host configured for the camera, or as its driver's defaults, are held
// to the same rule, each judged whole: TinyXML reads "&#0;", and "&#256;" in a document
// without a UTF-8 declaration, as a NUL inside the value.
TEST_F(CameraAdditionsTest, ConfiguredCredentialsXmlCannotCarryStopTheAdditionToo)
{
    const struct {
        const char* title;
        const char* defaults;     // of the driver
        const char* credentials;  // of the configured camera; null: not configured
        const char* refused;
    } cases[] = {
        {"a control character", "", R"(username="cam" password="p&#1;w")", "password"},
        {"a password with &#0;", "", R"(username="cam" password="ab&#0;cd")", "password"},
        {"a user name with &#0;", "", R"(username="u&#0;x" password="pw")", "username"},
        {"a password with &#256;", "", R"(username="cam" password="ab&#256;cd")", "password"},
        {"the driver's default password with &#0;",
         R"(DefaultUsername="root" DefaultPassword="ab&#0;cd")", nullptr, "password"},
        {"the driver's default user name with &#0;",
         R"(DefaultUsername="u&#0;x" DefaultPassword="pw")", nullptr, "username"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        IPAddrMgr fresh;
        Xml plugin(std::string(R"(<Devices ID="458752" Description="Axis" )") + c.defaults +
                   R"( MaxDevices="16" DefaultPort="8080"/>)");
        ASSERT_TRUE(plugin.Parsed());
        fresh.deviceConfig.ParsePluginRecord(plugin.Root());
        if (c.credentials != nullptr) {
            Xml device(DeviceXml(4, kMac, "192.0.2.30", 1, c.credentials));
            ASSERT_TRUE(device.Parsed());
            fresh.deviceConfig.ParseDeviceRecord(kAxis, device.Root());
        }
        host.lines.clear();
        host.documents.clear();
        EXPECT_EQ(fresh.AddCameraToSystem(kAxis, kMac, kIp, 0, "", "", "ONVIF", "",
                                          ktCamDetect::TriggerCablePluggedIn, nullptr),
                  -1);
        EXPECT_TRUE(host.documents.empty());
        EXPECT_EQ(host.Count(LogFailure, "Unable to add new camera with MAC 00-1A-2B-3C-4D-5E, IP "
                                         "192.0.2.20, pluginId 458752: its " +
                                             std::string(c.refused) +
                                             " cannot be carried in XML 1.0"),
                  1u)
            << host.Dump();
    }
}

// A camera that is not added gives back the number taken for it; a number it had before
// stays its own, and so does a configured camera's.
TEST_F(CameraAdditionsTest, ARefusedCameraGivesBackOnlyTheNumberItTook)
{
    const std::string refused = "p\x01w";
    const auto add = [this](const std::string& mac, const std::string& password) {
        return manager.AddCameraToSystem(kAxis, mac, kIp, 80, "admin", password, "ONVIF", "",
                                         ktCamDetect::TriggerCablePluggedIn, nullptr);
    };
    // A new camera: the number it was to have is the next camera's.
    EXPECT_EQ(add(kMac, refused), -1);
    EXPECT_EQ(add(kOtherMac, "pw"), 1);

    // A camera added before and refused now keeps its number; the next new one gets another.
    EXPECT_EQ(add(kOtherMac, refused), -1);
    EXPECT_EQ(add(CameraMac(1), "pw"), 2);
    EXPECT_EQ(add(kOtherMac, "pw"), 1);

    // A camera configured under another driver keeps its number in this one too.
    Device(kOnvif, DeviceXml(9, CameraMac(2), "192.0.2.31", 1, R"(username="u" password="p&#0;")"));
    EXPECT_EQ(add(CameraMac(2), ""), -1);
    EXPECT_EQ(add(CameraMac(3), "pw"), 10);
    EXPECT_EQ(manager.deviceConfig.FindDeviceBySerial(CameraMac(2))->Number, 9);
}

TEST_F(CameraAdditionsTest, AutoDisableSendsTheDisablingDocument)
{
    host.lines.clear();
    manager.AutoDisableDevice(0x460000, 12, "192.0.2.40");
    EXPECT_EQ(host.documents,
              (std::vector<std::string>{"<?xml ?><Corvan Delta=\"1\"><Devices ID=\"4587520\"><Device "
                                        "Number=\"12\" ipAddress=\"192.0.2.40\" Enabled=\"0\" /></Devices></Corvan>"}));
    EXPECT_EQ(host.Count(LogProgress, "Auto disabling device 12 at 192.0.2.40 belonging to plugin 4587520"), 1u)
        << host.Dump();
}

}  // namespace
