// An Arecont camera's name=value answer to the first step, read the way its request reads it,
// then the request's remaining steps played to their end. Beyond not crashing: the second step
// sends the camera's own number with only the DHCP bit changed, written in decimal; an answer
// without a number ends the request with -10 and queues nothing; a static change sends its
// last two steps to the new address; every status report is well-formed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/first_answer.h"
#include "support/fuzz_support.h"
#include "ipchange/arecont_ip_change_request.h"

namespace {

using ktCamDetect::ArecontIpChangeRequest;

ktCamDetect::IpChangeParams Params(bool dhcp)
{
    ktCamDetect::IpChangeParams params;
    params.nic = "198.51.100.1";
    params.ipFrom = "192.0.2.10";
    params.dhcp = dhcp;
    params.mac = "00-00-5E-00-53-21";
    params.ipTo = dhcp ? "" : "198.51.100.20";
    params.netmask = dhcp ? "" : "255.255.255.0";
    params.gateway = dhcp ? "" : "198.51.100.1";
    params.username = "admin";
    params.password = "pw";
    return params;
}

bool IsDecimal(const std::string& text)
{
    std::size_t at = text.size() > 1 && text[0] == '-' ? 1 : 0;
    if (at >= text.size()) {
        return false;
    }
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') {
            return false;
        }
    }
    return true;
}

void CheckNetoptStep(const ArecontIpChangeRequest::Transaction& step, int cameraNumber, bool dhcp)
{
    FUZZ_CHECK(step.step == 1 && step.method == HttpGet && step.parameters.size() == 1, "step");
    FUZZ_CHECK(step.parameters[0].first == "set?netopt", step.parameters[0].first);
    const std::string& value = step.parameters[0].second;
    FUZZ_CHECK(IsDecimal(value), value);
    const int sent = std::stoi(value);
    FUZZ_CHECK(((sent & 1) != 0) == dhcp, value);
    FUZZ_CHECK((sent & ~1) == (cameraNumber & ~1), value);
}

// Completes every further step with an empty answer, as a camera that says 200 would.
void PlayRemainingSteps(ArecontIpChangeRequest& request, bool dhcp)
{
    const int32_t last = dhcp ? 1 : 4;
    for (int32_t expected = 1; expected <= last; ++expected) {
        auto& queue = request.Transactions();
        FUZZ_CHECK(queue.size() == 1, std::to_string(queue.size()));
        FUZZ_CHECK(queue.front().step == expected, std::to_string(queue.front().step));
        FUZZ_CHECK(request.GetHost() == (expected >= 3 ? "198.51.100.20" : "192.0.2.10"),
                   request.GetHost());
        auto step = queue.front();
        const bool done = request.OnTransactionDone(step);
        queue.pop_front();
        FUZZ_CHECK(done == (expected == last), std::to_string(expected));
    }
    FUZZ_CHECK(request.Transactions().empty(), "steps after the last");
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

    ArecontIpChangeRequest request(ktCamDetect::kArecontPluginId, Params(dhcp), nullptr, nullptr);
    const auto [answer, done] = qfuzz::AnswerFirstStep(request, body);

    const auto entry = answer.response.values.find("netopt");
    if (entry == answer.response.values.end()) {
        FUZZ_CHECK(done && request.Transactions().empty(), "queued without a number");
        FUZZ_CHECK(request.status == ktCamDetect::IpChangeFailed, std::to_string(request.status));
    } else {
        FUZZ_CHECK(!done && request.Transactions().size() == 1, "no second step");
        CheckNetoptStep(request.Transactions().front(),
                        ArecontIpChangeRequest::ReadNetopt(entry->second), dhcp);
        FUZZ_CHECK(request.status == ktCamDetect::IpChangeRunning, std::to_string(request.status));
        PlayRemainingSteps(request, dhcp);
    }
    qfuzz::CheckSentDocuments(host);
    return 0;
}
