// The plug-in's manager: the queue the host posts into, and the loop that runs in Read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devconfig/address_record.h"
#include "devconfig/device_config_cache.h"
#include "portevents/command.h"
#include "portevents/port_controller.h"
#include "util/loop_waiter.h"
#include "util/msgqueue.h"

class TiXmlDocument;
class TiXmlElement;

namespace ktCamDetect {
class PortEvents;
}

class IPAddrMgr : public quillon::msgqueue {
public:
    static constexpr std::size_t kQueueLimit = 5000;
    static constexpr unsigned kWaitMilliseconds = 1000;

    using ControllerPtr = std::shared_ptr<ktCamDetect::PortController>;
    using PoePortKey = std::pair<int, int>;

    IPAddrMgr();
    ~IPAddrMgr() override;

    // Body of Read: returns once Stop has been called.
    void Run();
    void Stop();
    bool StopRequested() const { return stopRequested.load(); }
    // One wait and one pass of every controller.
    void Poll();

    bool MayExecuteCommand(const ktCamDetect::PortController* controller,
                           const ktCamDetect::Command* command) const;

    void OnServerConfig(TiXmlDocument& document);
    void OnDeviceMessage(TiXmlDocument& document);
    // The controller of the adapter whose address prints exactly as ip.
    bool FindAdapterByIp(const std::string& ip, ControllerPtr& controller) const;

    // Makes the controller of an adapter; tests substitute their own.
    using ControllerFactory = std::function<ControllerPtr(IPAddrMgr&, const std::string& mac)>;
    static ControllerPtr CreatePortEvents(IPAddrMgr& manager, const std::string& mac);
    ControllerFactory controllerFactory = &IPAddrMgr::CreatePortEvents;

    // Sends the settings saved in QuillonPI.xml to the host, passwords in clear.
    void LoadSavedConfig();
    // Sends the current settings and pending requests to the host and saves them to
    // QuillonPI.xml, passwords encrypted.
    void SaveConfig();

    // Sends the host one detection document that holds every controller's part. Virtual so a
    // test can see when a controller asks for a post.
    virtual void PostDiscoveryResult();

    // The first record of that PoE device whose MAC text is exactly mac.
    std::optional<AddressRecord> FindAddressRecord(int32_t deviceNumber, const std::string& mac) const;
    // Overwrites the record of the same MAC and device, or appends a new one.
    void UpdateOrAddRecord(const AddressRecord& record);

    // Adds a camera found by a controller (null when none) to the host's configuration as an
    // enabled device of its driver plug-in. The device number when the addition was sent, 0
    // when no number was free, -1 when the configuration says the camera is not to be added.
    // detectorName is not read.
    int AddCameraToSystem(uint32_t pluginId, const std::string& mac, const std::string& ip,
                          int port, const std::string& username, const std::string& password,
                          const std::string& detectorName, const std::string& oem, int trigger,
                          ktCamDetect::PortEvents* controller);
    // Asks the host to disable the device whose port a new camera has taken over.
    void AutoDisableDevice(uint32_t pluginId, int number, const std::string& ip);

    // Parses a host payload; tests substitute one that throws.
    using DocumentParser = bool (*)(TiXmlDocument&, const std::string&, std::string*);
    DocumentParser parseDocument;

    // Tests substitute the wait; the manager does not own a substitute.
    void SetLoopWaiter(quillon::LoopWaiter* waiter) { waiter_ = waiter; }

    uint32_t rescanDelay = 20;
    std::map<std::string, ControllerPtr> portsByMac;
    std::map<PoePortKey, ControllerPtr> portsByPoePort;
    std::atomic<bool> stopRequested{false};
    uint8_t networkKnown = 0;
    uint8_t autoAdd = 0;
    DeviceConfigCache deviceConfig{*this};
    // MAC and address per PoE port as the host reported them, in order of first arrival.
    std::vector<AddressRecord> addressRecords;

protected:
    void msghandler(quillon::message& msg) override;

private:
    ControllerPtr AddController(const std::string& mac);
    void ReadAdapters(const TiXmlElement& network);
    // False when the rest of the document is not to be read.
    bool ReadIpAddressing(TiXmlElement& ipAddressing);
    void ReadDevicePorts(const TiXmlElement& device);
    void ReadRescanRequest(const TiXmlElement& root);
    void ReadPortPower(int deviceNumber, const TiXmlElement& poe);
    void ReadAddresses(int deviceNumber, const TiXmlElement& device);

    // Its state is the manager's loop's own: only the Read thread waits in it.
    quillon::GatheringLoopWaiter ownWaiter_;
    quillon::LoopWaiter* waiter_;
};
