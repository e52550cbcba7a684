// The port history that host documents leave behind, byte for byte, and how often a host
// document or a pass of the loop writes the history file.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "manager/adapter_table.h"
#include "manager/fake_controller.h"
#include "support/rename_counter.h"
#include "support/server_config_document.h"
#include "support/temp_dir.h"
#include "util/xml_parse.h"

namespace {

const char* const kHistory = "PortHistory.json";

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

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

class HistoryWrites : public qtest::WorkingDirectoryTest {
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

// Changes the history for its cameras in every pass, as the camera analysis does.
class ChangingController : public ktCamDetect::PortController {
public:
    explicit ChangingController(std::function<void()> pass) : pass(std::move(pass)) {}
    int FillFdSets(fd_set*, fd_set*, fd_set*) override { return -1; }
    void Process(fd_set*, fd_set*, fd_set*) override { pass(); }
    bool IsAddressingInProgress() const override { return false; }

    std::function<void()> pass;
};

class NoWait : public quillon::LoopWaiter {
public:
    int Select(int, fd_set*, fd_set*, fd_set*, timeval*) override { return 0; }
    void Sleep(unsigned) override {}
};

PortHistory Camera(int n, int port)
{
    PortHistory entry;
    entry.poeDevice = 1;
    entry.poePort = port;
    entry.deviceId = 0x210000 | (n << 8);
    entry.macAddress = qtest::LargeConfigSerial(1, n);
    entry.ipAddress = "198.51.100." + std::to_string(n);
    entry.enabled = 1;
    return entry;
}

std::size_t Entries(const std::string& text)
{
    std::size_t count = 0;
    for (auto at = text.find("\"macAddress\""); at != std::string::npos;
         at = text.find("\"macAddress\"", at + 1)) {
        ++count;
    }
    return count;
}

// The fixtures hold what the history file was when every change was written at once; writing
// once per document must not change a byte of it.
TEST_F(HistoryWrites, TheFileAfterEachDocumentIsTheKnownOne)
{
    WriteText(kHistory, kEarlierHistory);
    rec.manager.deviceConfig.LoadPortHistory();
    ASSERT_EQ(rec.manager.deviceConfig.History().size(), 7u);
    Discovered(3, 4, "00-00-5E-00-53-01", 1);
    Discovered(3, 5, "00-00-5E-00-53-05", 1);
    Discovered(3, 6, "00-00-5E-00-53-06", 0);

    Apply(kFirstDocument);
    EXPECT_EQ(ReadText(kHistory), ReadText(Fixture("server_config_history_first.json")));

    Apply(kSecondDocument);
    EXPECT_EQ(ReadText(kHistory), ReadText(Fixture("server_config_history_second.json")));
}

TEST_F(HistoryWrites, OneWritePerServerConfiguration)
{
    const std::string large = qtest::LargeServerConfig(1);
    std::string removals = "<Corvan><Devices ID=\"" + std::to_string(qtest::LargeConfigPluginId(0)) + "\">";
    for (int d = 1; d <= 100; ++d) {
        removals += "<Device Number=\"" + std::to_string(d) + "\" Enabled=\"1\"/>";
    }
    removals += "</Devices></Corvan>";
    // Only a camera with a port leaves the history with its device.
    for (int d = 1; d <= 100; ++d) {
        Discovered(5, d, qtest::LargeConfigSerial(0, d), 1);
    }
    struct Step {
        const char* name;
        std::string document;
        std::size_t writes;
        std::size_t entries;
    } steps[] = {
        {"255 new devices", large, 1, 255},
        {"the same devices again", large, 1, 255},
        {"100 of them removed", removals, 1, 155},
        {"nothing of the history", "<Corvan><IPAddressing ID=\"1\" AutoAdd=\"1\"/></Corvan>", 0, 155},
    };
    qtest::RenameCounter renames(Directory(), kHistory);
    ASSERT_TRUE(renames.Watching());
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        Apply(step.document);
        EXPECT_EQ(renames.Take(), step.writes);
        EXPECT_EQ(Entries(ReadText(kHistory)), step.entries);
        EXPECT_FALSE(rec.manager.deviceConfig.PortHistoryPending());
    }
}

TEST_F(HistoryWrites, OneWritePerPassOfTheLoop)
{
    DeviceConfigCache& cache = rec.manager.deviceConfig;
    NoWait noWait;
    rec.manager.SetLoopWaiter(&noWait);
    rec.manager.networkKnown = 1;
    int round = 0;
    bool fail = false;
    rec.manager.portsByMac["02-00-00-00-00-0A"] = std::make_shared<ChangingController>([&] {
        for (int n = 1; n <= 3; ++n) {
            cache.UpdatePortHistory({1, n + round}, Camera(n, n + round));
        }
        if (fail) {
            throw std::runtime_error("analysis failed");
        }
    });
    rec.manager.portsByMac["02-00-00-00-00-0B"] = std::make_shared<ChangingController>([&] {
        for (int n = 4; n <= 5; ++n) {
            cache.UpdatePortHistory({1, n + round}, Camera(n, n + round));
        }
    });
    qtest::RenameCounter renames(Directory(), kHistory);
    ASSERT_TRUE(renames.Watching());

    rec.manager.Poll();
    EXPECT_EQ(renames.Take(), 1u);
    EXPECT_EQ(Entries(ReadText(kHistory)), 5u);

    // A pass that fails half-way still writes what it changed before the failure.
    round = 10;
    fail = true;
    EXPECT_THROW(rec.manager.Poll(), std::runtime_error);
    EXPECT_EQ(renames.Take(), 1u);
    EXPECT_NE(ReadText(kHistory).find("\"poePort\": 11"), std::string::npos);
    EXPECT_FALSE(cache.PortHistoryPending());

    // Outside a document or a pass, a change is written at once.
    cache.UpdatePortHistory({2, 1}, Camera(6, 1));
    EXPECT_EQ(renames.Take(), 1u);
    EXPECT_EQ(Entries(ReadText(kHistory)), 6u);
}

}  // namespace
