// The interface through which a port controller drives every discovery protocol. All calls
// come from the thread that runs the manager's loop.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <sys/select.h>
#include <vector>

#include "detection/camera_record.h"
#include "detection/detection_helpers.h"
#include "manager/adapter_table.h"

class TiXmlElement;

namespace ktCamDetect {
class PortEvents;
}

class IPCameraDetection {
public:
    explicit IPCameraDetection(ktCamDetect::PortEvents& owner);
    virtual ~IPCameraDetection();
    IPCameraDetection(const IPCameraDetection&) = delete;
    IPCameraDetection& operator=(const IPCameraDetection&) = delete;

    // Adds the detector's descriptors to the sets and returns the highest one added, or -1.
    // An active detector that has nothing open starts its scan here.
    virtual int PrepareSelect(fd_set* read, fd_set* write, fd_set* except) = 0;
    // Opens what the detector needs and sends its discovery request; false when detection is
    // not available on the adapter now.
    virtual bool SendProbe();
    // Reads what select() reported ready; non-zero means activity.
    virtual int ProcessReadable(fd_set* read, fd_set* write, fd_set* except) = 0;
    // Used in log texts and as the element name of the detector's cameras.
    virtual const char* Name() const = 0;
    // The element name for the camera with this key; null for detectors whose cameras are
    // all named after the detector.
    virtual const char* NameFor(const std::string& key);
    // The scan is about to end and its last document is about to be built: what a detector
    // would lose when Stop closes it is filed here, while it still reaches that document.
    virtual void FinishScan() {}
    // Ends the scan.
    virtual void Stop();
    // Turns one queued reply into results; only a detector that queues replies has work here.
    virtual void ProcessPendingRecord(const CameraRecord& record);

    // Makes the adapter the only one the detector works on and starts a new scan.
    void BindAdapter(const std::string& adapterMac, const AdapterInfo& adapter);
    // Writes one element per camera of the scan into the adapter's detection element, drops
    // the cameras without an address and tells a request waiting for verification that its
    // camera was seen. Cameras that UPnP or ONVIF found are merged into the family elements
    // that an earlier detector wrote for them.
    void AppendResults(TiXmlElement& detection);
    // Keeps the record under its mac text as it stands; an existing record is overwritten.
    void AddOrUpdateResult(const CameraRecord& record);
    // The address of the first adapter (key order) with that interface index; address is left
    // alone when there is none.
    bool FindAdapterIpByIndex(uint32_t index, quillon::ipaddress* address) const;

    // Takes part in the current scan.
    bool active = true;
    // The cameras of the current scan, by the key the detector builds.
    std::map<std::string, CameraRecord> results;
    // Records waiting for ProcessPendingRecord.
    std::vector<CameraRecord> pending;
    // By adapter MAC text; one entry, the owner's adapter, once bound.
    std::map<std::string, AdapterInfo> adapters;
    // Not owned.
    ktCamDetect::PortEvents& owner;
};
