#include "ipchange/spectrel3_ip_change_request.h"

namespace ktCamDetect {

namespace {

const char* const kPath = "/iAPI/element.cgi?";

}  // namespace

void Spectrel3IpChangeRequest::Start()
{
    HttpParameters parameters = {{"action", "update"}, {"Network.IPv4.Dhcp", dhcp ? "1" : "0"}};
    if (!dhcp) {
        AppendIfSet(parameters, "Network.IPv4.IPAddress", ipTo);
        AppendIfSet(parameters, "Network.IPv4.SubnetMask", netmask);
        AppendIfSet(parameters, "Network.IPv4.Gateway", gateway);
        AppendIfSet(parameters, "Network.IPv4.DNS", dns);
    }
    Queue(HttpGet, 0, parameters);
}

std::string Spectrel3IpChangeRequest::GetPath()
{
    return kPath;
}

bool Spectrel3IpChangeRequest::OnTransactionDone(Transaction& transaction)
{
    // An answer with status 200 is the camera's yes; its body says nothing more.
    return transaction.step == 0;
}

}  // namespace ktCamDetect
