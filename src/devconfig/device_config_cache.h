// The plug-in's mirror of the host's device configuration: the camera driver plug-ins with
// their OEM variants, the configured devices, the PoE port history and the addresses known
// to be in use. Touched only on the thread that runs Read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "devconfig/address_record.h"
#include "devconfig/config_record.h"
#include "devconfig/port_history.h"

class IPAddrMgr;
class TiXmlElement;
struct AdapterInfo;

namespace quillon {
struct ipaddress;
}

// Upper-cases both sides in the current locale; a prefix sorts before the longer text.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
    static bool Equal(const std::string& a, const std::string& b);
};

class DeviceConfigCache;

// Walks the devices in MAC order. Valid while the cache's device map is not changed.
class DeviceCursor {
public:
    explicit DeviceCursor(const DeviceConfigCache& cache);
    bool AtEnd() const;
    // The record at the current position; empty at the end.
    ConfigRecordPtr Current() const;
    void Next();

private:
    const DeviceConfigCache& cache;
    std::map<std::string, ConfigRecordPtr, CaseInsensitiveLess>::const_iterator position;
};

// Entries point into the cache's history and stay valid until the history changes.
struct PortOccupancy {
    std::vector<PortHistory*> entries;
    bool cameraOnPort = false;
    int32_t enabledIndex = -1;
    PortHistory* cameraEntry = nullptr;
};

// Every history entry on one port, configured or not.
struct PortEntries {
    std::vector<PortHistory*> entries;
    int32_t enabledIndex = -1;
};

class DeviceConfigCache {
public:
    using NamedRecords = std::map<std::string, ConfigRecordPtr, CaseInsensitiveLess>;
    using NumberedRecords = std::map<uint32_t, ConfigRecordPtr>;

    explicit DeviceConfigCache(IPAddrMgr& owner);
    DeviceConfigCache(const DeviceConfigCache&) = delete;
    DeviceConfigCache& operator=(const DeviceConfigCache&) = delete;

    // One "Devices" element: the ID it carries, 0 without one.
    uint32_t ParsePluginRecord(const TiXmlElement& devices);
    // One "Device" element of the plug-in: true when the port history changed.
    bool ParseDeviceRecord(uint32_t pluginId, const TiXmlElement& device);

    ConfigRecordPtr GetPluginRecordById(uint32_t pluginId) const;
    ConfigRecordPtr GetPluginRecordByName(const std::string& name) const;
    // A non-empty name is looked up by name only; otherwise a valid ID by ID.
    ConfigRecordPtr GetPluginRecord(uint32_t pluginId, const std::string& name) const;
    bool HasPlugin(uint32_t pluginId) const;
    // Refreshes the stored record's PoE port from the port history first.
    ConfigRecordPtr GetDeviceRecordByMac(const std::string& mac);
    // In plug-in order, then number order; the MAC compared exactly.
    ConfigRecordPtr FindDeviceBySerial(const std::string& serial) const;
    std::unique_ptr<DeviceCursor> EnumerateDevices() const;
    // The owner's first address record of the MAC that discovery has confirmed.
    std::optional<AddressRecord> FindAddressRecordByMac(const std::string& mac) const;
    PortOccupancy GetDevicesOnPort(int32_t poeDevice, int32_t poePort, const std::string& mac);
    PortEntries GetPortEntries(int32_t poeDevice, int32_t poePort);

    bool ReserveIpAddress(const std::string& ip);
    void ReleaseIpAddress(const std::string& ip);
    bool IsIpAddressReserved(const std::string& ip) const;

    // A number from 1 to 255 for a new device of the plug-in, or 0 when none is free. When
    // the MAC is configured already, username and password receive its credentials.
    // newlyReserved, when given, tells whether this call took the number from the free ones
    // for the MAC, rather than naming the number handed to it earlier or its configured one.
    int32_t AcquireDeviceId(uint32_t pluginId, const std::string& mac, std::string& username,
                            std::string& password, bool* newlyReserved = nullptr);
    // Gives back the number AcquireDeviceId newly reserved for the MAC, for a camera that is
    // not added after all: until the host's next configuration it would stay taken.
    void ReleaseDeviceId(uint32_t pluginId, const std::string& mac);
    // The first even a.b.c.N of the adapter's address that is free; 0.0.0.0 when none is.
    quillon::ipaddress FindFreeIpAddress(const AdapterInfo& adapter) const;

