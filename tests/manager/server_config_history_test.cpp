// The port history a server configuration leaves behind, byte for byte, and how often the
// history file is written for it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <tinyxml.h>

#include "manager/adapter_table.h"
#include "manager/fake_controller.h"
#include "support/temp_dir.h"
#include "util/xml_parse.h"

namespace {

// A relative name, so it refers to the test's own working directory, where the manager writes its
// history.
const char* const kHistory = "PortHistory.json";

// Binary mode keeps line endings as they are, which a comparison byte for byte needs. A file that
// can't be opened gives an empty string.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text)
{
    // The stream is closed when the function returns, so the text is in the file before the
    // manager loads it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Built from the source directory set at compile time, because the tests run in a temporary
// directory where a relative path would not find the fixtures.
std::string Fixture(const std::string& name)
{
    return std::string(QUILLON_SOURCE_DIR) + "/tests/manager/fixtures/" + name;
}

// A history from an earlier run: a camera discovery has since found elsewhere, one on a port
// and one without, a MAC that differs from another only in case, a MAC listed twice, and an
// entry whose device the host names only by number.
const char* const kEarlierHistory = R"({
    "PortDevices": [
        {"poeDevice": 1, "poePort": 1, "deviceId": 2162944, "macAddress": "00-00-5E-00-53-01",
         "ipAddress": "198.51.100.1", "enabled": 1},
        {"poeDevice": 1, "poePort": 2, "deviceId": 2163200, "macAddress": "00-00-5E-00-53-02",
         "ipAddress": "198.51.100.2", "enabled": 1},
        {"poeDevice": -1, "poePort": -1, "deviceId": 2163456, "macAddress": "00-00-5E-00-53-03",
         "ipAddress": "198.51.100.3", "enabled": 0},
        {"poeDevice": 2, "poePort": 1, "deviceId": 2162944, "macAddress": "00-00-5e-00-53-01",
         "ipAddress": "198.51.100.101", "enabled": 0},
        {"poeDevice": 2, "poePort": 4, "deviceId": 2163712, "macAddress": "00-00-5E-00-53-04",
         "ipAddress": "198.51.100.4", "enabled": 1},
        {"poeDevice": 2, "poePort": 5, "deviceId": 2163712, "macAddress": "00-00-5E-00-53-04",
         "ipAddress": "198.51.100.104", "enabled": 1},
        {"poeDevice": 3, "poePort": 3, "deviceId": 2229504, "macAddress": "00-00-5E-00-53-55",
         "ipAddress": "198.51.100.55", "enabled": 1}
    ]
})";

// An empty serial leaves the attribute out altogether instead of writing it empty, and empty ports
// leave out the PoE element. The user name follows the number: device 2 gets "u2". Values are not
// escaped, so they must not contain quotes or markup.
std::string Device(int number, const std::string& serial, const std::string& ip, int enabled,
                   const std::string& ports = "")
{
    std::string text = "<Device Number=\"" + std::to_string(number) + "\"";
    if (!serial.empty()) {
        text += " Serial=\"" + serial + "\"";
    }
    text += " Enabled=\"" + std::to_string(enabled) + "\" username=\"u" + std::to_string(number) +
            "\" password=\"p\" ipAddress=\"" + ip + "\" Port=\"80\">";
    if (!ports.empty()) {
        text += "<PoE>" + ports + "</PoE>";
    }
    return text + "</Device>";
}

// Plug-in 0x210000 with a description; 0x220000 without one, so only its devices count.
const std::string kFirstDocument =
    "<Corvan><IPAddressing ID=\"1\"/>"
    "<Devices ID=\"2162688\" Description=\"Axis\" MaxDevices=\"255\" DefaultPort=\"80\">"
    "<OEM Description=\"Axis OEM\"/>" +
    Device(1, "00-00-5E-00-53-01", "198.51.100.11", 1,
           "<Port Number=\"1\" MACAddress=\"02-00-00-00-00-0A\"/>") +
    Device(2, "00-00-5E-00-53-02", "198.51.100.2", 1) +
    Device(3, "00-00-5E-00-53-03", "198.51.100.3", 0) +
    Device(4, "00-00-5E-00-53-04", "198.51.100.14", 1) +
    Device(5, "00-00-5E-00-53-05", "198.51.100.5", 1) +
    Device(6, "00-00-5E-00-53-06", "198.51.100.6", 1) +
    Device(7, "00:00:5e:00:53:07", "198.51.100.7", 1) +
    "<Device Serial=\"00-00-5E-00-53-08\" ipAddress=\"198.51.100.8\" Enabled=\"1\"/>"
    "</Devices>"
    "<Devices ID=\"2228224\">" +
    Device(6, "00-00-5E-00-53-66", "198.51.100.66", 1) +
    "<Device Number=\"5\" Enabled=\"1\"/>"
    "</Devices>"
    "<Devices ID=\"1310720\" Description=\"Ignored\" MaxDevices=\"1\">" +
    Device(1, "00-00-5E-00-53-77", "198.51.100.77", 1) +
    "</Devices>"
    "<Devices ID=\"65536\" Description=\"Invalid\" MaxDevices=\"1\">" +
    Device(1, "00-00-5E-00-53-78", "198.51.100.78", 1) +
    "</Devices></Corvan>";

