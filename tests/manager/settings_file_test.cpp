#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "manager/ip_addr_mgr.h"
#include "plugin/host_messages.h"
#include "portevents/port_controller.h"
#include "support/temp_dir.h"
#include "support/xml_byte_cases.h"
#include "support/xml_check.h"
#include "util/password_cipher.h"
#include "util/xml_parse.h"

namespace fs = std::filesystem;

namespace {

struct Sent {
    uint32_t command;
    uint32_t type;
    int level;
    std::string text;
};

std::mutex g_sentMutex;
std::vector<Sent> g_sent;

int RecordingHost(HostMessage* message, int)
{
    if (message->command == HostCmdLog && message->type == HostTypeLogLevelQuery) {
        return 0;
    }
    Sent sent{message->command, message->type, static_cast<int>(message->level), ""};
    if (message->payload != nullptr && message->command != HostCmdReleaseBuffer) {
        sent.text.assign(static_cast<const char*>(message->payload), message->payloadLength);
        sent.text = sent.text.c_str();  // a log line ends at its terminating zero
    }
    std::lock_guard<std::mutex> lock(g_sentMutex);
    g_sent.push_back(sent);
    return 0;
}

// A controller whose pending requests are given as the "Devices" text it appends.
class RequestsOnly : public ktCamDetect::PortController {
public:
    explicit RequestsOnly(std::string devices) : devices_(std::move(devices)) {}
    int FillFdSets(fd_set*, fd_set*, fd_set*) override { return -1; }
    void Process(fd_set*, fd_set*, fd_set*) override {}
    bool IsAddressingInProgress() const override { return false; }
    void WriteIpChangeRequests(TiXmlElement& ipAddressing) override
    {
        TiXmlDocument fragment;
        ASSERT_TRUE(quillon::ParseXml(fragment, devices_)) << devices_;
        for (const TiXmlElement* e = fragment.FirstChildElement(); e != nullptr;
             e = e->NextSiblingElement()) {
            ipAddressing.InsertEndChild(*e);
        }
    }

private:
    std::string devices_;
};

std::string Devices(const std::string& mac, const std::string& password)
{
    return "<Devices ID=\"458752\" NIC=\"192.0.2.1\" Netmask=\"255.255.255.0\" "
           "Gateway=\"192.0.2.254\" DNS1=\"\"><Device MAC=\"" + mac +
           "\" IpFrom=\"169.254.1.10\" username=\"root\" password=\"" + password +
           "\" DHCP=\"0\" IpTo=\"192.0.2.10\" /></Devices>";
}

// One request whose password is any bytes, NULs included, which a TinyXML copy of a parsed
// request would cut at the first.
class RequestWithPassword : public RequestsOnly {
public:
    RequestWithPassword(const std::string& mac, std::string password)
        : RequestsOnly(Devices(mac, "")), password_(std::move(password))
    {
    }
    void WriteIpChangeRequests(TiXmlElement& ipAddressing) override
    {
        RequestsOnly::WriteIpChangeRequests(ipAddressing);
        ipAddressing.LastChild()->FirstChildElement("Device")->SetAttribute("password", password_);
    }

private:
    std::string password_;
};

const char* const kMacA = "00-40-8C-11-22-33";
const char* const kMacB = "AC-CC-8E-44-55-66";
const char* const kMacC = "00-0F-7C-77-88-99";

// A settings file as an older installation or a hand edit leaves it: clear passwords, and the
// given text in an address, in a password and in an element's text.
std::string SettingsWith(const std::string& address, const std::string& password,
                         const std::string& note)
{
    return "<?xml ?>\n<Corvan Delta=\"0\"><IPAddressing ID=\"1507328\" RescanDelay=\"30\" "
           "CanAutoAdd=\"1\" AutoAdd=\"1\"><Devices ID=\"458752\" NIC=\"192.0.2.1\">"
           "<Device MAC=\"00-40-8C-11-22-33\" IpFrom=\"" + address +
           "\" username=\"root\" password=\"pw\" />"
           "<Device MAC=\"AC-CC-8E-44-55-66\" IpFrom=\"169.254.1.11\" username=\"root\" "
           "password=\"" + password + "\" />"
           "</Devices><Note>" + note + "</Note></IPAddressing></Corvan>\n";
}

// The settings file is named relative to the working directory, as the host runs it.
class SettingsFile : public qtest::WorkingDirectoryTest {
protected:
    void SetUp() override
    {
        qtest::WorkingDirectoryTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        previousCallback_ = StoredHostCallback();
        StoreHostCallback(&RecordingHost);
        Clear();
        manager_ = std::make_unique<IPAddrMgr>();
    }
    void TearDown() override
    {
        manager_.reset();
        StoreHostCallback(previousCallback_);
        qtest::WorkingDirectoryTest::TearDown();
    }

