// The host's IP-addressing requests, as a server configuration carries them, through the
// manager into port controllers that file and start them. Beyond not crashing: every filed
// request holds only dotted-quad addresses and credentials without a line break, sits under
// its own camera address, waits or runs; every ARP entry and route is asked for a dotted-quad
// address and the adapter's; every document sent is well-formed and within the depth rule;
// and nothing is left in the network tables when the controllers go.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "ipchange/ip_change_request.h"
#include "manager/adapter_table.h"
#include "manager/ip_addr_mgr.h"
#include "netcfg/os_object_factory.h"
#include "portevents/port_events.h"
#include "support/fuzz_support.h"
#include "util/xml_parse.h"

namespace {

const char kKnownConfiguration[] =
    "<Corvan><Servers><Server><Network>"
    "<Adapter IPAddress=\"192.0.2.1\" Connected=\"1\" MACAddress=\"02-00-00-00-00-0A\" "
    "Netmask=\"255.255.255.0\" IsDHCP=\"0\"/>"
    "<Adapter IPAddress=\"198.51.100.1\" Connected=\"1\" MACAddress=\"02-00-00-00-00-0B\" "
    "Netmask=\"255.255.255.0\" IsDHCP=\"0\"/>"
    "</Network></Server></Servers></Corvan>";

// Keeps the kernel out of it: counts what is set and what is removed again.
class CountingArp : public ArpManager {
public:
    bool DeleteArp(const AdapterTable&, const std::string& ip, const std::string&) override
    {
        FUZZ_CHECK(ktCamDetect::IsDottedQuad(ip), "ARP entry removed for " + ip);
        ++deletes;
        return true;
    }
    bool SetArp(const std::string& nicIp, const AdapterTable&, const std::string& ip,
                const std::string&) override
    {
        FUZZ_CHECK(ktCamDetect::IsDottedQuad(ip), "ARP entry set for " + ip);
        FUZZ_CHECK(ip != "255.255.255.255", "ARP entry set for the broadcast address");
        FUZZ_CHECK(nicIp == "192.0.2.1" || nicIp == "198.51.100.1", "ARP entry on " + nicIp);
        ++sets;
        return true;
    }
    bool CreateRoute(const std::string&, const AdapterTable&, const std::string& dst,
                     const std::string&) override
    {
        FUZZ_CHECK(ktCamDetect::IsDottedQuad(dst), "route to " + dst);
        return true;
    }

    static int sets;
    static int deletes;
};

int CountingArp::sets = 0;
int CountingArp::deletes = 0;

class CountingFactory : public Varden_OSObjectFactory::OSObjectFactory {
public:
    ArpManager* CreateArpManager() override { return new CountingArp(); }
};

bool HoldsLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

void CheckRequests(const ktCamDetect::PortEvents& port)
{
    for (const auto& entry : port.ipChangeRequests) {
        FUZZ_CHECK(!entry.second.empty(), "an empty list under " + entry.first);
        for (const auto& request : entry.second) {
            FUZZ_CHECK(request->ipFrom == entry.first, request->ipFrom + " under " + entry.first);
            FUZZ_CHECK(!request->mac.empty(), "a request without a MAC");
            for (const std::string* field : {&request->nic, &request->ipFrom, &request->ipTo,
                                             &request->netmask, &request->gateway, &request->dns}) {
                FUZZ_CHECK(field->empty() || ktCamDetect::IsDottedQuad(*field),
                           "filed with the address " + *field);
            }
            FUZZ_CHECK(!HoldsLineBreak(request->username) && !HoldsLineBreak(request->password),
                       "filed with a line break in a credential");
            FUZZ_CHECK(request->status == ktCamDetect::IpChangeReady ||
                           request->status == ktCamDetect::IpChangeRunning,
                       "a filed request in status " + std::to_string(request->status));
        }
    }
}

void Feed(IPAddrMgr& manager, const std::string& text)
{
    TiXmlDocument document;
    if (quillon::ParseXml(document, text)) {
        manager.OnServerConfig(document);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    qfuzz::EnterScratchDirectory();
    qfuzz::RecordingHost& host = qfuzz::RecordingHost::Begin();
    static CountingFactory factory;
    Varden_OSObjectFactory::OSObjectFactory::SetInstance(&factory);
    CountingArp::sets = 0;
    CountingArp::deletes = 0;
    Adapters().clear();
    {
        IPAddrMgr manager;
        // No detectors: the requests are what is looked at, not the scans.
        manager.controllerFactory = [](IPAddrMgr& owner, const std::string& mac) {
            return std::make_shared<ktCamDetect::PortEvents>(
                &owner, mac, ktCamDetect::PortEvents::DetectorFactory());
        };
        Feed(manager, kKnownConfiguration);
        Feed(manager, std::string(reinterpret_cast<const char*>(data), size));
        // Out of their start-up scans, the controllers start what was filed.
        for (const auto& entry : manager.portsByMac) {
            entry.second->OnClientStoppedDiscovery();
            entry.second->OnClientRequestedAddressing();
        }
        for (const auto& entry : manager.portsByMac) {
            if (const auto* port = dynamic_cast<const ktCamDetect::PortEvents*>(entry.second.get())) {
                CheckRequests(*port);
            }
        }
        qfuzz::CheckSentDocuments(host);
    }
    // A running request's entry and route go with its controller.
    FUZZ_CHECK(CountingArp::sets == 0 || CountingArp::deletes > 0, "nothing removed");
    FUZZ_CHECK(CountingArp::deletes >= CountingArp::sets,
               std::to_string(CountingArp::sets) + " ARP entries set, " +
                   std::to_string(CountingArp::deletes) + " removed");
    Adapters().clear();
    Varden_OSObjectFactory::OSObjectFactory::SetInstance(nullptr);
    return 0;
}
