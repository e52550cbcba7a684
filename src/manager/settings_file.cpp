// The settings document: sent to the host, and kept in QuillonPI.xml with every camera
// password encrypted under the installation's key.
#include <string>

#include <tinyxml.h>

#include "manager/ip_addr_mgr.h"
#include "plugin/host_messages.h"
#include "plugin/module_identity.h"
#include "util/password_cipher.h"
#include "util/xml_file_store.h"

namespace {

constexpr const char* kPasswordAttribute = "password";

// The key lives beside the settings file, so an installation moves or backs up the two
// together, and a copy of the settings file alone reveals no password.
std::string KeyFileName()
{
    const std::string settings = kConfigFileName;
    const std::size_t slash = settings.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : settings.substr(0, slash + 1);
    return directory + quillon::kPasswordKeyFileName;
}

// The element that follows e in document order without leaving top, or null.
TiXmlElement* NextElementBelow(TiXmlElement* e, const TiXmlElement* top)
{
    if (TiXmlElement* child = e->FirstChildElement()) {
        return child;
    }
    for (TiXmlNode* n = e; n != nullptr && n != top; n = n->Parent()) {
        if (TiXmlElement* sibling = n->NextSiblingElement()) {
            return sibling;
        }
    }
    return nullptr;
}

// Calls visit for every element under an "IPAddressing" element of the root that carries a
// password. Iterative, so no document can make it recurse deeply.
template <typename Visit>
void ForEachPasswordHolder(TiXmlDocument& document, Visit visit)
{
    TiXmlElement* root = document.RootElement();
    if (root == nullptr) {
        return;
    }
    for (TiXmlElement* section = root->FirstChildElement("IPAddressing"); section != nullptr;
         section = section->NextSiblingElement("IPAddressing")) {
        for (TiXmlElement* e = section->FirstChildElement(); e != nullptr;
             e = NextElementBelow(e, section)) {
            if (e->Attribute(kPasswordAttribute) != nullptr) {
                visit(*e);
            }
        }
    }
}

// The whole value of a password holder's password. Its C string would end at a NUL that
// "&#0;" left inside it, and a password stored or decrypted only that far would reach the
// host shortened, with nothing to say so.
const std::string& Password(const TiXmlElement& e)
{
    return *e.Attribute(std::string(kPasswordAttribute));
}

bool HasEncryptedPassword(TiXmlDocument& document)
{
    bool found = false;
    ForEachPasswordHolder(document, [&](TiXmlElement& e) {
        found = found || quillon::IsEncryptedPassword(Password(e));
    });
    return found;
}

// Values without the marker are clear passwords of a file written before encryption; they
// stay as they are.
void DecryptPasswords(TiXmlDocument& document)
{
    if (!HasEncryptedPassword(document)) {
        return;
    }
    quillon::PasswordCipher cipher;
    cipher.UseKeyFile(KeyFileName(), false);
    ForEachPasswordHolder(document, [&](TiXmlElement& e) {
        const std::string stored = Password(e);
        if (!quillon::IsEncryptedPassword(stored)) {
            return;
        }
        std::string clear;
        if (!cipher.Decrypt(stored, clear)) {
            const char* mac = e.Attribute("MAC");
            LogLine(LogUnexpected,
                    "%s: Saved camera password cannot be decrypted, using an empty one",
                    mac != nullptr ? mac : "(no MAC)");
        }
        e.SetAttribute(kPasswordAttribute, clear);
    });
}

bool EncryptPasswords(TiXmlDocument& document, const quillon::PasswordCipher& cipher)
{
    bool ok = true;
    ForEachPasswordHolder(document, [&](TiXmlElement& e) {
        std::string stored;
        if (ok && cipher.Encrypt(Password(e), stored)) {
            e.SetAttribute(kPasswordAttribute, stored);
        } else {
            ok = false;
        }
    });
    return ok;
}

void BuildSettingsDocument(IPAddrMgr& manager, TiXmlDocument& document)
{
    document.LinkEndChild(new TiXmlDeclaration("", "", ""));
    auto* root = new TiXmlElement("Corvan");
    root->SetAttribute("Delta", 0);
    document.LinkEndChild(root);
    auto* addressing = new TiXmlElement("IPAddressing");
    addressing->SetAttribute("ID", static_cast<int>(kModuleId));
    addressing->SetAttribute("RescanDelay", std::to_string(manager.rescanDelay));
    addressing->SetAttribute("CanAutoAdd", 1);
    addressing->SetAttribute("AutoAdd", manager.autoAdd != 0 ? 1 : 0);
    root->LinkEndChild(addressing);
    for (auto& entry : manager.portsByMac) {
        entry.second->WriteIpChangeRequests(*addressing);
    }
}

// Never a clear password in the file: without a key, or when the cipher fails, the previous
// file stays. The passwords of document are replaced by their stored form.
void SaveWithPasswordsEncrypted(TiXmlDocument& document)
{
    quillon::PasswordCipher cipher;
    const std::string keyFile = KeyFileName();
    cipher.UseKeyFile(keyFile, true);
    if (!cipher.HasKey()) {
        LogLine(LogFailure, "Manager: password key %s cannot be used, settings not saved to %s",
                keyFile.c_str(), kConfigFileName);
        return;
    }
    if (!EncryptPasswords(document, cipher)) {
        LogLine(LogFailure, "Manager: password encryption failed, settings not saved to %s",
                kConfigFileName);
        return;
    }
    quillon::SaveFileSafely(document, kConfigFileName);
}

}  // namespace

void IPAddrMgr::LoadSavedConfig()
{
    deviceConfig.LoadPortHistory();
    TiXmlDocument document;
    if (!quillon::LoadFileSafely(document, kConfigFileName)) {
        return;  // no settings saved yet, or none that parse: nothing to tell the host
    }
    DecryptPasswords(document);
    // A file edited by hand or written elsewhere may hold what XML 1.0 cannot carry; the send
    // leaves that out, and a camera whose password it cannot carry with it.
    SendXmlToHost(HostCmdConfig, document);
}

void IPAddrMgr::SaveConfig()
{
    TiXmlDocument document;
    BuildSettingsDocument(*this, document);
    // The host is the peer that stores the passwords: it gets them in clear.
    SendXmlToHost(HostCmdConfig, document);
    SaveWithPasswordsEncrypted(document);
}
