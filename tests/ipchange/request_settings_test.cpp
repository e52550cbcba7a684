// Pending requests in the settings: the host gets each camera's password, QuillonPI.xml only
// its encrypted form, and loading the file gives the host the same requests back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <tinyxml.h>

#include "ipchange/ip_change_request.h"
#include "manager/ip_addr_mgr.h"
#include "plugin/host_interface.h"
#include "plugin/host_messages.h"
#include "plugin/module_identity.h"
#include "portevents/port_events.h"
#include "support/temp_dir.h"
#include "util/password_cipher.h"
#include "util/xml_parse.h"

namespace {

const char kPassword[] = "Known-Cam-Pw-42";

// Every host message of command 256 (the settings), as the host received it.
std::vector<std::string> g_settings;

int KeepSettings(HostMessage* message, int)
{
    if (message != nullptr && message->command == HostCmdConfig && message->payload != nullptr) {
        g_settings.emplace_back(static_cast<const char*>(message->payload),
                                message->payloadLength);
    }
    return 0;
}

class RequestSettings : public qtest::WorkingDirectoryTest {};

TEST_F(RequestSettings, PasswordInClearOnlyForTheHost)
{
    IPAddrMgr manager;
    auto port = std::make_shared<ktCamDetect::PortEvents>(
        &manager, "02-00-00-00-00-07",
        [](ktCamDetect::PortEvents&) { return ktCamDetect::PortEvents::DetectorList(); });
    manager.portsByMac[port->adapterMac] = port;
    ktCamDetect::IpChangeParams params;
    params.nic = "192.0.2.1";
    params.ipFrom = "203.0.113.9";
    params.mac = "00-00-5E-00-53-31";
    params.ipTo = "192.0.2.50";
    params.netmask = "255.255.255.0";
    params.username = "admin";
    params.password = kPassword;
    port->ipChangeRequests[params.ipFrom].push_back(
        ktCamDetect::CreateIpChangeRequest(ktCamDetect::kArecontPluginId, params, &manager,
                                           port.get()));

    g_settings.clear();
    StoreHostCallback(&KeepSettings);
    manager.SaveConfig();
    ASSERT_EQ(g_settings.size(), 1u);
    EXPECT_NE(g_settings[0].find(std::string("password=\"") + kPassword + "\""), std::string::npos)
        << g_settings[0];

    std::ifstream file(kConfigFileName, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.find(kPassword), std::string::npos) << stored;
    TiXmlDocument document;
    ASSERT_TRUE(quillon::ParseXml(document, stored));
    const TiXmlElement* device = TiXmlHandle(document.RootElement())
                                     .FirstChild("IPAddressing")
                                     .FirstChild("Devices")
                                     .FirstChild("Device")
                                     .ToElement();
    ASSERT_NE(device, nullptr) << stored;
    EXPECT_TRUE(quillon::IsEncryptedPassword(device->Attribute("password")));
    EXPECT_STREQ(device->Attribute("IpTo"), "192.0.2.50");

    g_settings.clear();
    manager.LoadSavedConfig();
    ASSERT_EQ(g_settings.size(), 1u);
    EXPECT_NE(g_settings[0].find(std::string("password=\"") + kPassword + "\""), std::string::npos)
        << g_settings[0];
    StoreHostCallback(nullptr);
}

}  // namespace
