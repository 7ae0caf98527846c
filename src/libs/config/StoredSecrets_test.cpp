/*
 * Encrypts and decrypts under a temporary machine key and checks results, stored form and exact
 * error texts. Each test gets its own key settings from the fixture; the failure tables then spoil
 * one input at a time and compare the outcome as a single string. Further tests swap the machine
 * key, count open descriptors and use the published configuration. The final one checks the hex
 * error texts without any key.
 */
#include "config/ConfigExceptions.h"
#include "config/ConfigReader.h"
#include "config/StoredSecrets.h"
#include "config/testing/ConfigPerTest.h"
#include "config/testing/ConfigText.h"
#include "crypto/CryptoExceptions.h"
#include "crypto/testing/TestKeys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <typeinfo>

namespace zl::abap::config {
namespace {

namespace ts = crypto::testing;

// Wraps the generated key and IV into settings; the two directories are placeholders that
// encryption and decryption do not read.
settings settingsOf(const ts::KeySettings& keys) { return {"/opt/agent", "/srv/agent", {keys.key}, keys.iv}; }

// "<exception type>: <text>" of what `call` throws, or its result.
std::string secretOutcome(const std::function<std::string()>& call)
{
    // Handlers are tried from top to bottom and the first match gives the prefix, so the specific
    // types stand before the general std::runtime_error.
    try {
        return call();
    } catch (const crypto::HexConversionException& e) {
        return std::string("HexConversionException: ") + e.what();
    } catch (const crypto::CNGException& e) {
        return std::string("CNGException: ") + e.what();
    } catch (const util::AgentException& e) {
        return std::string("AgentException: ") + e.what();
    } catch (const std::runtime_error& e) {
        return std::string("runtime_error: ") + e.what();
    }
}

// machineKey stands before keys and is therefore set up first; configured is built from keys and
// so has to follow it.
class StoredSecretsTest : public ::testing::Test {
protected:
    ts::TempMachineKey machineKey;
    ts::KeySettings keys = ts::newKeySettings();
    settings configured = settingsOf(keys);
};

TEST_F(StoredSecretsTest, RoundTripsThroughTheProductionDecryption)
{
    // The lengths 0, 1, 15, 16 and 17 lie around the 16-byte block, where the padding changes; the
    // last text holds characters of two and three UTF-8 bytes.
    for (const std::string& plain : std::vector<std::string>{"", "x", std::string(15, 'a'), std::string(16, 'b'), std::string(17, 'c'),
                                    std::string("p\xC3\xA4sswort \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC")}) {
        const std::string stored = encryptSecret(plain, configured);
        // Padding adds 1 to 16 bytes and hex doubles the size: 15 bytes give (0 + 1) * 16 = 16
        // bytes or 32 digits, 16 bytes give 2 blocks or 64 digits. An empty secret is the
        // exception and stays empty.
        EXPECT_EQ(stored.size(), plain.empty() ? 0 : 2 * (plain.size() / 16 + 1) * 16) << plain;
        EXPECT_EQ(decryptValue(stored, configured), plain) << plain;
    }
    // Encryption writes lower case, but decoding has to accept upper-case digits as well.
    std::string upper = encryptSecret("secret", configured);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(decryptValue(upper, configured), "secret");
}

TEST_F(StoredSecretsTest, EncryptionIsLowerCaseHexAndRepeatable)
{
    for (const std::string& plain : {std::string("x"), std::string(16, 'b'), std::string("\xC3\xA9t\xC3\xA9")}) {
        const std::string stored = encryptSecret(plain, configured);
        EXPECT_EQ(stored.find_first_not_of("0123456789abcdef"), std::string::npos) << stored;
        // With key and IV fixed, CBC gives the same ciphertext for the same plain text.
        EXPECT_EQ(encryptSecret(plain, configured), stored) << "one IV for every value";
    }
    EXPECT_EQ(encryptSecret("x", configured).size(), 32u);
    EXPECT_EQ(encryptSecret(std::string(16, 'b'), configured).size(), 64u);
    // Guards against the cipher writing its chaining state back into the configured IV.
    EXPECT_EQ(configured, settingsOf(keys)) << "the configured IV is left as it was";
}

TEST_F(StoredSecretsTest, EncryptionFailuresAndTheKeylessPassThrough)
{
    // "zz" as IV shows which steps run: without a key it goes unnoticed, with a key it is refused
    // even for an empty secret, because the IV is decoded before anything is encrypted.
    const struct {
        const char* name;
        std::string key;
        std::string iv;
        std::string plain;
        std::string expected;
    } cases[] = {
        {"no key: the IV is not read", "", "zz", "plain text", "plain text"},
        {"no key, empty secret", "", "zz", "", ""},
        {"IV not hex", keys.key, "zz", "secret",
         "HexConversionException: Error: Invalid hex string. Reason: 'InvalidHexCharacter'"},
        {"IV of odd length", keys.key, keys.iv + "0", "secret",
         "HexConversionException: Error: Invalid hex string. Reason: 'InvalidHexLength'"},
        {"IV not hex, empty secret", keys.key, "zz", "",
         "HexConversionException: Error: Invalid hex string. Reason: 'InvalidHexCharacter'"},
        {"IV of 15 bytes", keys.key, keys.iv.substr(0, 30), "secret", "CNGException: The parameter is incorrect.\r\n"},
        {"odd-length key text", "abc", keys.iv, "secret", "AgentException: Invalid database key representation: 'abc'"},
        {"empty secret with a key", keys.key, keys.iv, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(secretOutcome([&] { return encryptSecret(c.plain, {"/i", "/u", {c.key}, c.iv}); }), c.expected)
            << c.name;

    // From here the key in configured no longer belongs to the machine key in use, so unprotecting
    // it fails. newKeySettings is called for its effect and its result is dropped.
    machineKey.use(machineKey.dir() / "other.key");
    ts::newKeySettings();
    EXPECT_EQ(secretOutcome([&] { return encryptSecret("secret", configured); }),
              "CNGException: Key not valid for use in specified state.\r\n");
}

TEST_F(StoredSecretsTest, TableOfFailures)
{
    // A valid ciphertext of one block, 32 digits, that the rows below pass on whole or damage in
    // one place.
    const std::string secret = encryptSecret("secret", configured);
    // The first block of a two-block ciphertext: 16 plaintext bytes "aaa...", which is no valid padding.
    const std::string badPadding = encryptSecret(std::string(16, 'a'), configured).substr(0, 32);
    // Protected correctly but one byte short of 32, so it gets through unprotecting and is refused
    // later, with an error about the parameter.
    const std::string shortBlobKey = ts::protectToHex(ts::randomBytes(31));
    // Each row spoils one input. Cutting a text to 30 digits leaves 15 bytes: valid hex, but too
    // short for an IV and no whole block for a ciphertext. Appending "0" makes the length odd,
    // which is a hex error before the cipher sees it. For the padding row, the last plain byte is
    // 'a', 97, while padding bytes run from 1 to 16.
    const struct {
        const char* name;
        std::string key;
        std::string iv;
        std::string stored;
        std::string expected;
    } cases[] = {
        {"no key: stored text passes unchanged", "", "not hex", "not hex either", "not hex either"},
        {"odd-length key text", "abc", keys.iv, secret, "AgentException: Invalid database key representation: 'abc'"},
        {"key text not hex", "zz", keys.iv, secret, "runtime_error: from_hex - bad input"},
        {"IV not hex", keys.key, std::string(32, 'g'), secret,
         "HexConversionException: Error: Invalid hex string. Reason: 'InvalidHexCharacter'"},
        {"IV of odd length", keys.key, keys.iv + "0", secret,
         "HexConversionException: Error: Invalid hex string. Reason: 'InvalidHexLength'"},
        {"secret of odd length", keys.key, keys.iv, secret + "0",
         "HexConversionException: Error: Invalid hex string. Reason: 'InvalidHexLength'"},
        {"secret not hex", keys.key, keys.iv, "zz" + secret.substr(2),
         "HexConversionException: Error: Invalid hex string. Reason: 'InvalidHexCharacter'"},
        {"wrong padding", keys.key, keys.iv, badPadding, "CNGException: Data error (cyclic redundancy check).\r\n"},
        {"secret not whole blocks", keys.key, keys.iv, secret.substr(0, 30),
         "CNGException: The supplied user buffer is not valid for the requested operation.\r\n"},
        {"IV of 15 bytes", keys.key, keys.iv.substr(0, 30), secret, "CNGException: The parameter is incorrect.\r\n"},
        {"IV of 17 bytes", keys.key, keys.iv + "00", secret, "CNGException: The parameter is incorrect.\r\n"},
        {"key blob of 31 bytes", shortBlobKey, keys.iv, secret, "CNGException: The parameter is incorrect.\r\n"},
        {"empty secret with a key", keys.key, keys.iv, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(secretOutcome([&] { return decryptValue(c.stored, {"/i", "/u", {c.key}, c.iv}); }), c.expected)
            << c.name;
}

TEST_F(StoredSecretsTest, KeyFromAnotherMachineFails)
{
    // Has to be encrypted before the switch, while the key in configured can still be unprotected.
    const std::string secret = encryptSecret("secret", configured);
    machineKey.use(machineKey.dir() / "other.key");
    ts::newKeySettings();
    EXPECT_EQ(secretOutcome([&] { return decryptValue(secret, configured); }),
              "CNGException: Key not valid for use in specified state.\r\n");
}

TEST_F(StoredSecretsTest, ManyDecryptionsLeaveNoDescriptorOpen)
{
    const auto openDescriptors = [] {
        // The iterator holds a descriptor of its own while counting, but it does so in both
        // counts, so the comparison is not affected.
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
    };
    const std::string secret = encryptSecret("secret", configured);
    // One decryption before the first count, so that anything opened once and kept for the process
    // is not taken for a leak.
    decryptValue(secret, configured);
    const auto before = openDescriptors();
    // Each round builds and destroys a complete cipher, so even one descriptor left per call would
    // show up as a thousand.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(decryptValue(secret, configured), "secret");
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(StoredSecretsTest, OneArgumentFormUsesThePublishedSettings)
{
    const std::string secret = encryptSecret("published", configured);
    // Nothing is published at this point, so the form without settings has none to read and must
    // throw.
    EXPECT_THROW(decryptValue(secret), G_ConfigException);
    // Publishes the key and IV that encrypted the secret; the same call then succeeds.
    initG_Config(testing::parseConfigText(testing::configText(
        {{"settings", fmt::format("[settings]\ninstall = '/i'\nuserdata = '/u'\nkey = '{}'\niv = '{}'\n", keys.key,
                                  keys.iv)}})));
    EXPECT_EQ(decryptValue(secret), "published");
}

TEST(MaybeThrowHexConversionExp, NamesEachDecodeError)
{
    using util::HexDecodeError;
    // An empty vector is still a value, not an error, and must pass.
    EXPECT_NO_THROW(maybeThrowHexConversionExp(std::vector<std::byte>{}));
    // The last row casts 7, a value without an enumerator, to reach the fallback text.
    const std::pair<HexDecodeError, const char*> cases[] = {
        {HexDecodeError::InvalidHexCharacter, "InvalidHexCharacter"},
        {HexDecodeError::InvalidHexLength, "InvalidHexLength"},
        {HexDecodeError::InvalidBufferLength, "InvalidBufferLength"},
        {static_cast<HexDecodeError>(7), "Unknown HexDecodeError"},
    };
    for (const auto& [error, name] : cases) {
        try {
            maybeThrowHexConversionExp(std::unexpected(error));
            ADD_FAILURE() << name;
        } catch (const crypto::HexConversionException& e) {
            EXPECT_EQ(std::string(e.what()), fmt::format("Error: Invalid hex string. Reason: '{}'", name));
        }
    }
}

} // namespace
} // namespace zl::abap::config
