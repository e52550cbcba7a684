// Hikvision: the camera's network settings are one XML document. It is read with a GET,
// edited in place (so every setting the request does not name stays as the camera had it)
// and written back with a PUT.
#pragma once

#include <string>

#include "ipchange/http_ip_change_request.h"

class TiXmlDocument;

namespace ktCamDetect {

class HikvisionIpChangeRequest : public HttpIpChangeRequest<CRawResponse> {
public:
    using HttpIpChangeRequest<CRawResponse>::HttpIpChangeRequest;
    ~HikvisionIpChangeRequest() override = default;

    void Start() override;
    std::string GetPath() override;
    bool OnTransactionDone(Transaction& transaction) override;

    // The camera's document with this request's settings in it, as it is sent back; false
    // when the document lacks an element that must be set.
    bool EditSettings(const std::string& document, std::string& edited) const;
    // True when the edited document reads back, by TinyXML and by a conforming XML parser,
    // with this request's settings in it.
    bool ReadsBack(const std::string& edited) const;

private:
    bool QueueEditedSettings(const Transaction& answer);
};

}  // namespace ktCamDetect
