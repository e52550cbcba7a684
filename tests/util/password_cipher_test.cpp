#include "util/password_cipher.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
    std::string ReadKey() const
    {
        std::ifstream in(keyFile_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

    const mode_t previousMask = umask(0);
    quillon::PasswordCipher maker;
    EXPECT_EQ(maker.UseKeyFile(keyFile_, true), KeyResult::Created);
    umask(previousMask);
    struct stat status;
    ASSERT_EQ(stat(keyFile_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_size, 32);
    const std::string key = ReadKey();

    // A second maker finds the key and must not replace it.
    quillon::PasswordCipher second;
    EXPECT_EQ(second.UseKeyFile(keyFile_, true), KeyResult::Loaded);
    EXPECT_EQ(ReadKey(), key);
    std::string stored;
    std::string clear;
    ASSERT_TRUE(maker.Encrypt("camera pass", stored));
    ASSERT_TRUE(second.Decrypt(stored, clear));
    EXPECT_EQ(clear, "camera pass");
}

TEST_F(PasswordCipherTest, KeyFileOfTheWrongSizeIsNotUsed)
{
    for (const std::string& content :
         {std::string(""), std::string(31, 'k'), std::string(33, 'k')}) {
        SCOPED_TRACE(content.size());
        std::ofstream(keyFile_, std::ios::binary | std::ios::trunc) << content;
        quillon::PasswordCipher cipher;
        EXPECT_EQ(cipher.UseKeyFile(keyFile_, true), KeyResult::Unusable);
        EXPECT_FALSE(cipher.HasKey());
        std::string stored;
        EXPECT_FALSE(cipher.Encrypt("x", stored));
        EXPECT_EQ(ReadKey(), content);
    }
}

TEST_F(PasswordCipherTest, ValuesRoundTripAndCarryTheMarker)
{
    quillon::PasswordCipher cipher;
    ASSERT_EQ(cipher.UseKeyFile(keyFile_, true), KeyResult::Created);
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
        EXPECT_EQ(stored.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=",
                      std::strlen(quillon::kEncryptedPasswordMarker)),
                  std::string::npos);
        if (value.size() > 3) {
            EXPECT_EQ(stored.find(value), std::string::npos);
        }
        std::string again;
        ASSERT_TRUE(cipher.Encrypt(value, again));
        EXPECT_NE(again, stored) << "a nonce was used twice";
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
    flipped[flipped.size() - 6] = flipped[flipped.size() - 6] == 'A' ? 'B' : 'A';

    quillon::PasswordCipher other;
    ASSERT_EQ(other.UseKeyFile(dir_.Path() + "/other.key", true), KeyResult::Created);
    quillon::PasswordCipher keyless;

    const std::string marker = quillon::kEncryptedPasswordMarker;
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
        EXPECT_EQ(clear, "");
    }
}

}  // namespace
