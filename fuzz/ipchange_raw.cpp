// A Hikvision camera's settings document, as its request reads, edits and writes it back.
// Beyond not crashing: an answer without the settings ends the request with -11 and queues no
// PUT; otherwise exactly one PUT of XML follows, and the document it carries is well-formed
// XML to Expat and reads back with the addressing type, and for a static change the address,
// set as the request asked: all the text of each element reads as the value.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include <expat.h>
#include <tinyxml.h>

#include "ipchange/hikvision_ip_change_request.h"
#include "support/first_answer.h"
#include "support/fuzz_support.h"
#include "util/xml_parse.h"

namespace {

const char kTarget[] = "198.51.100.20";

ktCamDetect::IpChangeParams Params(bool dhcp)
{
    ktCamDetect::IpChangeParams params;
    params.nic = "198.51.100.1";
    params.ipFrom = "192.0.2.10";
    params.dhcp = dhcp;
    params.mac = "00-00-5E-00-53-23";
    if (!dhcp) {
        params.ipTo = kTarget;
        params.netmask = "255.255.255.0";
        params.gateway = "198.51.100.1";
        params.dns = "198.51.100.53";
    }
    params.username = "admin";
    params.password = "pw";
    return params;
}

// True when the element's text, all its text children read as one, is text.
bool HoldsText(const TiXmlElement* element, const std::string& text)
{
    if (element == nullptr) {
        return false;
    }
    std::string all;
    for (const TiXmlNode* child = element->FirstChild(); child != nullptr;
         child = child->NextSibling()) {
        if (child->ToText() != nullptr) {
            all += child->ValueStr();
        }
    }
    return all == text;
}

// The camera reads the document with a conforming parser, in the encoding its declaration
// names (UTF-8 when it names none).
bool ExpatReads(const std::string& text)
{
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    XML_Parser parser = XML_ParserCreate(nullptr);
    const bool ok = parser != nullptr &&
                    XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) ==
                        XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

void CheckPut(const ktCamDetect::HikvisionIpChangeRequest::Transaction& put, bool dhcp)
{
    FUZZ_CHECK(put.method == HttpPut && put.step == 1 && put.contentType == ContentXml, "put");
    FUZZ_CHECK(put.parameters.empty(), "parameters");
    FUZZ_CHECK(ExpatReads(put.body), put.body);
    TiXmlDocument document;
    quillon::ParseXml(document, put.body);
    const TiXmlElement* root = document.RootElement();
    FUZZ_CHECK(root != nullptr && root->ValueStr() == "IPAddress", put.body);
    FUZZ_CHECK(HoldsText(root->FirstChildElement("addressingType"), dhcp ? "dynamic" : "static"),
               put.body);
    if (!dhcp) {
        FUZZ_CHECK(HoldsText(root->FirstChildElement("ipAddress"), kTarget), put.body);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const bool dhcp = (data[0] & 1) != 0;
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    qfuzz::RecordingHost& host = qfuzz::RecordingHost::Begin();

    ktCamDetect::HikvisionIpChangeRequest request(ktCamDetect::kHikvisionPluginId, Params(dhcp),
                                                  nullptr, nullptr);
    const auto [answer, done] = qfuzz::AnswerFirstStep(request, body);
    if (done) {
        FUZZ_CHECK(request.Transactions().empty(), "a PUT after an unusable answer");
        FUZZ_CHECK(request.status == ktCamDetect::IpChangeBadReply, std::to_string(request.status));
    } else {
        FUZZ_CHECK(request.Transactions().size() == 1, "one PUT");
        FUZZ_CHECK(request.status == ktCamDetect::IpChangeRunning, std::to_string(request.status));
        auto put = request.Transactions().front();
        CheckPut(put, dhcp);
        request.Transactions().pop_front();
        FUZZ_CHECK(request.OnTransactionDone(put), "the PUT ends the exchange");
    }
    qfuzz::CheckSentDocuments(host);
    return 0;
}
