/*
 * Drives PasswordCipher against real key files in a temporary directory. The first tests cover how
 * a key file is created, loaded, refused or replaced, also with several threads racing for it or
 * another writer holding its lock; the last two cover encrypting and decrypting values. The
 * fixture supplies the key's path, its raw bytes and a count of temporaries left beside it. The
 * lock test swaps the process-wide tick source for a scripted clock and puts the normal one back
 * right after the call it measures.
 */
#include "util/password_cipher.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "plugin/clock.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class PasswordCipherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.Made());
        keyFile_ = dir_.Path() + "/" + quillon::kPasswordKeyFileName;
    }
    // Returns the bytes unchanged. A file that cannot be opened also gives an empty string, so an
    // empty result does not prove that the file exists.
    std::string ReadKey() const
    {
        std::ifstream in(keyFile_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Files beside the key whose names its creation writes under.
    std::size_t Temporaries() const
    {
        const std::string prefix =
            std::string(quillon::kPasswordKeyFileName) + quillon::PasswordCipher::kKeyTemporaryInfix;
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(dir_.Path())) {
            // rfind with position 0 tries a match at the start only, which makes this a
            // starts-with test.
            count += entry.path().filename().string().rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }

    qtest::TemporaryDirectory dir_{"cipher"};
    std::string keyFile_;
};

using KeyResult = quillon::PasswordCipher::KeyResult;

TEST_F(PasswordCipherTest, KeyFileIsMadeOnceOwnerOnlyAndThenReused)
{
    quillon::PasswordCipher reader;
    EXPECT_EQ(reader.UseKeyFile(keyFile_, false), KeyResult::Missing);
    EXPECT_FALSE(reader.HasKey());
    EXPECT_FALSE(fs::exists(keyFile_));

    // With the umask cleared, the 0600 checked below has to come from the cipher itself; a usual
    // mask could hide wider permissions.
    const mode_t previousMask = umask(0);
    quillon::PasswordCipher maker;
    EXPECT_EQ(maker.UseKeyFile(keyFile_, true), KeyResult::Created);
    umask(previousMask);
    struct stat status;
    ASSERT_EQ(stat(keyFile_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_size, 32);
    const std::string key = ReadKey();
    EXPECT_EQ(Temporaries(), 0u);

    // A second maker finds the key and must not replace it.
    quillon::PasswordCipher second;
    EXPECT_EQ(second.UseKeyFile(keyFile_, true), KeyResult::Loaded);
    EXPECT_EQ(ReadKey(), key);
    std::string stored;
    std::string clear;
    // Encrypting with one cipher and decrypting with the other shows that both hold the same key,
    // which the unchanged file alone would not.
    ASSERT_TRUE(maker.Encrypt("camera pass", stored));
    ASSERT_TRUE(second.Decrypt(stored, clear));
    EXPECT_EQ(clear, "camera pass");
}

TEST_F(PasswordCipherTest, KeyFileOfTheWrongSizeIsNeverReplaced)
{
    // The sizes are one byte, one short of the 32-byte key and one over it. Size 0 is treated
    // differently and has its own test.
    for (const std::string& content :
         {std::string(1, 'k'), std::string(31, 'k'), std::string(33, 'k')}) {
        SCOPED_TRACE(content.size());
        // The unnamed stream is closed at the end of the statement, so the content is in the file
        // before a cipher opens it.
        std::ofstream(keyFile_, std::ios::binary | std::ios::trunc) << content;
        for (const bool create : {true, false}) {
            quillon::PasswordCipher cipher;
            EXPECT_EQ(cipher.UseKeyFile(keyFile_, create), KeyResult::Unusable);
            EXPECT_FALSE(cipher.HasKey());
            std::string stored;
            EXPECT_FALSE(cipher.Encrypt("x", stored));
            EXPECT_EQ(ReadKey(), content);
        }
    }
    EXPECT_EQ(Temporaries(), 0u);
}

// An empty key file is what a creation that wrote in place left when it was cut short.
TEST_F(PasswordCipherTest, EmptyKeyFileCountsAsNoneAndIsReplaced)
{
    std::ofstream(keyFile_, std::ios::binary | std::ios::trunc).flush();
    quillon::PasswordCipher reader;
    EXPECT_EQ(reader.UseKeyFile(keyFile_, false), KeyResult::Missing);
    EXPECT_EQ(ReadKey(), "");

    quillon::PasswordCipher maker;
    EXPECT_EQ(maker.UseKeyFile(keyFile_, true), KeyResult::Created);
    struct stat status;
    // lstat does not follow a symbolic link, so the check below proves that the path itself is a
    // regular file.
    ASSERT_EQ(lstat(keyFile_.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_size, 32);
    EXPECT_EQ(Temporaries(), 0u);
    std::string stored;
    std::string clear;
    ASSERT_TRUE(maker.Encrypt("camera pass", stored));
    quillon::PasswordCipher later;
    EXPECT_EQ(later.UseKeyFile(keyFile_, true), KeyResult::Loaded);
    ASSERT_TRUE(later.Decrypt(stored, clear));
    EXPECT_EQ(clear, "camera pass");

    // Behind a symbolic link, the empty file is not replaced by a file of our own.
    const std::string target = dir_.Path() + "/empty";
    std::ofstream(target, std::ios::binary).flush();
    // symlink fails when the name already exists, so the key created above has to go first.
    fs::remove(keyFile_);
    ASSERT_EQ(symlink(target.c_str(), keyFile_.c_str()), 0);
    quillon::PasswordCipher linked;
    EXPECT_EQ(linked.UseKeyFile(keyFile_, true), KeyResult::Unusable);
    EXPECT_TRUE(fs::is_symlink(keyFile_));
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(Temporaries(), 0u);
}

TEST_F(PasswordCipherTest, KeyCreationRemovesOnlyStaleTemporaries)
{
    const std::string prefix = keyFile_ + quillon::PasswordCipher::kKeyTemporaryInfix;
    const std::string stale = prefix + "Aaaaa1";
    const std::string fresh = prefix + "Bbbbb2";
    const std::string other = dir_.Path() + "/QuillonPI.xml.pending";
    for (const std::string& name : {stale, fresh, other}) {
        std::ofstream(name, std::ios::binary) << "partial";
    }
    // Access and modification time, both an hour back. Stale is then both old and named like a key
    // temporary; fresh has the name but not the age, and other has the age but not the name, so
    // neither property alone may lead to removal.
    const timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, stale.c_str(), old, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), old, 0), 0);

    quillon::PasswordCipher maker;
    EXPECT_EQ(maker.UseKeyFile(keyFile_, true), KeyResult::Created);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));  // a creation under way in another process, maybe
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(Temporaries(), 1u);
}

