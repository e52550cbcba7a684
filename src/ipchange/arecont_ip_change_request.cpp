#include "ipchange/arecont_ip_change_request.h"

#include <climits>
#include <cstdint>

#include "plugin/host_messages.h"

namespace ktCamDetect {

namespace {

const char* const kPath = "/";

enum ArecontStep : int32_t {
    StepReadNetopt = 0,
    StepWriteNetopt = 1,
    StepAddress = 2,
    StepNetmask = 3,
    StepGateway = 4,
};

// The camera's DHCP switch within "netopt".
constexpr int kDhcpBit = 1;

}  // namespace

void ArecontIpChangeRequest::Start()
{
    Queue(HttpGet, StepReadNetopt, {{"get?netopt", "test"}});
}

std::string ArecontIpChangeRequest::GetPath()
{
    return kPath;
}

std::string ArecontIpChangeRequest::GetHost()
{
    return useNewAddress ? ipTo : ipFrom;
}

void ArecontIpChangeRequest::Init(const IpChangeParams& params)
{
    HttpIpChangeRequest<CNameValueResponse>::Init(params);
    useNewAddress = false;
}

int ArecontIpChangeRequest::ReadNetopt(const std::string& text)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > static_cast<int64_t>(INT_MAX) + 1) {
            value = static_cast<int64_t>(INT_MAX) + 1;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        value = INT_MAX;
    }
    return static_cast<int>(value);
}

bool ArecontIpChangeRequest::QueueNetopt(const Transaction& answer)
{
    const auto entry = answer.response.values.find("netopt");
    if (entry == answer.response.values.end()) {
        // Without it there is nothing to send in the next step.
        LogLine(LogFailure, "%s: Camera answer holds no netopt", mac.c_str());
        SetStatus(IpChangeFailed, std::string());
        return true;
    }
    const int current = ReadNetopt(entry->second);
    const int wanted = dhcp ? (current | kDhcpBit) : (current & ~kDhcpBit);
    Queue(HttpGet, StepWriteNetopt, {{"set?netopt", std::to_string(wanted)}});
    return false;
}

bool ArecontIpChangeRequest::OnTransactionDone(Transaction& transaction)
{
    switch (transaction.step) {
    case StepReadNetopt:
        return QueueNetopt(transaction);
    case StepWriteNetopt:
        if (dhcp) {
            return true;
        }
        Queue(HttpGet, StepAddress, {{"set?ip", ipTo}});
        return false;
    case StepAddress:
        useNewAddress = true;
        Queue(HttpGet, StepNetmask, {{"set?subnetmask", netmask}});
        return false;
    case StepNetmask:
        Queue(HttpGet, StepGateway, {{"set?gateway", gateway}});
        return false;
    case StepGateway:
        return true;
    default:
        return false;
    }
}

}  // namespace ktCamDetect
