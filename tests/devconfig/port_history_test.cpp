/*
 * Pins down how DeviceConfigCache keeps its port history, both as a list in memory and as the text
 * of PortHistory.json, together with the JSON writer that produces such text. Edits go through the
 * cache of the fixture's manager, and the results are compared with exact file text, log lines or
 * entries. Where a test has to prove what is on disk, it reads the file with a second IPAddrMgr,
 * whose list owes nothing to the earlier edits. The pending file beside the history matters on
 * both sides: a save goes through it, and a load may take it over.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "devconfig/device_config_cache.h"
#include "devconfig/device_id.h"
#include "devconfig_fixture.h"
#include "manager/ip_addr_mgr.h"
#include "plugin/host_messages.h"
#include "support/log_recorder.h"
#include "util/json_array_writer.h"

namespace {

using devtest::DeviceXml;
using devtest::Exists;
using devtest::ReadFile;
using devtest::WriteFile;
using devtest::Xml;

// The type ids leave the low 16 bits clear. A device's number goes into the second byte, so number
// 2 of this type has the id 0x070200.
constexpr uint32_t kAxis = 0x070000;
constexpr uint32_t kSpectrel3 = 0x460000;
const char* const kMacA = "00-1A-2B-3C-4D-5E";
// Differs from kMacA in the last digit only, so a comparison that stops short would mix the two
// up.
const char* const kMacB = "00-1A-2B-3C-4D-5F";
const char* const kFile = "PortHistory.json";
const char* const kPending = "PortHistory.json.pending";

// Compared byte for byte: four spaces of indent, an empty array kept on one line, and no newline
// at the end.
const char* const kEmptyHistory = "{\n    \"PortDevices\": []\n}";

class PortHistoryTest : public devtest::TempDirTest {
protected:
    // A text that is not XML fails the test through the EXPECT and also returns false. A false
    // result without such a failure therefore comes from ParseDeviceRecord itself.
    bool ParseDevice(uint32_t pluginId, const std::string& xml)
    {
        Xml element(xml);
        EXPECT_TRUE(element.Parsed()) << xml;
        return element.Parsed() && cache().ParseDeviceRecord(pluginId, element.Root());
    }
    DeviceConfigCache& cache() { return manager.deviceConfig; }

    // Declared before the manager, so it is constructed first and destroyed last, and exists for
    // the manager's whole lifetime.
    qtest::LogRecorder log;
    IPAddrMgr manager;
};

// Builds an entry field by field, without a ConfigRecord. When the result is passed to
// UpdatePortHistory, the device and port given here do not count, because the port argument of
// that call replaces them.
PortHistory Entry(int device, int port, int deviceId, const std::string& mac,
                  const std::string& ip, int enabled)
{
    PortHistory entry;
    entry.poeDevice = device;
    entry.poePort = port;
    entry.deviceId = deviceId;
    entry.macAddress = mac;
    entry.ipAddress = ip;
    entry.enabled = enabled;
    return entry;
}

void ExpectSameEntries(const std::vector<PortHistory>& actual, const std::vector<PortHistory>& expected)
{
    // Guards the indexing of expected below. A failed ASSERT leaves only this helper, so the
    // calling test runs on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].Port(), expected[i].Port());
        EXPECT_EQ(actual[i].deviceId, expected[i].deviceId);
        EXPECT_EQ(actual[i].macAddress, expected[i].macAddress);
        EXPECT_EQ(actual[i].ipAddress, expected[i].ipAddress);
        EXPECT_EQ(actual[i].enabled, expected[i].enabled);
    }
}

TEST_F(PortHistoryTest, FileTextAfterSetDisableAndRemove)
{
    // The directory has no history yet, so loading logs one line and writes the empty default.
    cache().LoadPortHistory();
    EXPECT_EQ(ReadFile(kFile), kEmptyHistory);
    EXPECT_EQ(log.Count(LogFailure, "No PortHistory.json , creating default."), 1u) << log.Dump();

    // Gives MAC A a port, device 1 port 3, before its record is parsed. B gets no address record,
    // which is why its entry shows -1 for both.
    manager.addressRecords.push_back(AddressRecord{1, 3, kMacA, "192.0.2.10", 1});
    ASSERT_TRUE(ParseDevice(kSpectrel3, DeviceXml(12, kMacA, "192.0.2.10")));
    ASSERT_TRUE(ParseDevice(kAxis, DeviceXml(2, kMacB, "192.0.2.11")));
    // 4590592 is 0x460C00: the type 0x460000 with number 12 (0x0C) in the second byte. The text
    // stops before the value of enabled, so that the same prefix serves for the enabled and the
    // disabled state.
    const std::string entryA =
        "        {\n"
        "            \"poeDevice\": 1,\n"
        "            \"poePort\": 3,\n"
        "            \"deviceId\": 4590592,\n"
        "            \"macAddress\": \"00-1A-2B-3C-4D-5E\",\n"
        "            \"ipAddress\": \"192.0.2.10\",\n"
        "            \"enabled\": ";
    // 459264 is 0x070200, number 2 of the type 0x070000.
    const std::string entryB =
        "        {\n"
        "            \"poeDevice\": -1,\n"
        "            \"poePort\": -1,\n"
        "            \"deviceId\": 459264,\n"
        "            \"macAddress\": \"00-1A-2B-3C-4D-5F\",\n"
        "            \"ipAddress\": \"192.0.2.11\",\n"
        "            \"enabled\": 1\n"
        "        }\n";
    EXPECT_EQ(ReadFile(kFile),
              "{\n    \"PortDevices\": [\n" + entryA + "1\n        },\n" + entryB + "    ]\n}");

    // Disabling rewrites the entry where it stands: A stays ahead of B, and only its last member
    // changes.
    ASSERT_TRUE(ParseDevice(kSpectrel3, R"(<Device Number="12" ipAddress="192.0.2.10" Enabled="0"/>)"));
    EXPECT_EQ(ReadFile(kFile),
              "{\n    \"PortDevices\": [\n" + entryA + "0\n        },\n" + entryB + "    ]\n}");

    // B sits on no port, so its removal leaves the history (and the file) as they were; A's
    // removal takes its entry, and the caller saves.
    EXPECT_FALSE(ParseDevice(kAxis, R"(<Device Number="2" ipAddress=""/>)"));
    ASSERT_TRUE(ParseDevice(kSpectrel3, R"(<Device Number="12" ipAddress=""/>)"));
    ASSERT_TRUE(cache().SavePortHistory());
    // Finding B's entry here also proves that the earlier removal of B left it in the list.
    EXPECT_EQ(ReadFile(kFile), "{\n    \"PortDevices\": [\n" + entryB + "    ]\n}");
    EXPECT_FALSE(Exists(kPending));
}

TEST_F(PortHistoryTest, TextsAreEscapedAndInvalidUtf8IsReplaced)
{
    // The last two bytes are not valid UTF-8: 0xFF never occurs in it, and 0xC3 opens a two-byte
    // character that the text ends without completing. Each becomes its own U+FFFD, written EF BF
    // BD, while the complete C3 A9 before them passes unchanged.
    cache().UpdatePortHistory({0, 0}, Entry(0, 0, 0, "a/b\"c\\d\te\x01", "caf\xC3\xA9 \xFF\xC3", 0));
    const std::string text = ReadFile(kFile);
    // The slash is escaped as well, although JSON does not demand it; a writer that left it bare
    // would change the file's text.
    EXPECT_NE(text.find("\"macAddress\": \"a\\/b\\\"c\\\\d\\te\\u0001\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"ipAddress\": \"caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD\""), std::string::npos)
        << text;
    IPAddrMgr reader;
    ASSERT_EQ(reader.deviceConfig.ReadPortHistoryFile(kFile), PortHistoryRead);
    // Only the MAC is compared, since escaping can be undone. The replaced bytes of the IP address
    // cannot be recovered from the file.
    EXPECT_EQ(reader.deviceConfig.History().at(0).macAddress, "a/b\"c\\d\te\x01");
}

// One state of the file, with the result of ReadPortHistoryFile and the level and text of the
// lines that LoadPortHistory logs for it, in order.
struct ReadCase {
    const char* title;
    const char* content;  // null: no file
    PortHistoryReadResult result;
    std::vector<std::pair<int, std::string>> lines;
};

TEST_F(PortHistoryTest, ReadFailuresLogTheirLinesAndLeaveTheFileAlone)
{
    const std::vector<ReadCase> cases = {
        {"no file", nullptr, PortHistoryMissing,
         {{LogFailure, "No PortHistory.json , creating default."}}},
        {"not JSON", "{\"PortDevices\": [", PortHistoryUnreadable,
         {{LogUnexpected, "JSON Parse error in PortHistory.json."},
          {LogFailure, "Failure trying to parse file PortHistory.json."}}},
        {"root is an array", "[]", PortHistoryUnreadable,
         {{LogUnexpected, "Parsing failed to find a root object in PortHistory.json."},
          {LogFailure, "Failure trying to parse file PortHistory.json."}}},
        {"no PortDevices", "{\"Ports\": []}", PortHistoryUnreadable,
         {{LogFailure, "Failure trying to parse file PortHistory.json."}}},
        {"PortDevices is not an array", "{\"PortDevices\": {}}", PortHistoryUnreadable,
         {{LogFailure, "Failure trying to parse file PortHistory.json."}}},
        {"elements that are not objects are skipped", "{\"PortDevices\": [1, \"x\", []]}",
         PortHistoryRead, {}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.title);
        std::remove(kFile);
        if (c.content != nullptr) {
            WriteFile(kFile, c.content);
        }
        log.Clear();
        IPAddrMgr fresh;
        EXPECT_EQ(fresh.deviceConfig.ReadPortHistoryFile(kFile), c.result);
        // Drops whatever the direct read logged. Loading reads the file again, and only its own
        // lines are to be compared.
        log.Clear();
        fresh.deviceConfig.LoadPortHistory();
        std::vector<std::pair<int, std::string>> lines;
        for (const qtest::LogEntry& entry : log.Entries()) {
            lines.emplace_back(entry.level, entry.text);
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_TRUE(fresh.deviceConfig.History().empty());
        // Only a missing file is replaced by the default. An unreadable one keeps its bytes, so
        // its content is still there to be recovered.
        EXPECT_EQ(ReadFile(kFile), c.content != nullptr ? c.content : kEmptyHistory);
    }
}

TEST_F(PortHistoryTest, OnlyANameThatIsNotThereCountsAsMissing)
{
    WriteFile("plain", "x");
    // "plain" is a regular file, so the path fails because a parent is not a directory (ENOTDIR)
    // rather than because the name is absent (ENOENT). Both count as missing.
    EXPECT_EQ(cache().ReadPortHistoryFile("plain/PortHistory.json"), PortHistoryMissing);

    // Forty-one links are more than the kernel follows: the file is there, but its status
    // cannot be had. Writing a default over it would lose the history.
    WriteFile("real.json", "{\"PortDevices\": [{\"poeDevice\": 4}]}");
    std::string target = "real.json";
    // Builds a chain in which link0 points to real.json, link1 to link0, and so on up to link40.
    // The history name is then linked to link40, which adds one more link to follow.
    for (int i = 0; i < 41; ++i) {
        const std::string link = "link" + std::to_string(i);
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        target = link;
    }
    ASSERT_EQ(symlink(target.c_str(), kFile), 0);
    cache().LoadPortHistory();
    EXPECT_EQ(log.Count(LogUnexpected,
                        "Unable to look at PortHistory.json: Too many levels of symbolic links."),
              1u)
        << log.Dump();
    EXPECT_EQ(log.Count(LogFailure, "Failure trying to parse file PortHistory.json."), 1u);
    EXPECT_EQ(log.CountContaining("creating default"), 0u);
    // is_symlink looks at the name itself and does not follow it. A save would have renamed a
    // regular file over the link, so the link's survival shows that no default was written.
    EXPECT_TRUE(std::filesystem::is_symlink(kFile));
    EXPECT_EQ(ReadFile("real.json"), "{\"PortDevices\": [{\"poeDevice\": 4}]}");
}

TEST_F(PortHistoryTest, MembersAreReadByTheOldRules)
{
    // Fractions are cut towards zero: 7.9 gives 7 and -1.5 gives -1. A member that is absent or of
    // the wrong type gives 0 or an empty text, so enabled as the string "1" reads as 0. The bare
    // 42 is skipped. Numbers beyond the range of int stop at its ends: 4294967295 becomes INT_MAX
    // and does not wrap to -1.
    WriteFile(kFile,
              "{\"PortDevices\": ["
              "{\"poeDevice\": 1, \"poePort\": 7.9, \"deviceId\": 5, \"macAddress\": \"A\"},"
              "{\"poePort\": -1.5, \"enabled\": \"1\", \"ipAddress\": 5, \"macAddress\": null},"
              "42,"
              "{\"poeDevice\": 1e12, \"poePort\": -1e12, \"deviceId\": 4294967295, \"enabled\": 1}"
              "]}");
    ASSERT_EQ(cache().ReadPortHistoryFile(kFile), PortHistoryRead);
    ExpectSameEntries(cache().History(), {Entry(1, 7, 5, "A", "", 0), Entry(0, -1, 0, "", "", 0),
                                          Entry(INT_MAX, INT_MIN, INT_MAX, "", "", 1)});
}

TEST_F(PortHistoryTest, SavedHistoryReadsBackField_for_field)
{
    // Covers the values most easily lost on the way: a port of -1, a number byte of FF, an empty
    // address and a disabled device.
    const std::vector<PortHistory> entries = {Entry(-1, -1, 0x46FF00, kMacA, "192.0.2.10", 1),
                                              Entry(3, 12, 0x070100, kMacB, "", 0)};
    for (const PortHistory& entry : entries) {
        cache().UpdatePortHistory(entry.Port(), entry);
    }
    IPAddrMgr reader;
    reader.deviceConfig.LoadPortHistory();
    ExpectSameEntries(reader.deviceConfig.History(), entries);
    // The recorder has run since the fixture was built, so this covers the saves as well as the
    // load. It also shows that updating works without a load beforehand.
    EXPECT_TRUE(log.Entries().empty()) << log.Dump();
}

TEST_F(PortHistoryTest, EditsMatchTheMacExactly)
{
    cache().UpdatePortHistory({1, 1}, Entry(0, 0, 0x070100, kMacA, "192.0.2.10", 1));
    // The same address as kMacA in lower case. It is added as a second entry instead of replacing
    // the first.
    cache().UpdatePortHistory({2, 2}, Entry(0, 0, 0x070200, "00-1a-2b-3c-4d-5e", "192.0.2.11", 1));
    ASSERT_EQ(cache().History().size(), 2u);
    EXPECT_EQ(cache().GetHistoryPortOfMac(kMacA), HistoryPort(1, 1));
    EXPECT_EQ(cache().GetHistoryPortOfMac("00-1a-2b-3c-4d-5e"), HistoryPort(2, 2));
    EXPECT_EQ(cache().GetHistoryPortOfMac(kMacB), HistoryPort(-1, -1));

    // Updating replaces every field and takes the given port.
    cache().UpdatePortHistory({5, 6}, Entry(9, 9, 0x070300, kMacA, "192.0.2.12", 0));
    // The updated entry keeps its place at the front, and the 9, 9 inside the entry passed in
    // gives way to the port argument 5, 6.
    ExpectSameEntries(cache().History(), {Entry(5, 6, 0x070300, kMacA, "192.0.2.12", 0),
                                          Entry(2, 2, 0x070200, "00-1a-2b-3c-4d-5e", "192.0.2.11", 1)});

    // An id that no entry has removes nothing and answers with the port -1, -1.
    EXPECT_EQ(cache().RemovePortHistoryByDeviceId(0x070900), HistoryPort(-1, -1));
    EXPECT_EQ(cache().History().size(), 2u);
    EXPECT_EQ(cache().RemovePortHistoryByDeviceId(0x070200), HistoryPort(2, 2));
    // This entry already went by its id just above, so removing it by MAC has to do nothing.
    cache().RemovePortHistoryByMac("00-1a-2b-3c-4d-5e");
    cache().RemovePortHistoryByMac(kMacA);
    EXPECT_TRUE(cache().History().empty());
}

// The look-ups answer with the first entry of the exact MAC, as a walk of the list does, through
// every kind of edit, also when a MAC is listed more than once.
TEST_F(PortHistoryTest, LookupsFindTheFirstEntryOfTheMacThroughEveryEdit)
{
    const std::string macC = "00-1A-2B-3C-4D-60";
    const std::string macD = "00-1A-2B-3C-4D-61";
    const std::string lower = "00-1a-2b-3c-4d-5e";
    // The ids run from 459008 (0x070100) to 460288 (0x070600) in steps of 256, so port n of device
    // 1 has number n. A is listed at ports 1 and 3, B at 2 and 5, the lower-case form of A at 4,
    // and C at 6.
    WriteFile(kFile, "{\"PortDevices\": ["
                     "{\"poeDevice\": 1, \"poePort\": 1, \"deviceId\": 459008, \"macAddress\": \"" +
                         std::string(kMacA) + "\"},"
                     "{\"poeDevice\": 1, \"poePort\": 2, \"deviceId\": 459264, \"macAddress\": \"" +
                         kMacB + "\"},"
                     "{\"poeDevice\": 1, \"poePort\": 3, \"deviceId\": 459520, \"macAddress\": \"" +
                         kMacA + "\"},"
                     "{\"poeDevice\": 1, \"poePort\": 4, \"deviceId\": 459776, \"macAddress\": \"" +
                         lower + "\"},"
                     "{\"poeDevice\": 1, \"poePort\": 5, \"deviceId\": 460032, \"macAddress\": \"" +
                         kMacB + "\"},"
                     "{\"poeDevice\": 1, \"poePort\": 6, \"deviceId\": 460288, \"macAddress\": \"" +
                         macC + "\"}]}");
    // Includes two that the loaded file does not have: D, which is added later, and the empty
    // text, for which the look-ups must find nothing.
    const std::vector<std::string> macs = {kMacA, lower, kMacB, macC, macD, ""};
    // Walks the list for the first match and holds both look-ups to it. Any edit that shifts
    // entries must keep the look-ups in step, so this runs after every group of edits.
    auto expectFirstEntries = [&](const char* step) {
        SCOPED_TRACE(step);
        for (const std::string& mac : macs) {
            SCOPED_TRACE(mac);
            const PortHistory* first = nullptr;
            for (const PortHistory& entry : cache().History()) {
                if (entry.macAddress == mac) {
                    first = &entry;
                    break;
                }
            }
            // Compares addresses, not contents: the look-up has to return the very element of the
            // list. With a MAC listed twice, a pointer to the second entry fails even if its
            // fields were equal.
            EXPECT_EQ(cache().FindPortHistoryByMac(mac), first);
            EXPECT_EQ(cache().GetHistoryPortOfMac(mac),
                      first != nullptr ? first->Port() : HistoryPort(-1, -1));
        }
    };
    cache().LoadPortHistory();
    ASSERT_EQ(cache().History().size(), 6u);
    expectFirstEntries("loaded");

    // Takes only the first of A's two entries, so the look-up must move on to the one at port 3.
    cache().RemovePortHistoryByMac(kMacA);
    EXPECT_EQ(cache().GetHistoryPortOfMac(kMacA), HistoryPort(1, 3));
    expectFirstEntries("the first of two removed by MAC");

    // Here the later of B's two entries goes, and the look-up must still answer with port 2.
    EXPECT_EQ(cache().RemovePortHistoryByDeviceId(0x070500), HistoryPort(1, 5));
    expectFirstEntries("the second of two removed by id");

    cache().UpdatePortHistory({2, 3}, Entry(0, 0, 0x070300, kMacA, "192.0.2.3", 1));
    cache().UpdatePortHistory({2, 7}, Entry(0, 0, 0x070700, macD, "192.0.2.7", 1));
    // Six loaded, less two removed, plus D. A's update replaced its remaining entry and added
    // none.
    ASSERT_EQ(cache().History().size(), 5u);
    expectFirstEntries("updated and appended");

    EXPECT_EQ(cache().RemovePortHistoryByDeviceId(0x070200), HistoryPort(1, 2));
    cache().RemovePortHistoryByMac(macC);
    // The second removal finds no C left and must change nothing.
    cache().RemovePortHistoryByMac(macC);
    expectFirstEntries("the last of a MAC removed");

    // The file holds C again; the list in memory does not until it is read.
    cache().UpdatePortHistory({9, 9}, Entry(0, 0, 0x070900, macC, "192.0.2.9", 1));
    cache().RemovePortHistoryByMac(macC);
    // Updating C saved the file, but removing it did not. Reading therefore brings C back, and the
    // look-ups must follow the list just read.
    ASSERT_EQ(cache().ReadPortHistoryFile(kFile), PortHistoryRead);
    EXPECT_EQ(cache().GetHistoryPortOfMac(macC), HistoryPort(9, 9));
    expectFirstEntries("read again");
}

TEST_F(PortHistoryTest, EntryFromAPluginRecordHasTheNumberByteFF)
{
    // Number and Serial keep their defaults. The entry then has FF in the second byte of its id,
    // where a device has its number, and an empty MAC.
    ConfigRecord plugin;
    plugin.ID = kSpectrel3;
    plugin.Enabled = 0;
    const PortHistory entry(plugin, 2, 4);
    EXPECT_EQ(entry.deviceId, 0x46FF00);
    EXPECT_EQ(entry.macAddress, "");
    EXPECT_EQ(entry.Port(), HistoryPort(2, 4));
    EXPECT_EQ(entry.GetTypeName(), "PortHistory");
}

// One combination of history file and pending file. The number in poeDevice tells which of the two
// was loaded.
struct PendingCase {
    const char* title;
    const char* file;     // null: none
    const char* pending;  // null: none
    int loadedPoeDevice;  // -1: nothing loaded
    bool pendingRemains;
};

TEST_F(PortHistoryTest, LoadTakesAPendingFileThatParses)
{
    // The two differ only in poeDevice, 1 for the older and 2 for the newer, so a single field
    // shows where the entry came from.
    const char* const older = "{\"PortDevices\": [{\"poeDevice\": 1}]}";
    const char* const newer = "{\"PortDevices\": [{\"poeDevice\": 2}]}";
    const std::vector<PendingCase> cases = {
        {"complete pending beside an older file", older, newer, 2, false},
        {"complete pending alone", nullptr, newer, 2, false},
        {"cut-off pending", older, "{\"PortDevices\": [{\"poeDev", 1, true},
        {"empty pending", older, "", 1, true},
        {"pending that is JSON but no history", older, "{}", 1, true},
    };
    for (const PendingCase& c : cases) {
        SCOPED_TRACE(c.title);
        std::remove(kFile);
        std::remove(kPending);
        if (c.file != nullptr) {
            WriteFile(kFile, c.file);
        }
        if (c.pending != nullptr) {
            WriteFile(kPending, c.pending);
        }
        log.Clear();
        IPAddrMgr fresh;
        fresh.deviceConfig.LoadPortHistory();
        ASSERT_EQ(fresh.deviceConfig.History().size(), 1u);
        EXPECT_EQ(fresh.deviceConfig.History()[0].poeDevice, c.loadedPoeDevice);
        // A pending file that was taken is gone after the load; one that was rejected stays on
        // disk.
        EXPECT_EQ(Exists(kPending), c.pendingRemains);
        // Neither outcome logs anything, not even a pending file that is cut off or empty, since a
        // history could be loaded all the same.
        EXPECT_TRUE(log.Entries().empty()) << log.Dump();
        // The next save replaces whatever pending file there was.
        fresh.deviceConfig.SavePortHistory();
        EXPECT_FALSE(Exists(kPending));
    }
}

TEST_F(PortHistoryTest, FailedSavesLeaveTheOldFile)
{
    cache().UpdatePortHistory({1, 1}, Entry(0, 0, 0x070100, kMacA, "192.0.2.10", 1));
    const std::string saved = ReadFile(kFile);

    // A directory under the pending name makes opening it for writing fail, whatever the
    // permissions of the user running the test.
    ASSERT_EQ(mkdir(kPending, 0755), 0);
    log.Clear();
    EXPECT_FALSE(cache().SavePortHistory());
    EXPECT_EQ(log.Count(LogFailure, "Error trying to open file PortHistory.json for write. "), 1u)
        << log.Dump();
    EXPECT_EQ(ReadFile(kFile), saved);
    // Frees the name again: the second half needs the pending file to be written in full so that
    // only the rename fails.
    ASSERT_EQ(rmdir(kPending), 0);

    // A file name taken by a directory that holds something: the rename cannot replace it.
    std::remove(kFile);
    ASSERT_EQ(mkdir(kFile, 0755), 0);
    WriteFile(std::string(kFile) + "/keep", "x");
    log.Clear();
    EXPECT_FALSE(cache().SavePortHistory());
    EXPECT_EQ(log.Count(LogFailure, "Error during write of PortHistory.json. "), 1u) << log.Dump();
    EXPECT_EQ(ReadFile(std::string(kFile) + "/keep"), "x");
    // The failed rename leaves the finished pending file in place, so the entry is still on disk
    // although the save reported failure.
    EXPECT_NE(ReadFile(kPending).find(kMacA), std::string::npos);
}

// The smallest item the array writer can take: one member, so the expected text shows just the
// order and nesting of the items.
class RecordingItem : public quillon::IJsonSerializable {
public:
    explicit RecordingItem(int value) : value_(value) {}
    std::string GetTypeName() const override { return "RecordingItem"; }
    void Serialize(quillon::JsonValue& object) const override { object["value"] = value_; }

private:
    int value_;
};

TEST(JsonArrayWriterTest, CommitSetsTheArrayOnceUnderItsKey)
{
    quillon::JsonValue root = quillon::JsonValue::object();
    {
        // Goes out of scope without a Commit. The text compared at the end has no "Dropped" key,
        // so destroying a writer must add nothing to the root.
        quillon::JsonArrayWriter dropped(root, "Dropped");
        dropped.Append(RecordingItem(1));
    }
    quillon::JsonArrayWriter writer(root, "Items");
    writer.Append(RecordingItem(1));
    writer.Append(RecordingItem(-2));
    EXPECT_FALSE(writer.Done());
    EXPECT_TRUE(writer.Commit());
    EXPECT_TRUE(writer.Done());
    // A second Commit is refused and leaves the root alone: "Items" still holds the two values
    // once, in the order they were appended.
    EXPECT_FALSE(writer.Commit());
    EXPECT_EQ(quillon::SerializeJsonPretty(root),
              "{\n    \"Items\": [\n        {\n            \"value\": 1\n        },\n"
              "        {\n            \"value\": -2\n        }\n    ]\n}");
}

TEST(JsonArrayWriterTest, NumbersAndEmptyValuesPrintAsBefore)
{
    quillon::JsonValue root = quillon::JsonValue::object();
    // A double with no fraction prints as a whole number, 7 and not 7.0, whereas 7.5 keeps its
    // fraction.
    root["int"] = 7.0;
    root["fraction"] = 7.5;
    root["object"] = quillon::JsonValue::object();
    root["flag"] = true;
    root["none"] = nullptr;
    EXPECT_EQ(quillon::SerializeJsonPretty(root),
              "{\n    \"int\": 7,\n    \"fraction\": 7.5,\n    \"object\": {},\n"
              "    \"flag\": true,\n    \"none\": null\n}");
}

}  // namespace
