// Arecont: one setting per GET. The camera's current "netopt" number is read first, because
// its DHCP flag is only one bit of it; a static change then sends the address, after which
// the camera answers only at its new address, so the netmask and gateway go there.
#pragma once

#include "ipchange/http_ip_change_request.h"

namespace ktCamDetect {

class ArecontIpChangeRequest : public HttpIpChangeRequest<CNameValueResponse> {
public:
    using HttpIpChangeRequest<CNameValueResponse>::HttpIpChangeRequest;
    ~ArecontIpChangeRequest() override = default;

    void Start() override;
    std::string GetPath() override;
    bool OnTransactionDone(Transaction& transaction) override;
    std::string GetHost() override;
    void Init(const IpChangeParams& params) override;

    // The camera has taken ipTo; every later step goes there.
    bool useNewAddress = false;

    // The number of a "netopt" answer: optional blanks and a sign, then digits; no digits
    // read as 0, and a number beyond int stops at its bound.
    static int ReadNetopt(const std::string& text);

private:
    bool QueueNetopt(const Transaction& answer);
};

}  // namespace ktCamDetect