    static void Clear()
    {
        std::lock_guard<std::mutex> lock(g_sentMutex);
        g_sent.clear();
    }
    static std::vector<std::string> Configs()
    {
        std::vector<std::string> documents;
        std::lock_guard<std::mutex> lock(g_sentMutex);
        for (const Sent& s : g_sent) {
            if (s.command == HostCmdConfig && s.type == HostTypeXml) {
                documents.push_back(s.text);
            }
        }
        return documents;
    }
    static std::vector<std::string> LogLines(int level)
    {
        std::vector<std::string> lines;
        std::lock_guard<std::mutex> lock(g_sentMutex);
        for (const Sent& s : g_sent) {
            if (s.command == HostCmdLog && s.level == level) {
                lines.push_back(s.text);
            }
        }
        return lines;
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static void Write(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    static unsigned Mode(const std::string& path)
    {
        struct stat status;
        return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }
    // The "password" values of the file's "Device" elements, in document order.
    static std::vector<std::string> StoredPasswords()
    {
        TiXmlDocument document;
        EXPECT_TRUE(quillon::LoadXmlFile(document, "QuillonPI.xml"));
        std::vector<std::string> values;
        TiXmlHandle root(document.RootElement());
        TiXmlElement* first =
            root.FirstChild("IPAddressing").FirstChildElement("Devices").ToElement();
        for (TiXmlElement* devices = first; devices != nullptr;
             devices = devices->NextSiblingElement("Devices")) {
            for (TiXmlElement* d = devices->FirstChildElement("Device"); d != nullptr;
                 d = d->NextSiblingElement("Device")) {
                const char* password = d->Attribute("password");
                values.push_back(password != nullptr ? password : "(none)");
            }
        }
        return values;
    }
    void AddController(const std::string& adapterMac, const std::string& devices)
    {
        manager_->portsByMac[adapterMac] = std::make_shared<RequestsOnly>(devices);
    }

    HostCallback previousCallback_ = nullptr;
    std::unique_ptr<IPAddrMgr> manager_;
};

TEST_F(SettingsFile, WithoutRequestsTheDocumentIsOneEmptyIPAddressing)
{
    const struct {
        uint32_t rescanDelay;
        uint8_t autoAdd;
        const char* expected;
    } cases[] = {
        {20, 0,
         "<?xml ?><Corvan Delta=\"0\"><IPAddressing ID=\"1507328\" RescanDelay=\"20\" "
         "CanAutoAdd=\"1\" AutoAdd=\"0\" /></Corvan>"},
        {45, 7,
         "<?xml ?><Corvan Delta=\"0\"><IPAddressing ID=\"1507328\" RescanDelay=\"45\" "
         "CanAutoAdd=\"1\" AutoAdd=\"1\" /></Corvan>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rescanDelay);
        Clear();
        manager_->rescanDelay = c.rescanDelay;
        manager_->autoAdd = c.autoAdd;
        manager_->SaveConfig();
        EXPECT_EQ(Configs(), std::vector<std::string>{c.expected});

        // What the file holds comes back to the host unchanged.
        Clear();
        manager_->LoadSavedConfig();
        EXPECT_EQ(Configs(), std::vector<std::string>{c.expected});
    }
    EXPECT_EQ(Mode("QuillonPI.xml"), 0600u);
    EXPECT_EQ(Mode(quillon::kPasswordKeyFileName), 0600u);
    EXPECT_FALSE(fs::exists("QuillonPI.xml.pending"));
    EXPECT_TRUE(LogLines(75).empty());
}

TEST_F(SettingsFile, PasswordsGoToTheHostInClearAndToTheFileEncrypted)
{
    // portsByMac order: B's adapter sorts first.
    AddController("00-00-00-00-00-02", Devices(kMacB, "s3cret-B &lt;&amp;&quot;&gt;"));
    AddController("00-00-00-00-00-09", Devices(kMacA, "s3cret-A"));
    manager_->SaveConfig();

    const std::vector<std::string> sent = Configs();
    ASSERT_EQ(sent.size(), 1u);
    const std::string expected =
        "<?xml ?><Corvan Delta=\"0\"><IPAddressing ID=\"1507328\" RescanDelay=\"20\" "
        "CanAutoAdd=\"1\" AutoAdd=\"0\">"
        "<Devices ID=\"458752\" NIC=\"192.0.2.1\" Netmask=\"255.255.255.0\" "
        "Gateway=\"192.0.2.254\" DNS1=\"\">"
        "<Device MAC=\"AC-CC-8E-44-55-66\" IpFrom=\"169.254.1.10\" username=\"root\" "
        // TinyXML quotes a value that holds a double quote with single quotes.
        "password='s3cret-B &lt;&amp;&quot;&gt;' DHCP=\"0\" IpTo=\"192.0.2.10\" /></Devices>"
        "<Devices ID=\"458752\" NIC=\"192.0.2.1\" Netmask=\"255.255.255.0\" "
        "Gateway=\"192.0.2.254\" DNS1=\"\">"
        "<Device MAC=\"00-40-8C-11-22-33\" IpFrom=\"169.254.1.10\" username=\"root\" "
        "password=\"s3cret-A\" DHCP=\"0\" IpTo=\"192.0.2.10\" /></Devices>"
        "</IPAddressing></Corvan>";
    EXPECT_EQ(sent[0], expected);

    const std::string file = Read("QuillonPI.xml");
    EXPECT_EQ(file.find("s3cret"), std::string::npos) << file;
    const std::vector<std::string> stored = StoredPasswords();
    ASSERT_EQ(stored.size(), 2u);
    for (const std::string& value : stored) {
        EXPECT_TRUE(quillon::IsEncryptedPassword(value)) << value;
    }
    EXPECT_EQ(Mode("QuillonPI.xml"), 0600u);

    Clear();
    manager_->LoadSavedConfig();
    EXPECT_EQ(Configs(), std::vector<std::string>{expected});
    EXPECT_TRUE(LogLines(50).empty());
}

TEST_F(SettingsFile, AFileWithClearPasswordsLoadsAndIsEncryptedAtTheNextSave)
{
    Write("QuillonPI.xml",
          "<?xml ?>\n<Corvan Delta=\"0\">\n    <IPAddressing ID=\"1507328\" RescanDelay=\"30\" "
          "CanAutoAdd=\"1\" AutoAdd=\"1\">\n        " + Devices(kMacA, "old-clear-pw") +
          "\n    </IPAddressing>\n</Corvan>\n");
    manager_->LoadSavedConfig();
    const std::vector<std::string> sent = Configs();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("password=\"old-clear-pw\""), std::string::npos) << sent[0];
    EXPECT_TRUE(LogLines(50).empty());

    // The host hands the request back; the controller files it and the settings are saved.
    AddController("00-00-00-00-00-01", Devices(kMacA, "old-clear-pw"));
    manager_->SaveConfig();
    EXPECT_EQ(Read("QuillonPI.xml").find("old-clear-pw"), std::string::npos);
    const std::vector<std::string> stored = StoredPasswords();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(quillon::IsEncryptedPassword(stored[0]));
}

TEST_F(SettingsFile, AValueThatDoesNotDecryptBecomesAnEmptyPassword)
{
    const struct {
        const char* title;
        void (*spoil)();
    } cases[] = {
        {"another key", [] { Write(quillon::kPasswordKeyFileName, std::string(32, '\x5a')); }},
        {"no key file", [] { fs::remove(quillon::kPasswordKeyFileName); }},
        {"changed file", [] {
             std::string file = Read("QuillonPI.xml");
             const std::size_t at = file.find(quillon::kEncryptedPasswordMarker) +
                                    std::strlen(quillon::kEncryptedPasswordMarker) + 20;
             file[at] = file[at] == 'A' ? 'B' : 'A';
             Write("QuillonPI.xml", file);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        fs::remove("QuillonPI.xml");
        fs::remove(quillon::kPasswordKeyFileName);
        manager_->portsByMac.clear();
        AddController("00-00-00-00-00-01", Devices(kMacA, "s3cret-A"));
        AddController("00-00-00-00-00-02", Devices(kMacB, ""));
        manager_->SaveConfig();
        const std::vector<std::string> stored = StoredPasswords();
        ASSERT_EQ(stored.size(), 2u);
        c.spoil();

        Clear();
        manager_->LoadSavedConfig();
        const std::vector<std::string> sent = Configs();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].find("s3cret-A"), std::string::npos);
        EXPECT_NE(sent[0].find("MAC=\"00-40-8C-11-22-33\" IpFrom=\"169.254.1.10\" "
                               "username=\"root\" password=\"\""),
                  std::string::npos)
            << sent[0];
        const std::vector<std::string> lines = LogLines(50);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], std::string(kMacA) +
                                ": Saved camera password cannot be decrypted, using an empty one");
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find(quillon::kEncryptedPasswordMarker), std::string::npos) << line;
            EXPECT_EQ(line.find(stored[0].substr(20, 16)), std::string::npos) << line;
        }
    }
}

