#include "util/password_cipher.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "util/atomic_file.h"

namespace quillon {

const char* const kEncryptedPasswordMarker = "{AES-256-GCM}";

bool IsEncryptedPassword(const std::string& value)
{
    return value.compare(0, std::strlen(kEncryptedPasswordMarker), kEncryptedPasswordMarker) == 0;
}

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext NewContext()
{
    return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

// The marker is authenticated too, so a value cannot be moved to another format version.
bool AddMarkerAsAad(EVP_CIPHER_CTX* context, bool encrypting)
{
    int ignored = 0;
    const auto* aad = reinterpret_cast<const unsigned char*>(kEncryptedPasswordMarker);
    const int length = static_cast<int>(std::strlen(kEncryptedPasswordMarker));
    return encrypting ? EVP_EncryptUpdate(context, nullptr, &ignored, aad, length) == 1
                      : EVP_DecryptUpdate(context, nullptr, &ignored, aad, length) == 1;
}

std::string Base64Encode(const std::vector<uint8_t>& bytes)
{
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), bytes.data(),
                                  static_cast<int>(bytes.size()));
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

bool Base64Decode(const std::string& text, std::vector<uint8_t>& bytes)
{
    if (text.empty() || text.size() % 4 != 0) {
        return false;
    }
    bytes.assign(text.size() / 4 * 3, 0);
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) {
        return false;
    }
    // EVP_DecodeBlock counts the bytes that padding stands for as decoded zeros.
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '=' && padding < 2; ++it) {
        ++padding;
    }
    bytes.resize(static_cast<std::size_t>(n) - padding);
    return true;
}

bool ReadAll(int fd, uint8_t* data, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

PasswordCipher::~PasswordCipher()
{
    OPENSSL_cleanse(key_.data(), key_.size());
}

PasswordCipher::KeyResult PasswordCipher::UseKeyFile(const std::string& path, bool create)
{
    hasKey_ = false;
    OPENSSL_cleanse(key_.data(), key_.size());
    if (create) {
        // Exclusive, so a key another process has just made is read, never replaced.
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd >= 0) {
            const bool made = RAND_bytes(key_.data(), static_cast<int>(key_.size())) == 1 &&
                              WriteAll(fd, key_.data(), key_.size()) == key_.size() &&
                              ::fsync(fd) == 0;
            const bool closed = ::close(fd) == 0;
            if (!made || !closed) {
                ::unlink(path.c_str());
                OPENSSL_cleanse(key_.data(), key_.size());
                return KeyResult::Unusable;
            }
            hasKey_ = true;
            return KeyResult::Created;
        }
        if (errno != EEXIST) {
            return KeyResult::Unusable;
        }
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? KeyResult::Missing : KeyResult::Unusable;
    }
    struct stat status;
    const bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                    status.st_size == static_cast<off_t>(key_.size()) &&
                    ReadAll(fd, key_.data(), key_.size());
    ::close(fd);
    if (!ok) {
        OPENSSL_cleanse(key_.data(), key_.size());
        return KeyResult::Unusable;
    }
    hasKey_ = true;
    return KeyResult::Loaded;
}

bool PasswordCipher::Encrypt(const std::string& clear, std::string& stored) const
{
    if (!hasKey_) {
        return false;
    }
    std::vector<uint8_t> sealed(kNonceBytes + clear.size() + kTagBytes);
    uint8_t* nonce = sealed.data();
    uint8_t* body = nonce + kNonceBytes;
    uint8_t* tag = body + clear.size();
    // A fresh random nonce per value: under one key, GCM must never see a nonce twice.
    if (RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1) {
        return false;
    }
    CipherContext context = NewContext();
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) != 1 ||
        !AddMarkerAsAad(context.get(), true)) {
        return false;
    }
    int length = 0;
    int finalLength = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(clear.data());
    if (EVP_EncryptUpdate(context.get(), body, &length, in, static_cast<int>(clear.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), body + length, &finalLength) != 1 ||
        static_cast<std::size_t>(length + finalLength) != clear.size() ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                            tag) != 1) {
        return false;
    }
    stored = kEncryptedPasswordMarker + Base64Encode(sealed);
    return true;
}

bool PasswordCipher::Decrypt(const std::string& stored, std::string& clear) const
{
    clear.clear();
    std::vector<uint8_t> sealed;
    if (!hasKey_ || !IsEncryptedPassword(stored) ||
        !Base64Decode(stored.substr(std::strlen(kEncryptedPasswordMarker)), sealed) ||
        sealed.size() < kNonceBytes + kTagBytes) {
        return false;
    }
    const std::size_t bodySize = sealed.size() - kNonceBytes - kTagBytes;
    uint8_t* nonce = sealed.data();
    uint8_t* body = nonce + kNonceBytes;
    uint8_t* tag = body + bodySize;
    CipherContext context = NewContext();
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) != 1 ||
        !AddMarkerAsAad(context.get(), false)) {
        return false;
    }
    std::vector<uint8_t> plain(bodySize + 1);
    int length = 0;
    int finalLength = 0;
    // The tag is checked by the final call: nothing is handed out before it passed.
    const bool ok =
        EVP_DecryptUpdate(context.get(), plain.data(), &length, body,
                          static_cast<int>(bodySize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                            tag) == 1 &&
        EVP_DecryptFinal_ex(context.get(), plain.data() + length, &finalLength) == 1;
    if (ok) {
        clear.assign(reinterpret_cast<const char*>(plain.data()),
                     static_cast<std::size_t>(length + finalLength));
    }
    OPENSSL_cleanse(plain.data(), plain.size());
    return ok;
}

}  // namespace quillon
