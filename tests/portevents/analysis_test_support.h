// What the analysis and addressing tests share: each runs in a directory of its own, with a
// real device configuration fed from host elements and the Axis driver's plug-in record.
#pragma once

#include <memory>
#include <string>

#include <tinyxml.h>

#include "devconfig/device_id.h"
#include "port_test_support.h"
#include "support/temp_dir.h"
#include "util/xml_parse.h"

namespace porttest {

constexpr uint32_t kAxis = 0x070000;
const char* const kAdapter = "02-00-00-00-00-0A";
const char* const kCamera = "00-00-5E-00-53-10";
const char* const kOther = "00-00-5E-00-53-20";
const ktCamDetect::PoePort kHere{1, 2};
const ktCamDetect::PoePort kThere{1, 3};

// Configured and enabled; whether it is the enabled camera of its port is the history's.
struct Device {
    const char* serial;
    int number;
    const char* ip;
};

struct Entry {
    const char* mac;
    ktCamDetect::PoePort port;
    int number;
    const char* ip;
    int enabled;
};

// Every test runs in a directory of its own: the port history and the settings are written
// relative to the working directory, as in the host.
class AnalysisTest : public PortTest {
protected:
    void SetUp() override
    {
        directory_ = std::make_unique<qtest::TemporaryDirectory>("analysis");
        inside_ = std::make_unique<qtest::ScopedWorkingDirectory>(directory_->Path());
        ASSERT_TRUE(inside_->Entered());
        PortTest::SetUp();
        AddAdapter(kAdapter, quillon::ipaddress(192, 0, 2, 1));
    }
    void TearDown() override
    {
        PortTest::TearDown();
        inside_.reset();
        directory_.reset();
    }

    static void Parse(IPAddrMgr& manager, const std::string& text, uint32_t pluginId = 0)
    {
        TiXmlDocument document;
        ASSERT_TRUE(quillon::ParseXml(document, text)) << text;
        if (pluginId == 0) {
            manager.deviceConfig.ParsePluginRecord(*document.RootElement());
        } else {
            manager.deviceConfig.ParseDeviceRecord(pluginId, *document.RootElement());
        }
    }

    static void AddAxisPlugin(IPAddrMgr& manager)
    {
        Parse(manager,
              "<Devices ID=\"458752\" Description=\"Axis\" DefaultUsername=\"root\" "
              "DefaultPassword=\"pass\" MaxDevices=\"16\" DefaultPort=\"80\" />");
    }

    static void AddDevice(IPAddrMgr& manager, const Device& device)
    {
        Parse(manager,
              std::string("<Device Number=\"") + std::to_string(device.number) + "\" Serial=\"" +
                  device.serial + "\" ipAddress=\"" + device.ip +
                  "\" Enabled=\"1\" username=\"admin\" password=\"pw\" />",
              kAxis);
    }

    static void AddEntry(IPAddrMgr& manager, const Entry& entry)
    {
        PortHistory history;
        history.deviceId = MakeDeviceId(kAxis, entry.number);
        history.macAddress = entry.mac;
        history.ipAddress = entry.ip;
        history.enabled = entry.enabled;
        manager.deviceConfig.UpdatePortHistory(HistoryPort(entry.port.first, entry.port.second),
                                               history);
    }

    static AddressRecord SeenOn(const ktCamDetect::PoePort& port, const std::string& mac,
                                const std::string& ip)
    {
        AddressRecord record;
        record.deviceNumber = port.first;
        record.addressNumber = port.second;
        record.mac = mac;
        record.address = ip;
        record.flag = 1;
        return record;
    }

    static CameraRecord Camera(const std::string& mac, const std::string& ip,
                               const std::string& oem = "Axis")
    {
        CameraRecord camera;
        camera.mac = mac;
        camera.ip = ParseIpAddress(ip);
        camera.oem = oem;
        camera.pluginId = kAxis;
        return camera;
    }

    std::unique_ptr<qtest::TemporaryDirectory> directory_;
    std::unique_ptr<qtest::ScopedWorkingDirectory> inside_;
};

}  // namespace porttest
