// Dahua: one GET of the configuration manager; the path already names the action.
#pragma once

#include "ipchange/http_ip_change_request.h"

namespace ktCamDetect {

class DahuaIpChangeRequest : public HttpIpChangeRequest<CLineResponse> {
public:
    using HttpIpChangeRequest<CLineResponse>::HttpIpChangeRequest;
    ~DahuaIpChangeRequest() override = default;

    void Start() override;
    std::string GetPath() override;
    bool OnTransactionDone(Transaction& transaction) override;
};

}  // namespace ktCamDetect
