// Spectrel's third generation: one GET of its element API.
#pragma once

#include "ipchange/http_ip_change_request.h"

namespace ktCamDetect {

class Spectrel3IpChangeRequest : public HttpIpChangeRequest<CNameValueResponse> {
public:
    using HttpIpChangeRequest<CNameValueResponse>::HttpIpChangeRequest;
    ~Spectrel3IpChangeRequest() override = default;

    void Start() override;
    std::string GetPath() override;
    bool OnTransactionDone(Transaction& transaction) override;
};

}  // namespace ktCamDetect
