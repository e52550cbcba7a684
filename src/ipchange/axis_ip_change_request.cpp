#include "ipchange/axis_ip_change_request.h"

namespace ktCamDetect {

namespace {

const char* const kPath = "/axis-cgi/admin/param.cgi?";

}  // namespace

void AxisIpChangeRequest::Start()
{
    HttpParameters parameters = {{"action", "update"},
                                 {"root.Network.BootProto", dhcp ? "dhcp" : "none"}};
    if (!dhcp) {
        AppendIfSet(parameters, "root.Network.IPAddress", ipTo);
        AppendIfSet(parameters, "root.Network.SubnetMask", netmask);
        AppendIfSet(parameters, "root.Network.DefaultRouter", gateway);
        AppendIfSet(parameters, "root.Network.DNSServer1", dns);
    }
    Queue(HttpGet, 0, parameters);
}

std::string AxisIpChangeRequest::GetPath()
{
    return kPath;
}

bool AxisIpChangeRequest::OnTransactionDone(Transaction& transaction)
{
    // An answer with status 200 is the camera's yes; its body says nothing more.
    return transaction.step == 0;
}

}  // namespace ktCamDetect
