// The line answers of the Dahua and SpectrelFlex cameras, and the same bytes as values that
// did not pass the host's check, written into their requests. Beyond not crashing: a line
// answer completes the one step and queues nothing; every line is non-empty and holds no line
// end; a written request keeps exactly its own parameters, every value byte outside the
// unreserved characters, "/" and ":" is percent-encoded, and decoding gives the value back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "ipchange/dahua_ip_change_request.h"
#include "ipchange/spectrel_flex_ip_change_request.h"
#include "support/fuzz_support.h"

namespace {

// The fuzzed bytes go into ipTo, netmask and dns alone. The other fields stay fixed, so any escape
// found in the written request comes from those three or from the request's own text.
ktCamDetect::IpChangeParams Params(const std::string& value)
{
    ktCamDetect::IpChangeParams params;
    params.nic = "198.51.100.1";
    params.ipFrom = "192.0.2.10";
    params.mac = "00-00-5E-00-53-22";
    params.ipTo = value;
    params.netmask = value;
    params.gateway = "198.51.100.1";
    params.dns = value;
    params.username = "admin";
    params.password = "pw";
    return params;
}

bool KeptInValue(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == ':';
}

// Lower-case digits give -1 like any other character, so Decode accepts "%2F" but rejects "%2f".
int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reverses the percent-encoding and checks it on the way: "%2F" becomes 2 * 16 + 15 = 47, which is
// "/", while a raw "&" or space fails at once.
std::string Decode(const std::string& text)
{
    std::string decoded;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            FUZZ_CHECK(KeptInValue(text[at]), text);
            decoded += text[at];
            continue;
        }
        // Both digits must exist before they are read: for "%4" at is 0 and the size 2, so 0 + 2 <
        // 2 fails.
        FUZZ_CHECK(at + 2 < text.size(), text);
        const int high = HexValue(text[at + 1]);
        const int low = HexValue(text[at + 2]);
        FUZZ_CHECK(high >= 0 && low >= 0, text);
        decoded += static_cast<char>(high * 16 + low);
        at += 2;
    }
    return decoded;
}

template <typename Request>
void CheckWritten(Request& request)
{
    request.Start();
    FUZZ_CHECK(request.Transactions().size() == 1, "one step");
    const HttpParameters& parameters = request.Transactions().front().parameters;
    std::ostringstream out;
    WriteParams(parameters, out);
    const std::string text = out.str();
    std::size_t from = 0;
    for (const auto& parameter : parameters) {
        // The last pair has no "&" after it, so find gives npos and min turns that into the text's
        // end.
        const std::size_t end = std::min(text.find('&', from), text.size());
        const std::string pair = text.substr(from, end - from);
        const std::string head = parameter.first + "=";
        FUZZ_CHECK(pair.compare(0, head.size(), head) == 0, pair);
        FUZZ_CHECK(Decode(pair.substr(head.size())) == parameter.second, pair);
        from = end + 1;
    }
    // Nothing may follow the last pair. For "a=1&b=2", 7 bytes long, from goes 0, 4, 8, and 8 is 7
    // + 1; an extra pair would leave from short of that.
    FUZZ_CHECK(from == text.size() + 1, text);
    // Comes last because parameters refers into this queue. CheckAnswer needs the queue empty, or
    // the step left here would look like one queued after the answer.
    request.Transactions().clear();
}

template <typename Request>
void CheckAnswer(Request& request, const std::string& body)
{
    request.status = ktCamDetect::IpChangeRunning;
    typename Request::Transaction answer;
    DeliverBody(answer.response, body);
    for (const std::string& line : answer.response.lines) {
        // The explicit length 3 keeps the NUL in the searched set; without it the string would end
        // before that character.
        FUZZ_CHECK(!line.empty() && line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos,
                   line);
    }
    FUZZ_CHECK(request.OnTransactionDone(answer), "one step is the whole exchange");
    FUZZ_CHECK(request.Transactions().empty(), "queued after the answer");
    FUZZ_CHECK(request.status == ktCamDetect::IpChangeRunning, std::to_string(request.status));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    qfuzz::RecordingHost& host = qfuzz::RecordingHost::Begin();
    ktCamDetect::DahuaIpChangeRequest dahua(ktCamDetect::kDahuaPluginId, Params(bytes), nullptr,
                                            nullptr);
    ktCamDetect::SpectrelFlexIpChangeRequest flex(ktCamDetect::kSpectrelFlexPluginId,
                                                  Params(bytes), nullptr, nullptr);
    // Both requests are written before either is answered, since CheckWritten starts a request and
    // CheckAnswer does not.
    CheckWritten(dahua);
    CheckWritten(flex);
    CheckAnswer(dahua, bytes);
    CheckAnswer(flex, bytes);
    qfuzz::CheckSentDocuments(host);
    return 0;
}