TEST_F(SettingsFile, WithoutAUsableKeyTheOldFileStays)
{
    const std::string old =
        "<?xml ?><Corvan Delta=\"0\"><IPAddressing ID=\"1507328\" RescanDelay=\"20\" /></Corvan>";
    Write("QuillonPI.xml", old);
    Write(quillon::kPasswordKeyFileName, "short");
    AddController("00-00-00-00-00-01", Devices(kMacA, "s3cret-A"));
    manager_->SaveConfig();

    ASSERT_EQ(Configs().size(), 1u);
    EXPECT_NE(Configs()[0].find("password=\"s3cret-A\""), std::string::npos);
    EXPECT_EQ(Read("QuillonPI.xml"), old);
    EXPECT_EQ(Read(quillon::kPasswordKeyFileName), "short");
    const std::string line =
        "Manager: password key QuillonPI.key cannot be used, settings not saved to QuillonPI.xml";
    EXPECT_EQ(LogLines(75), std::vector<std::string>{line});
}

TEST_F(SettingsFile, NoFileOrAnUnparsableOneSendsNothing)
{
    manager_->LoadSavedConfig();
    Write("QuillonPI.xml", "<Corvan Delta=\"0\"><IPAddressing");
    manager_->LoadSavedConfig();
    EXPECT_TRUE(Configs().empty());
    EXPECT_TRUE(LogLines(50).empty());
}

