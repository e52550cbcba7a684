// The authorisation state of one camera connection: Basic until the camera sent a Digest
// challenge, Digest (qop "auth") after it. One per HTTP client, so the nonce, the realm and the
// nonce count survive between its transactions.
#pragma once

#include <deque>
#include <string>

#include "ipchange/md5_authenticator.h"

class CRequest : public MD5Authenticator {
public:
    ~CRequest() override = default;

    void SetConnection(const std::string& newUser, const std::string& newPassword,
                       const std::string& token);
    void PushBackUri(const std::string& text) { uris.push_back(text); }
    void ClearUris() { uris.clear(); }
    void SetPath(const std::string& text) { path = text; }
    void SetMethodText(const std::string& text) { methodText = text; }
    void SetRealm(const std::string& text) { realm = text; }
    const std::string& Realm() const { return realm; }

    // The "Authorization" line without its line end. False, and an empty line, when the user
    // name or the password holds CR or LF (they would end the header early) or no client nonce
    // could be made.
    bool BuildAuthorization(std::string& line, const std::string& extraUri);

private:
    std::string DigestLine(const std::string& extraUri) const;

    std::string user;
    std::string password;
    std::string basicToken;
    std::deque<std::string> uris;
    std::string path = "/cgi-bin/";
    std::string methodText = "GET";
    std::string realm = "Authentication Login";
};
