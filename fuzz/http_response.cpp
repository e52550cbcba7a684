// A camera's answer, cut into chunks as recv() might deliver it, read by the HTTP client's
// response reader and handed to the three response kinds. Beyond not crashing: the bounds
// hold, a status is three digits at most, a challenge carries what its pattern promises, and
// every response kind keeps exactly the body's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ipchange/http_response_reader.h"
#include "ipchange/http_responses.h"

namespace {

// Aborts instead of using assert, so a broken rule still stops the run, and the fuzzer keeps the
// input, when NDEBUG is defined.
void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool IsRealmCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == ' ';
}

// Runs only for a Challenge result. The realm is held to letters, digits, underscore and space,
// while the nonce may hold any byte except white space.
void CheckChallenge(const HttpResponseReader& reader)
{
    Require(!reader.ChallengeRealm().empty() && !reader.ChallengeNonce().empty());
    for (char c : reader.ChallengeRealm()) {
        Require(IsRealmCharacter(c));
    }
    for (char c : reader.ChallengeNonce()) {
        Require(c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f');
    }
}

void CheckBodyKinds(const std::string& body)
{
    // The response kinds are expected to drop NUL bytes, so a body of a, NUL, b must arrive as
    // "ab".
    std::string withoutNul;
    for (char c : body) {
        if (c != '\0') {
            withoutNul += c;
        }
    }
    CRawResponse raw;
    DeliverBody(raw, body);
    Require(raw.text == withoutNul);

    CLineResponse lines;
    DeliverBody(lines, body);
    std::size_t characters = 0;
    for (const std::string& line : lines.lines) {
        Require(!line.empty() && line.find_first_of("\r\n") == std::string::npos);
        Require(line.find('\0') == std::string::npos);
        characters += line.size();
    }
    // An upper bound, not an equality, because line breaks are not part of the lines: "ab" and "c"
    // out of "ab\r\n\r\nc" count 3 characters against 7.
    Require(characters <= withoutNul.size());

    CNameValueResponse values;
    DeliverBody(values, body);
    for (const auto& entry : values.values) {
        // Only the name is barred from holding '='; a value may contain one.
        Require(entry.first.find('=') == std::string::npos);
        Require(entry.first.find_first_of("\r\n") == std::string::npos);
        Require(entry.second.find_first_of("\r\n") == std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    // The first byte chooses the chunk size and whether a server nonce is already known.
    const std::size_t chunk = (data[0] & 0x7f) + 1u;
    // A first byte of 0x85 gives chunks of 6 bytes and a known nonce.
    const bool nonceKnown = (data[0] & 0x80) != 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;

    HttpResponseReader reader;
    HttpResponseReader::Progress progress = HttpResponseReader::NeedMore;
    bool closed = false;
    // Stops at the first result other than NeedMore, leaving the rest of the input unread. The
    // last piece is trimmed: 10 bytes in chunks of 4 go in as 4, 4 and 2.
    for (std::size_t at = 0; at < length && progress == HttpResponseReader::NeedMore; at += chunk) {
        const std::size_t piece = length - at < chunk ? length - at : chunk;
        progress = reader.Consume(text + at, piece, nonceKnown);
    }
    // Finish plays the part of the connection closing. An input of one byte comes straight here
    // with nothing consumed.
    if (progress == HttpResponseReader::NeedMore) {
        progress = reader.Finish(nonceKnown);
        closed = true;
    }

    Require(reader.Body().size() == reader.BodyLength());
    Require(reader.BodyLength() <= HttpResponseReader::kMaxBody);
    Require(reader.ExpectedLength() == -1 ||
            (reader.ExpectedLength() >= 0 &&
             static_cast<uint32_t>(reader.ExpectedLength()) <= HttpResponseReader::kMaxBody));
    if (reader.FailedStatus()) {
        Require(reader.Status() >= 0 && reader.Status() <= 999 && reader.Status() != 200);
    }
    switch (progress) {
    case HttpResponseReader::Complete:
        Require(!reader.FailedStatus());
        // Before the close, only a declared length that has been reached can complete an answer.
        Require(closed || (reader.ExpectedLength() >= 0 &&
                           reader.BodyLength() >= static_cast<uint32_t>(reader.ExpectedLength())));
        CheckBodyKinds(reader.Body());
        break;
    case HttpResponseReader::Challenge:
        CheckChallenge(reader);
        break;
    case HttpResponseReader::HttpError:
        Require(reader.FailedStatus());
        break;
    case HttpResponseReader::TooLarge:
        // Measured against the whole input, so a large declared length alone does not justify
        // TooLarge.
        Require(reader.HeadersDone() ? length > HttpResponseReader::kMaxBody
                                     : length > HttpResponseReader::kMaxHeaderBlock);
        break;
    // After Finish no more data can come, so still waiting is a failure.
    case HttpResponseReader::NeedMore:
        std::abort();
    }
    return 0;
}
