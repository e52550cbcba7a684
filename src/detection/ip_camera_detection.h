// The interface through which a port controller drives every discovery protocol. All calls
// come from the thread that runs the manager's loop.
#pragma once

#include <cstddef>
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
    // The queue is emptied after the walk, so the record is the detector's to keep.
    virtual void ProcessPendingRecord(CameraRecord&& record);

    // Makes the adapter the only one the detector works on and starts a new scan.
    void BindAdapter(const std::string& adapterMac, const AdapterInfo& adapter);
    // Writes one element per camera of the scan into the adapter's detection element, drops
    // the cameras without an address and tells a request waiting for verification that its
    // camera was seen. Cameras that UPnP or ONVIF found are merged into the family elements
    // that an earlier detector wrote for them.
    void AppendResults(TiXmlElement& detection);
    // Keeps the record under its mac text as it stands; an existing record is overwritten, a
    // new one is kept only while the scan has room for it.
    void AddOrUpdateResult(const CameraRecord& record);
    // Keeps the record under key when the key is new and the scan has room for it; an existing
    // record stays as it is. True when the record was kept.
    bool FileResult(const std::string& key, const CameraRecord& record);
    // The same for a record the caller has done with: it is moved, not copied.
    bool FileResult(const std::string& key, CameraRecord&& record);
    // Queues the record for ProcessPendingRecord while the queue has room; true when queued.
    // Taken by value, so that a caller done with its record moves it in: a queued reply
    // carries the whole datagram.
    bool QueuePending(CameraRecord record);
    // Empties results for a new scan, which has room for kMaxResultsPerScan cameras again.
    void ClearResults();
    // The address of the first adapter (key order) with that interface index; address is left
    // alone when there is none.
    bool FindAdapterIpByIndex(uint32_t index, quillon::ipaddress* address) const;

    // Anyone on the camera network can send replies with keys of their choosing, so a scan
    // keeps at most this many cameras (and queued records) per detector.
    static constexpr std::size_t kMaxResultsPerScan = 2048;

    // Takes part in the current scan.
    bool active = true;
    // The cameras of the current scan, by the key the detector builds; filed through
    // FileResult or AddOrUpdateResult, which keep to the cap.
    std::map<std::string, CameraRecord> results;
    // Records waiting for ProcessPendingRecord; filed through QueuePending.
    std::vector<CameraRecord> pending;
    // By adapter MAC text; one entry, the owner's adapter, once bound.
    std::map<std::string, AdapterInfo> adapters;
    // Not owned.
    ktCamDetect::PortEvents& owner;

private:
    // True while a container holding count records may take one more; the first refusal of a
    // scan is logged.
    bool HasRoomForNewRecord(std::size_t count);

    // The scan's refusal has been logged.
    bool fullLogged_ = false;
};
