// SpectrelFlex: one GET of its set script.
#pragma once

#include "ipchange/http_ip_change_request.h"

namespace ktCamDetect {

class SpectrelFlexIpChangeRequest : public HttpIpChangeRequest<CLineResponse> {
public:
    using HttpIpChangeRequest<CLineResponse>::HttpIpChangeRequest;
    ~SpectrelFlexIpChangeRequest() override = default;

    void Start() override;
    std::string GetPath() override;
    bool OnTransactionDone(Transaction& transaction) override;
};

}  // namespace ktCamDetect
