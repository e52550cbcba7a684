#include "ipchange/dahua_ip_change_request.h"

namespace ktCamDetect {

namespace {

const char* const kPath = "/cgi-bin/configManager.cgi?action=setConfig&";

}  // namespace

void DahuaIpChangeRequest::Start()
{
    HttpParameters parameters = {{"Network.eth0.DhcpEnable", dhcp ? "true" : "false"}};
    if (!dhcp) {
        AppendIfSet(parameters, "Network.eth0.IPAddress", ipTo);
        AppendIfSet(parameters, "Network.eth0.SubnetMask", netmask);
        AppendIfSet(parameters, "Network.eth0.DefaultGateway", gateway);
        AppendIfSet(parameters, "Network.eth0.DnsServers[0]", dns);
    }
    Queue(HttpGet, 0, parameters);
}

std::string DahuaIpChangeRequest::GetPath()
{
    return kPath;
}

bool DahuaIpChangeRequest::OnTransactionDone(Transaction& transaction)
{
    // An answer with status 200 is the camera's yes; its body says nothing more.
    return transaction.step == 0;
}

}  // namespace ktCamDetect
