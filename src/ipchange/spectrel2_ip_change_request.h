// Spectrel's second generation: one GET of its parameter script. The answer is never waited
// for: the request is complete once it has been sent, as the camera may already have left its
// old address by the time it would answer.
#pragma once

#include "ipchange/http_ip_change_request.h"

namespace ktCamDetect {

class Spectrel2IpChangeRequest : public HttpIpChangeRequest<CNameValueResponse> {
public:
    using HttpIpChangeRequest<CNameValueResponse>::HttpIpChangeRequest;
    ~Spectrel2IpChangeRequest() override = default;

    void Start() override;
    bool IsDoneAfterSend(Transaction& transaction) override;
    std::string GetPath() override;
    bool OnTransactionDone(Transaction& transaction) override;
};

}  // namespace ktCamDetect
