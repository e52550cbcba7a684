// Reads one HTTP answer as it arrives in chunks: the header block is collected whole (up to a
// bound) and parsed once, then the body is kept (up to a bound) until the length is reached or
// the camera closes the connection. No socket here, so every byte sequence can be fed to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class HttpResponseReader {
public:
    // A header block, blank line included, longer than this ends the answer.
    static constexpr std::size_t kMaxHeaderBlock = 16384;
    // Body bytes kept; a longer body ends the answer, a longer Content-Length counts as none.
    static constexpr uint32_t kMaxBody = 1u << 20;

    enum Progress {
        NeedMore,
        Complete,
        // The headers carried a Digest challenge that should be answered.
        Challenge,
        // The status line gave a status other than 200, without a challenge to answer.
        HttpError,
        // The header block or the body went past its bound.
        TooLarge,
    };

    void Reset();
    // One received chunk. nonceKnown: a server nonce is already known, so only a challenge
    // with stale=true is taken.
    Progress Consume(const char* data, std::size_t size, bool nonceKnown);
    // The camera closed the connection.
    Progress Finish(bool nonceKnown);

    bool HeadersDone() const { return headersDone; }
    int32_t ExpectedLength() const { return expectedLength; }
    uint32_t BodyLength() const { return bodyLength; }
    const std::string& Body() const { return responseBytes; }
    // A status line with a status other than 200 was read; Status and Reason tell which.
    bool FailedStatus() const { return failedStatus; }
    int Status() const { return status; }
    const std::string& Reason() const { return reason; }
    const std::string& ChallengeRealm() const { return realm; }
    const std::string& ChallengeNonce() const { return nonce; }

private:
    Progress ParseHeaders(const std::string& block, bool nonceKnown);
    void ParseStatusLine(const std::string& line);
    bool ParseDigestChallenge(const std::string& line);
    Progress AppendBody(const char* data, std::size_t size);
    Progress BodyProgress() const;

    std::string headerBlock;
    bool headersDone = false;
    int32_t expectedLength = -1;
    uint32_t bodyLength = 0;
    std::string responseBytes;
    bool failedStatus = false;
    int status = 0;
    std::string reason;
    std::string realm;
    std::string nonce;
};