TEST_F(PasswordCipherTest, CreatorsRacingForOneKeyFileAllEndUpWithTheSameKey)
{
    constexpr int kRounds = 20;
    constexpr int kCreators = 6;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        fs::remove(keyFile_);
        // Even rounds start without a file and odd ones with an empty file, so creating and
        // replacing are each raced ten times.
        if (round % 2 == 1) {
            std::ofstream(keyFile_, std::ios::binary).flush();  // an empty one to replace
        }
        // Both vectors reach their full size before the threads start, and each thread uses only
        // its own index, so no lock is needed.
        std::vector<std::unique_ptr<quillon::PasswordCipher>> ciphers;
        std::vector<KeyResult> results(kCreators);
        for (int i = 0; i < kCreators; ++i) {
            ciphers.push_back(std::make_unique<quillon::PasswordCipher>());
        }
        // A spinning start gate: a thread counts itself in and then loops until all six have, so
        // that the calls to UseKeyFile overlap as far as possible.
        std::atomic<int> waiting{kCreators};
        std::vector<std::thread> creators;
        for (int i = 0; i < kCreators; ++i) {
            creators.emplace_back([&, i] {
                --waiting;
                while (waiting.load() > 0) {
                }
                results[i] = ciphers[i]->UseKeyFile(keyFile_, true);
            });
        }
        for (auto& t : creators) {
            t.join();
        }
        std::string stored;
        ASSERT_EQ(fs::file_size(keyFile_), 32u);
        // The reference is a cipher loaded from the finished file. A creator that kept a key of
        // its own, later overwritten, would fail to decrypt what this one encrypts.
        quillon::PasswordCipher fromFile;
        ASSERT_EQ(fromFile.UseKeyFile(keyFile_, false), KeyResult::Loaded);
        ASSERT_TRUE(fromFile.Encrypt("same key", stored));
        int created = 0;
        for (int i = 0; i < kCreators; ++i) {
            created += results[i] == KeyResult::Created ? 1 : 0;
            // Every creator that holds a key holds the one in the file.
            if (ciphers[i]->HasKey()) {
                std::string clear;
                EXPECT_TRUE(ciphers[i]->Decrypt(stored, clear)) << i;
            }
        }
        EXPECT_EQ(created, 1);
        // A creator that finds the empty file being replaced waits for the key.
        for (KeyResult result : results) {
            EXPECT_NE(result, KeyResult::Unusable);
        }
        EXPECT_EQ(Temporaries(), 0u);
    }
}

