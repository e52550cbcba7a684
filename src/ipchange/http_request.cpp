#include "ipchange/http_request.h"

#include <cstdio>

namespace {

bool HasLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

// The user name goes into a quoted string; a quote or backslash in it must not end it early.
std::string QuotedStringBody(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

}  // namespace

void CRequest::SetConnection(const std::string& newUser, const std::string& newPassword,
                             const std::string& token)
{
    user = newUser;
    password = newPassword;
    basicToken = token;
}

bool CRequest::BuildAuthorization(std::string& line, const std::string& extraUri)
{
    line.clear();
    if (HasLineBreak(user) || HasLineBreak(password)) {
        return false;
    }
    if (serverNonce.empty()) {
        line = "Authorization: Basic " + basicToken;
        return true;
    }
    if (!NewClientNonce()) {
        return false;
    }
    line = DigestLine(extraUri);
    return true;
}

std::string CRequest::DigestLine(const std::string& extraUri) const
{
    std::string uri = path;
    if (!extraUri.empty()) {
        uri += extraUri;
    } else if (!uris.empty()) {
        uri += uris.front();
    }
    char nc[9];
    std::snprintf(nc, sizeof nc, "%08x", static_cast<unsigned>(nonceCount));
    const std::string response =
        DigestResponse(user, realm, password, methodText, uri, serverNonce, nc, clientNonce);
    return "Authorization: Digest username=\"" + QuotedStringBody(user) + "\",realm=\"" + realm +
           "\",nonce=\"" + serverNonce + "\",uri=\"" + uri + "\",cnonce=\"" + clientNonce +
           "\",nc=" + nc + ",response=\"" + response + "\",qop=\"auth\"";
}