// Removals of a camera on a port and of one without, a disable by number, a change of address
// and a removal of a number the plug-in does not have.
const std::string kSecondDocument =
    "<Corvan>"
    "<Devices ID=\"2162688\" Description=\"Axis\" MaxDevices=\"255\">"
    "<Device Number=\"2\" Enabled=\"1\"/>"
    "<Device Number=\"3\" ipAddress=\"\" Enabled=\"1\"/>"
    "<Device Number=\"4\" ipAddress=\"198.51.100.14\" Enabled=\"0\"/>" +
    Device(5, "00-00-5E-00-53-05", "198.51.100.25", 1) +
    "<Device Number=\"9\" Enabled=\"1\"/>"
    "</Devices></Corvan>";

// Each test gets a manager of its own, but the adapter table is reached through a global function
// and outlives the fixture, which is why it is emptied on both sides of a test.
class ServerConfigHistory : public qtest::WorkingDirectoryTest {
protected:
    void SetUp() override
    {
        qtest::WorkingDirectoryTest::SetUp();
        // A fatal assertion in the base SetUp doesn't end this function by itself. Without the
        // check a test could go on to write its history outside the intended directory.
        ASSERT_FALSE(HasFatalFailure());
        Adapters().clear();
    }
    void TearDown() override
    {
        Adapters().clear();
        qtest::WorkingDirectoryTest::TearDown();
    }
    // The document lives only for the duration of the call. A parse failure prints the text and
    // leaves this helper, not the calling test.
    void Apply(const std::string& text)
    {
        TiXmlDocument document;
        ASSERT_TRUE(quillon::ParseXml(document, text)) << text;
        rec.manager.OnServerConfig(document);
    }
    void Discovered(int device, int port, const std::string& mac, uint8_t flag)
    {
        AddressRecord record;
        record.deviceNumber = device;
        record.addressNumber = port;
        record.mac = mac;
        record.address = "198.51.100.200";
        record.flag = flag;
        rec.manager.addressRecords.push_back(record);
    }
    qtest::RecordingManager rec;
};

// A history deviceId is the plug-in ID plus the device number times 256. Device 2 of 2162688 is
// 2163200, and 2229504 is device 5 of 2228224, which the first document names without a serial.
// The three discovery records cover a camera the history lists on other ports, one it doesn't
// list, and one whose flag is 0.
TEST_F(ServerConfigHistory, TheFileAfterEachDocumentIsTheKnownOne)
{
    WriteText(kHistory, kEarlierHistory);
    // Loaded by hand, since no plug-in is opened here, and before any document, so that the
    // documents change the earlier entries.
    rec.manager.deviceConfig.LoadPortHistory();
    // All seven entries count: neither the MAC that differs only in case nor the one listed twice
    // is merged on loading.
    ASSERT_EQ(rec.manager.deviceConfig.History().size(), 7u);
    // The records have to be in place before the first document, which is processed as soon as it
    // is applied.
    Discovered(3, 4, "00-00-5E-00-53-01", 1);
    Discovered(3, 5, "00-00-5E-00-53-05", 1);
    Discovered(3, 6, "00-00-5E-00-53-06", 0);

    Apply(kFirstDocument);
    EXPECT_EQ(ReadText(kHistory), ReadText(Fixture("server_config_history_first.json")));

    // Applied to the state the first document left, so the second fixture depends on both
    // documents and on their order.
    Apply(kSecondDocument);
    EXPECT_EQ(ReadText(kHistory), ReadText(Fixture("server_config_history_second.json")));
}

}  // namespace
