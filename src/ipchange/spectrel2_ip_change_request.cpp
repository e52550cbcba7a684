#include "ipchange/spectrel2_ip_change_request.h"

namespace ktCamDetect {

namespace {

const char* const kPath = "/cgi-bin/admin/param.cgi?";

}  // namespace

void Spectrel2IpChangeRequest::Start()
{
    HttpParameters parameters = {{"action", "update"}, {"Network.Dhcp", dhcp ? "1" : "0"}};
    if (!dhcp) {
        AppendIfSet(parameters, "Network.IPAddress", ipTo);
        AppendIfSet(parameters, "Network.SubnetMask", netmask);
        AppendIfSet(parameters, "Network.Gateway", gateway);
        AppendIfSet(parameters, "Network.DNS", dns);
    }
    Queue(HttpGet, 0, parameters);
}

bool Spectrel2IpChangeRequest::IsDoneAfterSend(Transaction& transaction)
{
    return transaction.step == 0;
}

std::string Spectrel2IpChangeRequest::GetPath()
{
    return kPath;
}

bool Spectrel2IpChangeRequest::OnTransactionDone(Transaction& transaction)
{
    // An answer with status 200 is the camera's yes; its body says nothing more.
    return transaction.step == 0;
}

}  // namespace ktCamDetect