// Another writer holding the lock on the empty key file, as the fake clock's readings go
// by: it links its key in and lets go at reading releaseAt (never when 0).
struct LockHolder {
    // The descriptor that owns the lock; closing it releases the lock. It is -1 once the holder
    // has let go, which tells the test not to close it again.
    int lockedFd = -1;
    std::string keyFile;
    std::string key;  // what it links in
    int releaseAt = 0;
    int readings = 0;
};
LockHolder g_holder;

// Plays the other writer from inside the clock: the waiting cipher's own readings move time on and
// trigger the release, so the scene needs no second thread and takes the same course on each run.
uint32_t HolderClock()
{
    ++g_holder.readings;
    if (g_holder.readings == g_holder.releaseAt) {
        // The key is written in full under another name and renamed over the empty file before the
        // lock is released. Once the lock is free, the path therefore already leads to a complete
        // key.
        const std::string temporary = g_holder.keyFile + ".holder";
        std::ofstream(temporary, std::ios::binary) << g_holder.key;
        std::rename(temporary.c_str(), g_holder.keyFile.c_str());
        close(g_holder.lockedFd);
        g_holder.lockedFd = -1;
    }
    // Every reading a tenth of a second later: the wait is measured on this clock.
    return static_cast<uint32_t>(g_holder.readings) * 100;
}

