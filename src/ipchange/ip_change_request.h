// One requested change of a camera's network settings: the camera that answers at ipFrom is
// told to take ipTo (with netmask, gateway and DNS server) or to use DHCP. The port controller
// files it, offers its socket to select(), lets it work on what is ready and watches its
// status; the request reports every status to the host itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <sys/select.h>

#include "portevents/ip_change_params.h"

class IPAddrMgr;
class TiXmlElement;

namespace ktCamDetect {

class PortEvents;

// The status values of a request, as they are reported to the host.
enum IpChangeStatus : int {
    IpChangeVerified = 0,
    IpChangeAccepted = 1,
    IpChangeReady = 2,
    IpChangeRunning = 3,
    // Nothing moved on the camera's connection for 60 s.
    IpChangeTimeOut = -1,
    // No request class for the camera's driver; reported without a request.
    IpChangeUnsupported = -2,
    // The host's request was invalid; reported without a request.
    IpChangeInvalid = -4,
    // The camera answered 401.
    IpChangeUnauthorized = -5,
    // Socket, connect, send or receive error, a connection that could never be made included.
    IpChangeSocketError = -6,
    // An HTTP status other than 200 and 401.
    IpChangeHttpError = -7,
    // The verification scan saw the camera elsewhere than at ipTo.
    IpChangeWrongAddress = -8,
    IpChangeTablesFailed = -9,
    // Any other failure of the exchange.
    IpChangeFailed = -10,
    // The camera's reply could not be used.
    IpChangeBadReply = -11,
    // The verification scans never saw the camera.
    IpChangeNotFound = -12,
    IpChangeAborted = -13,
};

// The driver plug-in ids that have a request class.
constexpr uint32_t kAxisPluginId = 0x070000;
constexpr uint32_t kArecontPluginId = 0x180000;
constexpr uint32_t kSpectrelPluginId = 0x340000;
constexpr uint32_t kHikvisionPluginId = 0x350000;
constexpr uint32_t kSpectrelFlexPluginId = 0x450000;
constexpr uint32_t kSpectrel3PluginId = 0x460000;
constexpr uint32_t kDahuaPluginId = 0x490000;

class IpChangeRequest {
public:
    virtual ~IpChangeRequest() = default;
    // Adds the request's socket; returns the descriptor or -1.
    virtual int FillFdSets(fd_set* read, fd_set* write, fd_set* except) = 0;
    // Non-zero when a transaction completed or failed.
    virtual int ProcessIo(fd_set* read, fd_set* write, fd_set* except) = 0;
    // Queues the first HTTP transaction; called right after the status became 3.
    virtual void Start() {}
    // New parameters for the same camera: status 2 again, not reported. Whatever the old
    // parameters still had running (HTTP work, network table entries) is dropped first.
    virtual void Init(const IpChangeParams& params);
    // The verification scan saw the camera at ip: 0 when that is ipTo (DHCP: anywhere, and
    // ipTo becomes ip), -8 otherwise.
    virtual void OnDetected(const std::string& ip);
    // Closes the connection and forgets every queued transaction, so nothing the camera does
    // later can change the status again. Nothing to do for a request without HTTP work.
    virtual void StopHttpWork() {}

    // Stores status and reports it to the host with ip (left out when empty). A failure or an
    // acceptance also removes the request's ARP entry and host route when it set them.
    void SetStatus(int newStatus, const std::string& ip);
    // Sends the host the status report of one camera; needs no request (-2 and -4 have none).
    static void ReportStatus(uint32_t pluginId, const std::string& mac, int status,
                             const std::string& ip);

    // The temporary ARP entry and host route that make ipFrom reachable through the adapter
    // at nic, on the owner's ARP manager. True when both were set. Whatever it set is removed
    // again by RemoveNetworkTables, which SetStatus calls for every failure (-9 included) and
    // for the acceptance.
    bool SetUpNetworkTables();
    // Removes what SetUpNetworkTables set; does nothing when nothing is set, so any number of
    // callers may ask. A controller that goes away in the middle of addressing calls it for
    // every request while its ARP manager still exists.
    void RemoveNetworkTables();
    bool HasNetworkTables() const { return networkTablesSet; }

    // Addressing aborted by the controller: the HTTP work stops, the network tables go and
    // the status becomes -13.
    void Abort();

    // Adds the verified camera at ipTo to the host's configuration; the manager's answer.
    int AddCameraToSystem();

    // The request's "Device" element in the settings document, under the first "Devices"
    // element of parent with the same driver, adapter and target, or a new one.
    void AppendToXml(TiXmlElement& parent) const;

    // Not owned.
    IPAddrMgr* manager = nullptr;
    // Not owned.
    PortEvents* owner = nullptr;
    std::string nic;
    std::string ipFrom;
    bool dhcp = false;
    std::string mac;
    std::string ipTo;
    std::string netmask;
    std::string gateway;
    std::string dns;
    std::string username;
    std::string password;
    uint32_t pluginId = 0;
    std::string oem;
    int status = IpChangeReady;

protected:
    void CopyParams(const IpChangeParams& params);

private:
    TiXmlElement* FindDevicesElement(TiXmlElement& parent) const;
    TiXmlElement* CreateDevicesElement() const;
    TiXmlElement* CreateDeviceElement() const;

    bool networkTablesSet = false;
};

// A new request of the class that pluginId's cameras need, or null when there is none.
std::shared_ptr<IpChangeRequest> CreateIpChangeRequest(uint32_t pluginId,
                                                       const IpChangeParams& params,
                                                       IPAddrMgr* manager, PortEvents* owner);

// A text of the host that goes into a camera's address settings: a dotted-quad IPv4 address.
bool IsDottedQuad(const std::string& text);
// What a host request must hold before it is filed: every address field that is not empty is
// a dotted quad (an invalid text would otherwise reach an ARP entry or a route), and neither
// the user name nor the password holds CR or LF (they would end an HTTP header early).
bool HasValidHostValues(const IpChangeParams& params);

}  // namespace ktCamDetect
