#include "ipchange/md5_authenticator.h"

#include <cstddef>
#include <cstring>

#include <openssl/evp.h>

#include "plugin/guid.h"

namespace {

constexpr std::size_t kClientNonceCharacters = 64;

bool RandomBytes(unsigned char* out, std::size_t size)
{
    while (size > 0) {
        GUID guid;
        if (CoCreateGuid(&guid) != 0) {
            return false;
        }
        const std::size_t take = size < sizeof guid ? size : sizeof guid;
        std::memcpy(out, &guid, take);
        out += take;
        size -= take;
    }
    return true;
}

}  // namespace

std::string Md5Hex(const std::string& text, unsigned char rawDigest[16])
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1 ||
        size != 16) {
        return std::string();
    }
    if (rawDigest != nullptr) {
        std::memcpy(rawDigest, digest, 16);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string hex(32, '0');
    for (unsigned i = 0; i < 16; ++i) {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
    return hex;
}

std::string DigestResponse(const std::string& user, const std::string& realm,
                           const std::string& password, const std::string& method,
                           const std::string& uri, const std::string& serverNonce,
                           const std::string& nc, const std::string& clientNonce)
{
    const std::string ha1 = Md5Hex(user + ":" + realm + ":" + password);
    const std::string ha2 = Md5Hex(method + ":" + uri);
    return Md5Hex(ha1 + ":" + serverNonce + ":" + nc + ":" + clientNonce + ":auth:" + ha2);
}

bool MD5Authenticator::NewClientNonce()
{
    unsigned char random[kClientNonceCharacters];
    if (!RandomBytes(random, sizeof random)) {
        return false;
    }
    std::string characters(kClientNonceCharacters, '0');
    for (std::size_t i = 0; i < kClientNonceCharacters; ++i) {
        // A byte scaled to 0..35: at most 255 * 36, far inside the range of unsigned.
        const unsigned v = static_cast<unsigned>(random[i]) * 36u / 256u;
        characters[i] = static_cast<char>(v < 10 ? '0' + v : 'a' + (v - 10));
    }
    clientNonce = Md5HexOf(characters);
    // The count never shows 0 on the wire: 0xFFFFFFFF is followed by 1.
    nonceCount = nonceCount == 0xFFFFFFFFu ? 1u : nonceCount + 1u;
    return true;
}
