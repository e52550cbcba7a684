/*
 * Opens the plug-in through a test host and compares the configuration documents it sends,
 * character by character. The fixture loads the plug-in before each test; the test then writes a
 * settings file if it needs one, scripts the host's answers and calls open. Two documents go out
 * in any case. Only when both are answered with 0 does the plug-in load the port history and send
 * saved settings as a third document.
 */
#include <deque>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "host/test_host.h"
#include "plugin/host_interface.h"
#include "support/temp_dir.h"
#include "util/password_cipher.h"

namespace {

// Expected first. The ID 1507328 is 0x170000, the same number the message header carries as its
// source.
const char* const kModuleDocument =
    "<?xml ?><Corvan Delta=\"0\"><Modules>"
    "<Module Name=\"QuillonPI\" ID=\"1507328\" Version=\"23.09.9.0\">"
    "<Library Name=\"dns_sd\" Filename=\"libdns_sd.so\" Version=\"765.50. 9\" />"
    "</Module></Modules></Corvan>";
// Expected second, with a RescanDelay of 20 even when the settings file says 45; the saved value
// appears only in the third document.
const char* const kDetectionDocument =
    "<?xml ?><Corvan Delta=\"0\"><Detection ID=\"1507328\" SupportsIncremental=\"1\" />"
    "<IPAddressing ID=\"1507328\" RescanDelay=\"20\" /></Corvan>";

// Runs the real plug-in in a fresh working directory, where it looks for QuillonPI.xml.
class Registration : public qtest::WorkingDirectoryTest {
protected:
    void SetUp() override
    {
        qtest::WorkingDirectoryTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so its failure is
        // checked here before the plug-in is opened.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(host_.Open()) << host_.Error();
        ASSERT_EQ(host_.CallLoad(), 0);
    }
    // The relative path puts the file into the test's working directory. It has to be written
    // before CallOpen, and an earlier file is replaced.
    static void WriteSettings(const std::string& text)
    {
        std::ofstream("QuillonPI.xml", std::ios::binary | std::ios::trunc) << text;
    }

    qtest::TestHost host_;
};

TEST_F(Registration, AcceptedModuleGetsItsSavedSettingsBack)
{
    // Written by an earlier run: indented, one password encrypted under the installation's
    // key, one from an installation that stored them in clear.
    quillon::PasswordCipher cipher;
    // The key file has to exist before the password is encrypted and the plug-in opened, since the
    // plug-in must decrypt with the same key. Created also confirms that the directory held no key
    // before.
    ASSERT_EQ(cipher.UseKeyFile(quillon::kPasswordKeyFileName, true),
              quillon::PasswordCipher::KeyResult::Created);
    std::string encrypted;
    ASSERT_TRUE(cipher.Encrypt("s3cret-A", encrypted));
    WriteSettings("<?xml ?>\n<Corvan Delta=\"0\">\n"
                  "    <IPAddressing ID=\"1507328\" RescanDelay=\"45\" CanAutoAdd=\"1\" "
                  "AutoAdd=\"1\">\n"
                  "        <Devices ID=\"458752\" NIC=\"192.0.2.1\">\n"
                  "            <Device MAC=\"00-40-8C-11-22-33\" IpFrom=\"169.254.1.10\" "
                  "password=\"" + encrypted + "\" DHCP=\"1\" />\n"
                  "            <Device MAC=\"00-40-8C-11-22-34\" IpFrom=\"169.254.1.11\" "
                  "password=\"clear-B\" DHCP=\"1\" />\n"
                  "        </Devices>\n    </IPAddressing>\n</Corvan>\n");
    host_.ScriptAnswers(HostCmdConfig, {0, 0});
    host_.CallOpen();

    // Compared with the file, the indentation is gone, the order of elements and attributes is
    // kept, the first password is decrypted and the clear one is passed on unchanged.
    const std::vector<std::string> expected = {
        kModuleDocument, kDetectionDocument,
        "<?xml ?><Corvan Delta=\"0\">"
        "<IPAddressing ID=\"1507328\" RescanDelay=\"45\" CanAutoAdd=\"1\" AutoAdd=\"1\">"
        "<Devices ID=\"458752\" NIC=\"192.0.2.1\">"
        "<Device MAC=\"00-40-8C-11-22-33\" IpFrom=\"169.254.1.10\" password=\"s3cret-A\" "
        "DHCP=\"1\" />"
        "<Device MAC=\"00-40-8C-11-22-34\" IpFrom=\"169.254.1.11\" password=\"clear-B\" "
        "DHCP=\"1\" />"
        "</Devices></IPAddressing></Corvan>"};
    EXPECT_EQ(host_.Documents(HostCmdConfig), expected);
    for (const qtest::RecordedMessage& m : host_.Messages()) {
        // The host also records messages of other commands, such as log text, to which these
        // header values need not apply.
        if (m.command == HostCmdConfig) {
            EXPECT_EQ(m.size, kHostMessageSize);
            EXPECT_EQ(m.version, 1u);
            EXPECT_EQ(m.source, 0x170000u);
            EXPECT_EQ(m.type, HostTypeXml);
            // The length covers the text alone, without a terminating zero.
            EXPECT_EQ(m.payloadLength, m.text.size());
        }
    }
    // The port history is loaded first; a fresh directory has none yet.
    EXPECT_EQ(host_.LogLines(50),
              (std::vector<std::string>{"No PortHistory.json , creating default."}));
}

TEST_F(Registration, WithoutSettingsOnlyTheTwoDocumentsAreSent)
{
    // One answer for each of the two documents, in the order they are sent.
    host_.ScriptAnswers(HostCmdConfig, {0, 0});
    host_.CallOpen();
    EXPECT_EQ(host_.Documents(HostCmdConfig),
              (std::vector<std::string>{kModuleDocument, kDetectionDocument}));
    // The port history is loaded first, and made when there is none.
    EXPECT_EQ(access("PortHistory.json", F_OK), 0);
}

TEST_F(Registration, ARefusedDocumentLeavesTheSettingsUnloaded)
{
    WriteSettings(
        "<?xml ?><Corvan Delta=\"0\"><IPAddressing ID=\"1507328\" RescanDelay=\"45\" /></Corvan>");
    // The first refused, the second refused, and both refused. Any value other than 0 counts as a
    // refusal, negative ones included.
    const std::deque<int> refusals[] = {{1, 0}, {0, 1}, {-1, 3}};
    for (const std::deque<int>& answers : refusals) {
        SCOPED_TRACE(answers[0]);
        // The same loaded plug-in is opened three times, so the documents of the previous round
        // have to go or the comparison would see four instead of two.
        host_.ClearMessages();
        host_.ScriptAnswers(HostCmdConfig, answers);
        host_.CallOpen();
        // The second document goes out whatever the host said to the first.
        EXPECT_EQ(host_.Documents(HostCmdConfig),
                  (std::vector<std::string>{kModuleDocument, kDetectionDocument}));
    }
    // Checked after all three rounds: loading the history would have created the file, so its
    // absence shows that a refusal stops that step too.
    EXPECT_NE(access("PortHistory.json", F_OK), 0);
}

}  // namespace