TEST_F(SettingsFile, WhatXmlCannotCarryIsDroppedAndAPasswordRefused)
{
    for (const qtest::XmlByteCase& c : qtest::XmlByteCases()) {
        SCOPED_TRACE(c.title);
        const std::string bytes = "a" + c.bytes + "b";
        const std::string carried = "a" + c.carried + "b";
        Write("QuillonPI.xml", SettingsWith(bytes, bytes, bytes));
        Clear();
        manager_->LoadSavedConfig();
        const std::vector<std::string> sent = Configs();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(qtest::IsWellFormedXml(sent[0])) << sent[0];

        const bool kept = c.bytes == c.carried;
        // TinyXML reads a vertical tab in text as a blank, as it reads every space character.
        const bool blank = c.bytes == "\x0B";
        const std::string note = blank ? "a b" : carried;
        const std::string second =
            kept ? "<Device MAC=\"AC-CC-8E-44-55-66\" IpFrom=\"169.254.1.11\" "
                   "username=\"root\" password=\"" + bytes + "\" />"
                 : "";
        EXPECT_EQ(sent[0],
                  "<?xml ?><Corvan Delta=\"0\"><IPAddressing ID=\"1507328\" RescanDelay=\"30\" "
                  "CanAutoAdd=\"1\" AutoAdd=\"1\"><Devices ID=\"458752\" NIC=\"192.0.2.1\">"
                  "<Device MAC=\"00-40-8C-11-22-33\" IpFrom=\"" + carried +
                  "\" username=\"root\" password=\"pw\" />" + second +
                  "</Devices><Note>" + note + "</Note></IPAddressing></Corvan>");
        const std::vector<std::string> progress = LogLines(LogProgress);
        const std::vector<std::string> unexpected = LogLines(LogUnexpected);
        if (kept) {
            EXPECT_TRUE(progress.empty());
            EXPECT_TRUE(unexpected.empty());
            continue;
        }
        std::vector<std::string> dropped = {
            "Device: invalid character in xml attribute IpFrom removed. \"" + carried + "\"."};
        if (!blank) {
            dropped.push_back("Note: invalid character in xml text removed. \"" + carried + "\".");
        }
        EXPECT_EQ(progress, dropped);
        EXPECT_EQ(unexpected, std::vector<std::string>{
                                  "Camera AC-CC-8E-44-55-66: its password cannot be carried in "
                                  "XML 1.0, element Device is not sent"});
    }
}