TEST_F(PasswordCipherTest, AWriterWaitsUpToASecondForAnEmptyKeyFileBeingReplaced)
{
    // The first reading gives 100 ms. Release at reading 5 comes at 500 ms, 0.4 s after the start,
    // and at reading 10 at 1000 ms, 0.9 s after it. Without a release, the limit of one second is
    // reached at 1100 ms, which is reading 11.
    const struct {
        const char* title;
        int releaseAt;
        KeyResult expected;
    } cases[] = {
        {"the holder links its key in after 0.4 s", 5, KeyResult::Loaded},
        {"the holder links its key in after 0.9 s", 10, KeyResult::Loaded},
        {"the holder keeps the lock past 1 s", 0, KeyResult::Unusable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        fs::remove(keyFile_);
        std::ofstream(keyFile_, std::ios::binary).flush();
        // Sets the reading count back to zero, so that each case starts its clock afresh.
        g_holder = LockHolder();
        g_holder.keyFile = keyFile_;
        g_holder.key = std::string(32, '\x5a');
        g_holder.releaseAt = c.releaseAt;
        // A flock lock belongs to the open file, not to the process, so this descriptor conflicts
        // with a separate open of the same file even within one process.
        g_holder.lockedFd = open(keyFile_.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(g_holder.lockedFd, 0);
        ASSERT_EQ(flock(g_holder.lockedFd, LOCK_EX | LOCK_NB), 0);
        SetTickSource(&HolderClock);

        quillon::PasswordCipher waiter;
        const KeyResult result = waiter.UseKeyFile(keyFile_, true);
        SetTickSource(nullptr);
        // Still open only when the holder did not let go, the case with releaseAt 0.
        if (g_holder.lockedFd >= 0) {
            close(g_holder.lockedFd);
        }
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(waiter.HasKey(), c.expected == KeyResult::Loaded);
        // The holder's key stays; a holder that never let go keeps its empty file.
        EXPECT_EQ(ReadKey(), c.releaseAt != 0 ? g_holder.key : "");
        // It gave up a second after it began, by its clock, not before.
        EXPECT_EQ(g_holder.readings, c.releaseAt != 0 ? c.releaseAt : 11);
        EXPECT_EQ(Temporaries(), 0u);
    }
}

TEST_F(PasswordCipherTest, ValuesRoundTripAndCarryTheMarker)
{
    quillon::PasswordCipher cipher;
    ASSERT_EQ(cipher.UseKeyFile(keyFile_, true), KeyResult::Created);
    // The length of 10 on the last value keeps its NUL and the text behind it; without it the
    // string would end at "nul".
    const std::string values[] = {"",
                                  "a",
                                  "s3cret!",
                                  "p\xc3\xa4sswort \"<&>\"",
                                  std::string(300, 'z'),
                                  std::string("nul\0inside", 10)};
    for (const std::string& value : values) {
        SCOPED_TRACE(value.size());
        std::string stored;
        ASSERT_TRUE(cipher.Encrypt(value, stored));
        EXPECT_TRUE(quillon::IsEncryptedPassword(stored));
        // The search starts behind the marker, so the base64 alphabet is required of the rest
        // alone.
        EXPECT_EQ(stored.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=",
                      std::strlen(quillon::kEncryptedPasswordMarker)),
                  std::string::npos);
        // An empty value is found in any string, and a single letter can turn up in base64 by
        // chance, so short values are left out.
        if (value.size() > 3) {
            EXPECT_EQ(stored.find(value), std::string::npos);
        }
        std::string again;
        ASSERT_TRUE(cipher.Encrypt(value, again));
        EXPECT_NE(again, stored) << "a nonce was used twice";
        // Filled beforehand so that a Decrypt that reports success without writing its output is
        // noticed, above all for the empty value.
        std::string clear = "junk";
        ASSERT_TRUE(cipher.Decrypt(stored, clear));
        EXPECT_EQ(clear, value);
    }
}

TEST_F(PasswordCipherTest, AnythingNotMadeUnderThisKeyIsRefused)
{
    quillon::PasswordCipher cipher;
    ASSERT_EQ(cipher.UseKeyFile(keyFile_, true), KeyResult::Created);
    std::string stored;
    ASSERT_TRUE(cipher.Encrypt("s3cret!", stored));
    std::string flipped = stored;
    // Choosing between A and B guarantees a different character. Six from the end lies before the
    // last group of four, where padding would stand, so the change reaches the encoded data.
    flipped[flipped.size() - 6] = flipped[flipped.size() - 6] == 'A' ? 'B' : 'A';

    // This cipher has a valid key from its own file, so its refusal comes from the key being
    // different, not from having none.
    quillon::PasswordCipher other;
    ASSERT_EQ(other.UseKeyFile(dir_.Path() + "/other.key", true), KeyResult::Created);
    quillon::PasswordCipher keyless;

    const std::string marker = quillon::kEncryptedPasswordMarker;
    // Cutting four characters removes one whole base64 group, so what is left still has a valid
    // base64 length and has to be refused for its content.
    const struct {
        const char* title;
        const quillon::PasswordCipher& cipher;
        std::string value;
    } cases[] = {
        {"another key", other, stored},
        {"no key", keyless, stored},
        {"changed byte", cipher, flipped},
        {"cut short", cipher, stored.substr(0, stored.size() - 4)},
        {"too short for nonce and tag", cipher, marker + "AAAA"},
        {"not base64", cipher, marker + "!!!!"},
        {"marker alone", cipher, marker},
        {"clear value", cipher, "s3cret!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::string clear = "junk";
        EXPECT_FALSE(c.cipher.Decrypt(c.value, clear));
        // A refusal also has to empty the output, so a caller cannot go on with text left there
        // from before.
        EXPECT_EQ(clear, "");
    }
}

}  // namespace
