/*
 * Checks key and IV creation from the random bytes up to a working cipher. The fixture supplies a
 * temporary master key and captures the default logger, so tests can compare the log lines with
 * how far creation got. The created key text is also taken back through getUnprotectedBlob and
 * used to encrypt and decrypt.
 */
#include "crypto/CryptoExceptions.h"
#include "crypto/KeyMaterial.h"
#include "crypto/Utils.h"
#include "crypto/testing/TestKeys.h"
#include "util/testing/CapturedLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <spdlog/spdlog.h>
#include <string>

namespace zl::abap::crypto {
namespace {

using ::testing::ElementsAre;

bool isLowerHex(const std::string& text) { return text.find_first_not_of("0123456789abcdef") == std::string::npos; }

using crypto::testing::bytesOf;

// Routes the default logger, where key creation reports, into a captured log.
class KeyMaterialTest : public ::testing::Test {
protected:
    // The member initializers have run by now, so `previous` already holds the old logger. The
    // destructor puts it back before `log` is destroyed.
    KeyMaterialTest() { spdlog::set_default_logger(log.logger()); }
    ~KeyMaterialTest() override { spdlog::set_default_logger(previous); }

    testing::TempMachineKey machineKey;
    zl::abap::testing::CapturedLog log;
    std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
};

TEST(RandomBytes, GivesTheAskedNumberOfFreshBytes)
{
    EXPECT_TRUE(crypto::randomBytes(0).empty());
    const CNGVarBuf first = crypto::randomBytes(32);
    const CNGVarBuf second = crypto::randomBytes(32);
    ASSERT_EQ(first.size(), 32u);
    EXPECT_FALSE(std::ranges::equal(first.span(), second.span()));
}

TEST(HexEncode, BothFormsWriteLowerCaseDigitsInByteOrder)
{
    // The first byte needs its leading zero kept, and the other two are negative where char is
    // signed, so a sign-extending encoder would fail here.
    const std::string text = "\x01\xab\xff";
    const CNGVarBuf buffer(bytesOf(text));
    EXPECT_EQ(hexEncode(bytesOf(text)), "01abff");
    EXPECT_EQ(hexEncode(buffer), "01abff");
    EXPECT_EQ(hexEncode(CNGVarBuf()), "");
}

TEST_F(KeyMaterialTest, IvIsOneBlockOfFreshRandomHex)
{
    const std::string iv = createIv();
    EXPECT_EQ(iv.size(), 32u);
    EXPECT_TRUE(isLowerHex(iv)) << iv;
    EXPECT_NE(createIv(), iv);
    // Two pairs, because createIv ran twice above.
    EXPECT_THAT(log.lines("debug"), ElementsAre("Create IV", "Created IV", "Create IV", "Created IV"));
}

TEST_F(KeyMaterialTest, ProtectedKeyUnprotectsToAnAesKeyOnThisMachine)
{
    const std::string hex = createProtectedKey();
    EXPECT_THAT(log.lines("debug"), ElementsAre("Create symmetric key", "Created symmetric key"));
    ASSERT_FALSE(hex.empty());
    EXPECT_EQ(hex.size() % 2, 0u);
    EXPECT_TRUE(isLowerHex(hex)) << hex;
    // Each call draws a new secret, so two results must differ.
    EXPECT_NE(createProtectedKey(), hex);

    const UnprotectedBlob blob = getUnprotectedBlob(ProtectedHexStr{hex});
    const CNGProvider provider;
    const CNGKey key(provider, blob.bytes());
    const CNGVarBuf iv = crypto::randomBytes(16);
    const CNGVarBuf cipher = key.encrypt(iv.span(), bytesOf("secret"));
    const CNGVarBuf plain = key.decrypt(iv.span(), cipher.span());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.data()), plain.size()), "secret");

    // The same text must stop working once another master key is in force, which shows the
    // protection is tied to that key.
    machineKey.use(machineKey.dir() / "other.key");
    EXPECT_THROW(getUnprotectedBlob(ProtectedHexStr{hex}), CNGException);
}

TEST_F(KeyMaterialTest, KeyThatCannotBeProtectedIsNotReturned)
{
    // A regular file stands where the key path needs a folder, so no master key can be read or
    // created there. The missing "Created" line shows that the exception came before the end.
    std::ofstream(machineKey.dir() / "file") << "not a folder";
    machineKey.use(machineKey.dir() / "file" / "machine.key");
    EXPECT_THROW(createProtectedKey(), CNGException);
    EXPECT_THAT(log.lines("debug"), ElementsAre("Create symmetric key"));
}

} // namespace
} // namespace zl::abap::crypto
