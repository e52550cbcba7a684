#include "ipchange/spectrel_flex_ip_change_request.h"

namespace ktCamDetect {

namespace {

const char* const kPath = "/cgi-bin/set?";

}  // namespace

void SpectrelFlexIpChangeRequest::Start()
{
    HttpParameters parameters = {{"network.dhcp", dhcp ? "on" : "off"}};
    if (!dhcp) {
        // Address, netmask and gateway travel as one value; an empty one keeps its place.
        parameters.emplace_back("network.ipv4", ipTo + "/" + netmask + "/" + gateway);
        AppendIfSet(parameters, "network.primary_dns", dns);
    }
    Queue(HttpGet, 0, parameters);
}

std::string SpectrelFlexIpChangeRequest::GetPath()
{
    return kPath;
}

bool SpectrelFlexIpChangeRequest::OnTransactionDone(Transaction& transaction)
{
    // An answer with status 200 is the camera's yes; its body says nothing more.
    return transaction.step == 0;
}

}  // namespace ktCamDetect