// Encrypted, a password is any bytes at all; what cannot go to the host stays in the file.
TEST_F(SettingsFile, AnEncryptedPasswordXmlCannotCarryIsRefusedEveryTime)
{
    // "&#1;" is how the host's document hands over a control character. A NUL inside the
    // value is stored whole and never sent cut short at it.
    AddController("00-00-00-00-00-01", Devices(kMacA, "pw&#1;"));
    AddController("00-00-00-00-00-02", Devices(kMacB, "caf\xC3\xA9"));
    manager_->portsByMac["00-00-00-00-00-03"] =
        std::make_shared<RequestWithPassword>(kMacC, std::string("ab\0cd", 5));
    const std::string emptyDevices =
        "<Devices ID=\"458752\" NIC=\"192.0.2.1\" Netmask=\"255.255.255.0\" "
        "Gateway=\"192.0.2.254\" DNS1=\"\" />";
    const std::string expected =
        "<?xml ?><Corvan Delta=\"0\"><IPAddressing ID=\"1507328\" RescanDelay=\"20\" "
        "CanAutoAdd=\"1\" AutoAdd=\"0\">" + emptyDevices +
        "<Devices ID=\"458752\" NIC=\"192.0.2.1\" Netmask=\"255.255.255.0\" "
        "Gateway=\"192.0.2.254\" DNS1=\"\">"
        "<Device MAC=\"AC-CC-8E-44-55-66\" IpFrom=\"169.254.1.10\" username=\"root\" "
        "password=\"caf\xC3\xA9\" DHCP=\"0\" IpTo=\"192.0.2.10\" /></Devices>" + emptyDevices +
        "</IPAddressing></Corvan>";
    const std::vector<std::string> refused = {
        "Camera 00-40-8C-11-22-33: its password cannot be carried in XML 1.0, element Device is "
        "not sent",
        "Camera 00-0F-7C-77-88-99: its password cannot be carried in XML 1.0, element Device is "
        "not sent"};

    manager_->SaveConfig();
    EXPECT_EQ(Configs(), std::vector<std::string>{expected});
    EXPECT_EQ(LogLines(LogUnexpected), refused);
    const std::vector<std::string> stored = StoredPasswords();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_TRUE(quillon::IsEncryptedPassword(stored[0]));
    EXPECT_TRUE(quillon::IsEncryptedPassword(stored[2]));

    Clear();
    manager_->LoadSavedConfig();
    EXPECT_EQ(Configs(), std::vector<std::string>{expected});
    EXPECT_EQ(LogLines(LogUnexpected), refused);
}

