// The Digest side of a camera connection's authorisation: the nonce count, the server's and
// the client's nonces, and the MD5 arithmetic of RFC 2617.
#pragma once

#include <cstdint>
#include <string>

// Lower-case hexadecimal MD5 of text; the raw digest goes to rawDigest when given.
std::string Md5Hex(const std::string& text, unsigned char rawDigest[16] = nullptr);

// The RFC 2617 response with qop "auth": MD5 of HA1:nonce:nc:cnonce:auth:HA2, where HA1 is
// MD5 of user:realm:password and HA2 of method:uri.
std::string DigestResponse(const std::string& user, const std::string& realm,
                           const std::string& password, const std::string& method,
                           const std::string& uri, const std::string& serverNonce,
                           const std::string& nc, const std::string& clientNonce);

class MD5Authenticator {
public:
    virtual ~MD5Authenticator() = default;

    // A fresh client nonce, and the nonce count advanced. False when no random bytes could be
    // had; then nothing changes.
    bool NewClientNonce();

    void SetServerNonce(const std::string& nonce) { serverNonce = nonce; }
    const std::string& ServerNonce() const { return serverNonce; }
    const std::string& ClientNonce() const { return clientNonce; }
    uint32_t NonceCount() const { return nonceCount; }

protected:
    std::string Md5HexOf(const std::string& text) { return Md5Hex(text, lastDigest); }

    uint32_t nonceCount = 1;
    std::string serverNonce;
    std::string clientNonce;
    unsigned char lastDigest[16] = {};
};
