#include "util/password_cipher.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "plugin/clock.h"
#include "util/atomic_file.h"
#include "util/psleep.h"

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

enum class KeyFileState { Key, Absent, Empty, Unusable };

using KeyBytes = std::array<uint8_t, PasswordCipher::kKeyBytes>;

KeyFileState ReadKeyFile(const std::string& path, KeyBytes& key)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? KeyFileState::Absent : KeyFileState::Unusable;
    }
    struct stat status;
    KeyFileState state = KeyFileState::Unusable;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        if (status.st_size == 0) {
            state = KeyFileState::Empty;
        } else if (status.st_size == static_cast<off_t>(key.size()) &&
                   ReadAll(fd, key.data(), key.size())) {
            state = KeyFileState::Key;
        }
    }
    ::close(fd);
    return state;
}

std::string TemporaryPrefix(const std::string& path)
{
    return path + PasswordCipher::kKeyTemporaryInfix;
}

// A creation killed before it gave its file the name leaves the file behind, one per killed
// creation; a later creation takes them away. Whether a file is stale is judged by its age,
// so a creation running in another process at this moment normally keeps its file. Should a
// clock jump make it look old, that creation finds its file gone when it links it and fails
// this once: it never links a file it did not write, as no name is used twice.
void RemoveStaleTemporaries(const std::string& path)
{
    // Bounded, as the directory is the host's and may hold anything.
    constexpr int kMaxEntries = 65536;
    const std::string directory = DirectoryOf(path);
    const std::string prefix = TemporaryPrefix(path).substr(path.rfind('/') + 1);
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        return;
    }
    const time_t staleBefore = ::time(nullptr) - PasswordCipher::kStaleKeyTemporarySeconds;
    // The 64-bit form on every target: a 32-bit readdir fails where the file system hands out
    // 64-bit directory positions, as ext4 does to a 32-bit program under a 64-bit kernel that
    // cannot tell it is one (qemu-user).
    const dirent64* entry = nullptr;
    for (int seen = 0; seen < kMaxEntries && (entry = ::readdir64(dir)) != nullptr; ++seen) {
        struct stat status;
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 &&
            ::fstatat(dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && status.st_mtime < staleBefore) {
            ::unlinkat(dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

// Fresh random bytes into key, written and synced to a new owner-only file beside path
// whose name lands in temporary; false (and no file) when any step failed.
bool WriteKeyTemporary(const std::string& path, KeyBytes& key, std::string& temporary)
{
    temporary = TemporaryPrefix(path) + "XXXXXX";
    const int fd = ::mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Exactly owner-only, whatever the umask left of it.
    const bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 &&
                         RAND_bytes(key.data(), static_cast<int>(key.size())) == 1 &&
                         WriteAll(fd, key.data(), key.size()) == key.size() &&
                         ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

enum class Placement { Placed, Taken, Failed };

// Where hard links are not supported, a rename that refuses to replace does the same.
int LinkExclusively(const char* from, const char* to)
{
    if (::link(from, to) == 0) {
        return 0;
    }
#ifdef RENAME_NOREPLACE
    if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
        return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    }
#endif
    return -1;
}

// The lock on an empty key file is held only for a rename, but the host's thread must never
// wait on it unbounded: past this, the save goes without a key this once.
constexpr uint32_t kKeyLockWaitMs = 1000;
// Also the bound should the clock stand still, as a test's clock may.
constexpr int kKeyLockTries = static_cast<int>(kKeyLockWaitMs);

// False when another writer still holds the lock after kKeyLockWaitMs. True when locked, and
// also where the file system cannot lock at all (any error but EWOULDBLOCK): there the
// checks that follow are all that keeps writers apart.
bool LockWithin(int fd)
{
    const uint32_t start = GetTickCount();
    for (int tries = 1;; ++tries) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
            return true;
        }
        if (tries >= kKeyLockTries || TimeoutElapsed(start, kKeyLockWaitMs)) {
            return false;
        }
        psleep(1);
    }
}

// Renames temporary over the empty file under path. Writers that found it empty take turns
// through a lock on that file, and each renames only while the name still leads to the very
// file it locked, still empty: so of several, one replaces it and the others, once it lets
// go of the lock, read its key. Taken: another writer's key holds the name, or another
// writer has been replacing it for longer than a writer waits.
Placement ReplaceEmptyKeyFile(const std::string& temporary, const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return Placement::Failed;
    }
    if (!LockWithin(fd)) {
        ::close(fd);
        return Placement::Taken;
    }
    struct stat locked;
    struct stat named;
    const bool stillEmpty = ::fstat(fd, &locked) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino &&
                            S_ISREG(named.st_mode) && named.st_size == 0;
    Placement placement = Placement::Taken;
    if (stillEmpty) {
        placement = ::rename(temporary.c_str(), path.c_str()) == 0 ? Placement::Placed
                                                                 : Placement::Failed;
    }
    ::close(fd);
    return placement;
}

// Gives the complete key file under temporary the name path. Taken: another writer's file
// holds the name, and stays.
Placement PlaceKeyFile(const std::string& temporary, const std::string& path,
                       bool replacingEmpty)
{
    if (replacingEmpty) {
        return ReplaceEmptyKeyFile(temporary, path);
    }
    if (LinkExclusively(temporary.c_str(), path.c_str()) == 0) {
        return Placement::Placed;
    }
    return errno == EEXIST ? Placement::Taken : Placement::Failed;
}

}  // namespace

PasswordCipher::~PasswordCipher()
{
    OPENSSL_cleanse(key_.data(), key_.size());
}

PasswordCipher::KeyResult PasswordCipher::UseKeyFile(const std::string& path, bool create)
{
    hasKey_ = false;
    const KeyFileState state = ReadKeyFile(path, key_);
    if (state == KeyFileState::Key) {
        hasKey_ = true;
        return KeyResult::Loaded;
    }
    OPENSSL_cleanse(key_.data(), key_.size());
    if (state == KeyFileState::Unusable) {
        return KeyResult::Unusable;
    }
    if (!create) {
        return KeyResult::Missing;
    }
    return CreateKeyFile(path, state == KeyFileState::Empty);
}

PasswordCipher::KeyResult PasswordCipher::CreateKeyFile(const std::string& path,
                                                        bool replacingEmpty)
{
    RemoveStaleTemporaries(path);
    std::string temporary;
    if (!WriteKeyTemporary(path, key_, temporary)) {
        OPENSSL_cleanse(key_.data(), key_.size());
        return KeyResult::Unusable;
    }
    const Placement placement = PlaceKeyFile(temporary, path, replacingEmpty);
    ::unlink(temporary.c_str());
    // Passwords are about to be stored under this key: its name must survive a power cut
    // before they are, or the settings could outlive the only key that opens them.
    if (placement == Placement::Placed && SyncDirectoryOf(path)) {
        hasKey_ = true;
        return KeyResult::Created;
    }
    OPENSSL_cleanse(key_.data(), key_.size());
    if (placement == Placement::Taken && ReadKeyFile(path, key_) == KeyFileState::Key) {
        hasKey_ = true;
        return KeyResult::Loaded;
    }
    OPENSSL_cleanse(key_.data(), key_.size());
    return KeyResult::Unusable;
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
