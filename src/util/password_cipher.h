// Camera passwords at rest: AES-256-GCM under a key the installation keeps in a file of its
// own, beside the settings file and never inside it or the program. A stored value is
// kEncryptedPasswordMarker followed by base64 of nonce, ciphertext and tag; a value without
// the marker is a clear password from a file written before passwords were encrypted.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quillon {

// The key file's name, in the directory of the settings file.
constexpr const char* kPasswordKeyFileName = "QuillonPI.key";

extern const char* const kEncryptedPasswordMarker;

bool IsEncryptedPassword(const std::string& value);

class PasswordCipher {
public:
    static constexpr std::size_t kKeyBytes = 32;
    static constexpr std::size_t kNonceBytes = 12;
    static constexpr std::size_t kTagBytes = 16;

    PasswordCipher() = default;
    ~PasswordCipher();
    PasswordCipher(const PasswordCipher&) = delete;
    PasswordCipher& operator=(const PasswordCipher&) = delete;

    enum class KeyResult {
        Loaded,
        Created,
        Missing,   // no key file, and none was to be made
        Unusable,  // a key file that cannot be read or is not exactly kKeyBytes long
    };

    // Reads the key from path; when create is set and there is no key file, makes one with
    // fresh random bytes, owner-only, never replacing a file another writer made meanwhile.
    // An empty key file holds no key: it counts as no key file, and a creation replaces it.
    // A creation writes and syncs the key under a temporary name beside path (path followed
    // by kKeyTemporaryInfix and six characters) and only then gives it the name, so a crash
    // leaves the complete key under path or none; a temporary file a crash left there is
    // removed by a later creation once it is kStaleKeyTemporarySeconds old.
    KeyResult UseKeyFile(const std::string& path, bool create);
    bool HasKey() const { return hasKey_; }

    // The stored form of clear; false only when the cipher itself fails.
    bool Encrypt(const std::string& clear, std::string& stored) const;
    // The clear password of a marked value; false when it was not made under this key or
    // was changed since (or there is no key).
    bool Decrypt(const std::string& stored, std::string& clear) const;

    static constexpr const char* kKeyTemporaryInfix = ".pending.";
    static constexpr long kStaleKeyTemporarySeconds = 60;

private:
    KeyResult CreateKeyFile(const std::string& path, bool replacingEmpty);

    std::array<uint8_t, kKeyBytes> key_{};
    bool hasKey_ = false;
};

}  // namespace quillon