// A login in the file that TinyXML reads with a NUL inside ("&#0;", or "&#256;" and above in
// a file without a UTF-8 declaration) is refused whole, never sent as the part before it.
TEST_F(SettingsFile, ACredentialHoldingANulIsRefusedNotShortened)
{
    const struct {
        const char* title;
        const char* declaration;
        const char* credentials;  // of the second camera
        const char* line;
    } cases[] = {
        {"password ab&#0;cd", "<?xml ?>", "username=\"root\" password=\"ab&#0;cd\"",
         "Camera AC-CC-8E-44-55-66: its password cannot be carried in XML 1.0, element Device is "
         "not sent"},
        {"username u&#0;x", "<?xml ?>", "username=\"u&#0;x\" password=\"pw\"",
         "Camera AC-CC-8E-44-55-66: its username cannot be carried in XML 1.0, element Device is "
         "not sent"},
        {"password ab&#256;cd without a declaration", "",
         "username=\"root\" password=\"ab&#256;cd\"",
         "Camera AC-CC-8E-44-55-66: its password cannot be carried in XML 1.0, element Device is "
         "not sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string devices =
            "<Devices ID=\"458752\" NIC=\"192.0.2.1\">"
            "<Device MAC=\"00-40-8C-11-22-33\" IpFrom=\"169.254.1.10\" username=\"root\" "
            "password=\"pw\" />";
        Write("QuillonPI.xml", std::string(c.declaration) +
                                   "<Corvan Delta=\"0\"><IPAddressing ID=\"1507328\" "
                                   "RescanDelay=\"30\">" + devices +
                                   "<Device MAC=\"AC-CC-8E-44-55-66\" IpFrom=\"169.254.1.11\" " +
                                   c.credentials + " /></Devices></IPAddressing></Corvan>");
        Clear();
        manager_->LoadSavedConfig();
        EXPECT_EQ(Configs(), std::vector<std::string>{
                                 "<?xml ?><Corvan Delta=\"0\"><IPAddressing ID=\"1507328\" "
                                 "RescanDelay=\"30\">" + devices + "</Devices></IPAddressing>"
                                 "</Corvan>"});
        EXPECT_EQ(LogLines(LogUnexpected), std::vector<std::string>{c.line});
    }
}

// The host receives the empty declaration first whatever the file begins with; the file
// itself stays as it is.
TEST_F(SettingsFile, TheLoadedFileGoesOutBeginningWithTheEmptyDeclaration)
{
    const std::string root =
        "<Corvan Delta=\"0\"><IPAddressing ID=\"1507328\" RescanDelay=\"30\" /></Corvan>";
    const struct {
        const char* title;
        std::string file;
        std::string sent;
    } cases[] = {
        {"no declaration", root + "\n", "<?xml ?>" + root},
        {"a comment first", "<!-- kept by hand -->\n" + root + "\n",
         "<?xml ?><!-- kept by hand -->" + root},
        {"a comment before the declaration",
         "<!-- kept by hand -->\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + root + "\n",
         "<?xml ?><!-- kept by hand -->" + root},
        {"the empty declaration", "<?xml ?>\n" + root + "\n", "<?xml ?>" + root},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Write("QuillonPI.xml", c.file);
        Clear();
        manager_->LoadSavedConfig();
        EXPECT_EQ(Configs(), std::vector<std::string>{c.sent});
        EXPECT_TRUE(LogLines(LogProgress).empty());
        EXPECT_EQ(Read("QuillonPI.xml"), c.file);
    }
}

}  // namespace
