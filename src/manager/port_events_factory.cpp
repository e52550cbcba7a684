#include "manager/ip_addr_mgr.h"
#include "portevents/port_events.h"

IPAddrMgr::ControllerPtr IPAddrMgr::CreatePortEvents(IPAddrMgr& manager, const std::string& mac)
{
    return std::make_shared<ktCamDetect::PortEvents>(&manager, mac);
}
