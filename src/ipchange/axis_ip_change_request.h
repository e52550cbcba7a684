// Axis: one GET of the parameter script.
#pragma once

#include "ipchange/http_ip_change_request.h"

namespace ktCamDetect {

class AxisIpChangeRequest : public HttpIpChangeRequest<CNameValueResponse> {
public:
    using HttpIpChangeRequest<CNameValueResponse>::HttpIpChangeRequest;
    ~AxisIpChangeRequest() override = default;

    void Start() override;
    std::string GetPath() override;
    bool OnTransactionDone(Transaction& transaction) override;
};

}  // namespace ktCamDetect
