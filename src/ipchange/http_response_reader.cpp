#include "ipchange/http_response_reader.h"

#include "ipchange/http_header_match.h"

namespace {

const char kHeaderEnd[] = "\r\n\r\n";
constexpr std::size_t kHeaderEndSize = 4;

bool ContainsStaleTrue(const std::string& line)
{
    static const char kStale[] = "stale=true";
    constexpr std::size_t kStaleSize = sizeof kStale - 1;
    for (std::size_t i = 0; i + kStaleSize <= line.size(); ++i) {
        std::size_t k = 0;
        while (k < kStaleSize) {
            char c = line[i + k];
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
            if (c != kStale[k]) {
                break;
            }
            ++k;
        }
        if (k == kStaleSize) {
            return true;
        }
    }
    return false;
}

}  // namespace

void HttpResponseReader::Reset()
{
    *this = HttpResponseReader();
}

HttpResponseReader::Progress HttpResponseReader::Consume(const char* data, std::size_t size,
                                                          bool nonceKnown)
{
    if (headersDone) {
        return AppendBody(data, size);
    }
    // The blank line may straddle two chunks, so the search starts a little before the new
    // bytes.
    const std::size_t searchFrom =
        headerBlock.size() >= kHeaderEndSize - 1 ? headerBlock.size() - (kHeaderEndSize - 1) : 0;
    headerBlock.append(data, size);
    const std::size_t end = headerBlock.find(kHeaderEnd, searchFrom);
    if (end == std::string::npos) {
        return headerBlock.size() > kMaxHeaderBlock ? TooLarge : NeedMore;
    }
    if (end + kHeaderEndSize > kMaxHeaderBlock) {
        return TooLarge;
    }
    headersDone = true;
    const std::string rest = headerBlock.substr(end + kHeaderEndSize);
    headerBlock.resize(end);
    const Progress parsed = ParseHeaders(headerBlock, nonceKnown);
    if (parsed != NeedMore) {
        return parsed;
    }
    return AppendBody(rest.data(), rest.size());
}

HttpResponseReader::Progress HttpResponseReader::Finish(bool nonceKnown)
{
    if (!headersDone && !headerBlock.empty()) {
        // An answer cut off inside its headers: what arrived is all there is.
        headersDone = true;
        const Progress parsed = ParseHeaders(headerBlock, nonceKnown);
        if (parsed != NeedMore) {
            return parsed;
        }
    }
    return Complete;
}

HttpResponseReader::Progress HttpResponseReader::AppendBody(const char* data, std::size_t size)
{
    if (size > kMaxBody - bodyLength) {
        return TooLarge;
    }
    responseBytes.append(data, size);
    bodyLength += static_cast<uint32_t>(size);
    return BodyProgress();
}

HttpResponseReader::Progress HttpResponseReader::BodyProgress() const
{
    if (expectedLength < 0) {
        return NeedMore;
    }
    return static_cast<uint32_t>(expectedLength) <= bodyLength ? Complete : NeedMore;
}

HttpResponseReader::Progress HttpResponseReader::ParseHeaders(const std::string& block,
                                                               bool nonceKnown)
{
    bool challenge = false;
    bool first = true;
    std::size_t from = 0;
    while (from <= block.size()) {
        std::size_t end = block.find('\n', from);
        if (end == std::string::npos) {
            end = block.size();
        }
        std::string line;
        line.reserve(end - from);
        for (std::size_t i = from; i < end; ++i) {
            if (block[i] != '\r') {
                line += block[i];
            }
        }
        from = end + 1;
        if (first) {
            first = false;
            ParseStatusLine(line);
            continue;
        }
        int32_t length = -1;
        if (MatchContentLength(line, &length)) {
            // A length past the body bound, or one too long to read, counts as no length.
            expectedLength = (length >= 0 && static_cast<uint32_t>(length) <= kMaxBody) ? length : -1;
        } else if (!nonceKnown || ContainsStaleTrue(line)) {
            challenge = ParseDigestChallenge(line);
            if (challenge) {
                nonceKnown = true;
                if (failedStatus) {
                    return Challenge;
                }
            }
        }
    }
    if (challenge) {
        return Challenge;
    }
    return failedStatus ? HttpError : NeedMore;
}

void HttpResponseReader::ParseStatusLine(const std::string& line)
{
    int value = 0;
    std::string text;
    if (MatchStatusLine(line, &value, &text) && value != 200) {
        failedStatus = true;
        status = value;
        reason = text;
    }
}

bool HttpResponseReader::ParseDigestChallenge(const std::string& line)
{
    std::string newRealm;
    std::string newNonce;
    if (!MatchDigestChallenge(line, &newRealm, &newNonce)) {
        return false;
    }
    realm = newRealm;
    nonce = newNonce;
    return true;
}
