// QuillonPI.xml as the manager loads it at start, its passwords encrypted under the key file
// beside it. Beyond not crashing: at most one document goes to the host, well-formed and
// within the depth rule; no password reaches the host in its stored form; and a file that
// passes the depth rule builds a tree within it.
#include <string>

#include <tinyxml.h>

#include "manager/ip_addr_mgr.h"
#include "plugin/host_interface.h"
#include "support/fuzz_support.h"
#include "util/password_cipher.h"
#include "util/xml_file_store.h"
#include "util/xml_parse.h"

namespace {

const char* const kSettings = "QuillonPI.xml";

// The seeds' passwords are encrypted under these bytes.
void WriteFixedKey()
{
    uint8_t key[quillon::PasswordCipher::kKeyBytes];
    for (std::size_t i = 0; i < sizeof key; ++i) {
        key[i] = static_cast<uint8_t>(0xa0 + i);
    }
    qfuzz::WriteFileBytes(quillon::kPasswordKeyFileName, key, sizeof key);
}

void Prepare()
{
    static bool prepared = false;
    if (prepared) {
        return;
    }
    prepared = true;
    qfuzz::EnterScratchDirectory();
    WriteFixedKey();
    const std::string history = "{\"PortDevices\": []}";
    qfuzz::WriteFileBytes("PortHistory.json", reinterpret_cast<const uint8_t*>(history.data()),
                          history.size());
}

// The plug-in stores passwords encrypted where it writes them, below the root's
// "IPAddressing" elements; there every one must reach the host decrypted (or emptied). A
// marked text elsewhere in a file is not one of its passwords and goes as it stands.
void CheckNoStoredPassword(const std::string& text)
{
    TiXmlDocument document;
    if (!quillon::ParseXml(document, text) || document.RootElement() == nullptr) {
        return;
    }
    for (TiXmlElement* section = document.RootElement()->FirstChildElement("IPAddressing");
         section != nullptr; section = section->NextSiblingElement("IPAddressing")) {
        for (TiXmlNode* node = section->FirstChild(); node != nullptr;) {
            if (const TiXmlElement* element = node->ToElement()) {
                const char* password = element->Attribute("password");
                FUZZ_CHECK(password == nullptr || !quillon::IsEncryptedPassword(password),
                           std::string("a stored password went to the host:\n") + text);
            }
            if (node->FirstChild() != nullptr) {
                node = node->FirstChild();
                continue;
            }
            while (node != section && node->NextSibling() == nullptr) {
                node = node->Parent();
            }
            node = node != section ? node->NextSibling() : nullptr;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    Prepare();
    qfuzz::RemoveFile(std::string(kSettings) + ".pending");
    qfuzz::WriteFileBytes(kSettings, data, size);

    qfuzz::RecordingHost& host = qfuzz::RecordingHost::Begin();
    {
        IPAddrMgr manager;
        manager.LoadSavedConfig();
    }
    FUZZ_CHECK(host.documents.size() <= 1,
               std::to_string(host.documents.size()) + " documents sent for one file");
    qfuzz::CheckSentDocuments(host);
    for (const qfuzz::SentDocument& document : host.documents) {
        FUZZ_CHECK(document.command == HostCmdConfig, "sent with command " +
                                                          std::to_string(document.command));
        CheckNoStoredPassword(document.text);
    }

    TiXmlDocument loaded;
    if (quillon::LoadFileSafely(loaded, kSettings)) {
        const int depth = qfuzz::TreeDepth(loaded);
        FUZZ_CHECK(depth <= quillon::kMaxXmlDepth,
                   "a file that passed the depth rule built a tree " + std::to_string(depth) +
                       " deep");
    }
    return 0;
}
