#include "ipchange/http_header_match.h"

#include <cstddef>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsRealmCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_' ||
           c == ' ';
}

bool ConsumeText(const std::string& line, std::size_t& at, const char* text)
{
    std::size_t i = at;
    for (; *text != '\0'; ++text, ++i) {
        if (i >= line.size() || line[i] != *text) {
            return false;
        }
    }
    at = i;
    return true;
}

// At least one digit; returns how many were consumed.
std::size_t ConsumeDigits(const std::string& line, std::size_t& at)
{
    const std::size_t from = at;
    while (at < line.size() && IsDigit(line[at])) {
        ++at;
    }
    return at - from;
}

}  // namespace

bool MatchStatusLine(const std::string& line, int* status, std::string* reason)
{
    std::size_t at = 0;
    if (!ConsumeText(line, at, "HTTP/") || ConsumeDigits(line, at) == 0 ||
        !ConsumeText(line, at, ".") || ConsumeDigits(line, at) == 0 ||
        !ConsumeText(line, at, " ")) {
        return false;
    }
    const std::size_t statusStart = at;
    const std::size_t digits = ConsumeDigits(line, at);
    if (digits == 0 || digits > 3) {
        return false;
    }
    std::string reasonText;
    if (at < line.size()) {
        if (line[at] != ' ') {
            return false;
        }
        reasonText = line.substr(at + 1);
    }
    if (status != nullptr) {
        *status = std::stoi(line.substr(statusStart, digits));
    }
    if (reason != nullptr) {
        *reason = reasonText;
    }
    return true;
}

bool MatchContentLength(const std::string& line, int32_t* length)
{
    std::size_t at = 0;
    if (!ConsumeText(line, at, "Content-") || at >= line.size() ||
        (line[at] != 'L' && line[at] != 'l')) {
        return false;
    }
    ++at;
    if (!ConsumeText(line, at, "ength: ")) {
        return false;
    }
    int64_t value = 0;
    bool fits = true;
    const std::size_t from = at;
    for (; at < line.size() && IsDigit(line[at]); ++at) {
        if (fits) {
            value = value * 10 + (line[at] - '0');
            fits = value <= INT32_MAX;
        }
    }
    if (at == from) {
        return false;
    }
    if (length != nullptr) {
        *length = fits ? static_cast<int32_t>(value) : -1;
    }
    return true;
}

bool MatchDigestChallenge(const std::string& line, std::string* realm, std::string* nonce)
{
    std::size_t at = 0;
    if (!ConsumeText(line, at, "WWW-Authenticate: Digest realm=\"")) {
        return false;
    }
    const std::size_t realmStart = at;
    while (at < line.size() && IsRealmCharacter(line[at])) {
        ++at;
    }
    const std::size_t realmEnd = at;
    if (realmEnd == realmStart || !ConsumeText(line, at, "\", nonce=\"")) {
        return false;
    }
    // The nonce runs to the next white space, which must be the blank after its closing
    // quote and comma: the nonce itself may hold quotes and commas.
    const std::size_t nonceStart = at;
    while (at < line.size() && !IsSpace(line[at])) {
        ++at;
    }
    const std::size_t runEnd = at;
    if (runEnd - nonceStart < 3 || line[runEnd - 2] != '"' || line[runEnd - 1] != ',' ||
        runEnd >= line.size() || line[runEnd] != ' ') {
        return false;
    }
    if (realm != nullptr) {
        *realm = line.substr(realmStart, realmEnd - realmStart);
    }
    if (nonce != nullptr) {
        *nonce = line.substr(nonceStart, runEnd - 2 - nonceStart);
    }
    return true;
}