    // Reads the history file, or creates it when there is none.
    void LoadPortHistory();
    PortHistoryReadResult ReadPortHistoryFile(const std::string& fileName);
    // Writes the whole history now, including any change held back by a batch.
    bool SavePortHistory();
    // Stores the entry on the port (replacing the entry of the same MAC) and saves, or marks
    // the history changed while a batch is open. Taken by value: callers pass entries of the
    // history itself.
    void UpdatePortHistory(HistoryPort port, PortHistory entry);
    // The history has changed: it is written now, or when the outermost open batch closes.
    void MarkPortHistoryChanged();
    // Writes the history when a change has not been written yet; true when nothing was
    // pending or the write succeeded.
    bool FlushPortHistory();
    bool PortHistoryPending() const { return historyPending; }
    // The entry may be changed through the pointer, all but its macAddress: the cache's own
    // edits keep its index of the MACs.
    PortHistory* FindPortHistoryByMac(const std::string& mac);
    HistoryPort GetHistoryPortOfMac(const std::string& mac) const;
    // The removals do not save; their callers do.
    void RemovePortHistoryByMac(const std::string& mac);
    HistoryPort RemovePortHistoryByDeviceId(int32_t deviceId);

    const std::vector<PortHistory>& History() const { return portHistory; }
    const NamedRecords& Devices() const { return devicesByMac; }
    const std::string& PortHistoryFile() const { return portHistoryFile; }

private:
    friend class DeviceCursor;
    friend class PortHistoryBatch;

    bool RemoveDevice(uint32_t pluginId, const ConfigRecordPtr& record);
    bool DisableDevice(const ConfigRecordPtr& record);
    bool StoreDevice(uint32_t pluginId, const ConfigRecordPtr& record);
    bool HistoryFileParses(const std::string& fileName) const;
    // False when the history file that did not load is still in the way of a write.
    bool KeepUnreadHistory();
    void IndexPortHistory();
    void AppendPortHistory(const PortHistory& entry);
    void ErasePortHistory(std::vector<PortHistory>::iterator entry);

    IPAddrMgr& owner;
    NamedRecords pluginsByName;
    NamedRecords devicesByMac;
    std::map<uint32_t, ConfigRecordPtr> pluginsById;
    std::map<uint32_t, std::shared_ptr<NumberedRecords>> devicesByPlugin;
    std::string portHistoryFile = "PortHistory.json";
    std::vector<PortHistory> portHistory;
    std::set<std::string> reservedIps;
    // Position of the first entry of each MAC, the MACs compared exactly, as the history's
    // look-ups compare them. A configuration of thousands of devices looks each one up.
    std::unordered_map<std::string, std::size_t> historyByMac;
    // One write for all the changes a host document or a pass of the loop makes.
    int historyBatches = 0;
    bool historyPending = false;
    // The load found a history file it could not read; the first write moves it aside.
    bool unreadHistoryInPlace = false;

    // Device numbers handed out for cameras this plug-in added, per plug-in and MAC. The
    // host's configuration lists such a camera only from its next "Devices" element of the
    // plug-in on, so until then these numbers are as taken as configured ones; that element
    // drops them and from then on the host's list decides.
    using NumbersByMac = std::map<std::string, int32_t, CaseInsensitiveLess>;
    std::map<uint32_t, NumbersByMac> handedOutNumbers;
    void DropHandedOutNumbers(uint32_t pluginId);
    // Whether a camera other than the MAC has the number in the plug-in, configured or
    // handed out.
    bool NumberHeldByOther(uint32_t pluginId, int32_t number, const std::string& mac) const;
    // 0 when all numbers of the plug-in are taken.
    int32_t NextFreeNumber(uint32_t pluginId) const;
};

// Holds back the history writes of the changes made while it lives; when the last open batch
// closes, they are written at once. A host document or a pass of the loop changes the history
// once per device or camera, and each write is the whole file through a file sync.
class PortHistoryBatch {
public:
    explicit PortHistoryBatch(DeviceConfigCache& cache);
    ~PortHistoryBatch();
    PortHistoryBatch(const PortHistoryBatch&) = delete;
    PortHistoryBatch& operator=(const PortHistoryBatch&) = delete;

private:
    DeviceConfigCache& cache;
};
