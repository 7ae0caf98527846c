/*
 * Tests the owning wrappers from the bottom up: the zeroing buffer, the provider and its error
 * text, the mapping from status code to message, then AES-CBC with an imported key. The fixture
 * gives each key test its own provider, freshly generated key blob and random IV, so no key state
 * passes from one test to the next. Failures are checked by exception type, and by exact text
 * where the message matters.
 */
#include "crypto/CNGApi.h"
#include "crypto/CryptoExceptions.h"
#include "crypto/testing/TestKeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace zl::abap::crypto {
namespace {

using testing::randomBytes;

using crypto::testing::bytesOf;

TEST(CNGVarBuf, ZeroFilledMovableAndShrinkZeroesTheTail)
{
    CNGVarBuf buffer(8);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        EXPECT_EQ(buffer.data()[i], std::byte{0});
    CNGVarBuf text(bytesOf("abcdefgh"));
    // Taken before the cut, because size() hides the tail afterwards. Reading the old bytes
    // through it relies on shrink keeping the same allocation.
    const std::byte* storage = text.data();
    text.shrink(3);
    EXPECT_EQ(text.size(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data()), 3), "abc");
    for (std::size_t i = 3; i < 8; ++i)
        EXPECT_EQ(storage[i], std::byte{0}) << i;

    CNGVarBuf moved(std::move(text));
    EXPECT_EQ(moved.size(), 3u);
    // Size and pointer must be reset together, or the moved-from buffer would claim three bytes it
    // no longer owns.
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.data(), nullptr);
}

TEST(CNGProvider, OpenFailureNamesCodeAlgorithmAndImplementation)
{
    // A null implementation appears in the message as empty text, so the first expected string
    // ends right after "impl: ".
    const struct {
        const wchar_t* algorithm;
        const wchar_t* implementation;
        const char* text;
    } cases[] = {
        {L"DES", nullptr, "Cannot open algorithm provider 1168, algID: DES, impl: "},
        {L"AES", L"Other", "Cannot open algorithm provider 1168, algID: AES, impl: Other"},
    };
    for (const auto& c : cases) {
        try {
            CNGProvider provider(c.algorithm, c.implementation);
            ADD_FAILURE() << c.text;
        } catch (const CNGException& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    const CNGProvider aes;
    EXPECT_EQ(aes.getULongProperty(L"BlockLength"), 16u);
    EXPECT_THROW(aes.getULongProperty(L"NoSuchProperty"), CNGException);
}

TEST(ThrowBCryptError, CarriesTheSystemMessageOfTheMappedCode)
{
    const struct {
        long status;
        const char* text;
    } cases[] = {
        {platform::STATUS_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
        {platform::STATUS_DATA_ERROR, "Data error (cyclic redundancy check).\r\n"},
        {platform::STATUS_INVALID_BUFFER_SIZE,
         "The supplied user buffer is not valid for the requested operation.\r\n"},
    };
    for (const auto& c : cases) {
        try {
            ThrowBCryptError(c.status);
            ADD_FAILURE() << "no exception for " << c.status;
        } catch (const CNGException& e) {
            EXPECT_STREQ(e.what(), c.text);
            // The default location argument is evaluated at the call, so the exception names this
            // file and not the one that defines ThrowBCryptError.
            EXPECT_THAT(e.location().file_name(), ::testing::EndsWith("CNGApi_test.cpp"));
        }
    }
}

class CNGKeyTest : public ::testing::Test {
protected:
    const CNGProvider provider;
    const std::vector<std::byte> blob = testing::newOpaqueKeyBlob();
    const std::vector<std::byte> iv = randomBytes(16);
};

TEST_F(CNGKeyTest, RoundTripsWithPaddingAndLeavesTheIvAlone)
{
    const CNGKey key(provider, blob);
    const std::vector<std::byte> ivBefore = iv;
    for (const std::size_t length : {0u, 1u, 15u, 16u, 17u, 100u}) {
        const std::string plain(length, 'q');
        const CNGVarBuf cipher = key.encrypt(iv, bytesOf(plain));
        // PKCS#7 adds at least one byte, so a full block grows by another: 15 gives 16, 16 and 17
        // give 32, 100 gives 112. Empty input is the exception and stays at 0.
        EXPECT_EQ(cipher.size(), length == 0 ? 0 : (length / 16 + 1) * 16) << length;
        const CNGVarBuf back = key.decrypt(iv, cipher.span());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.data()), back.size()), plain) << length;
    }
    // The CNG cipher calls overwrite the IV buffer they are given, so the wrapper has to work on a
    // copy.
    EXPECT_EQ(iv, ivBefore);
}

TEST_F(CNGKeyTest, RefusesShortBlobsAndWrongIvLengths)
{
    EXPECT_THROW(CNGKey(provider, std::span(blob).first(31)), CNGException);
    EXPECT_THROW(CNGKey(provider, std::span<const std::byte>()), CNGException);
    const CNGKey key(provider, blob);
    // Made with the correct IV, so that in the loop the IV length is the one thing wrong.
    const CNGVarBuf cipher = key.encrypt(iv, bytesOf("secret"));
    for (const std::size_t ivLength : {0u, 15u, 17u}) {
        const auto wrongIv = randomBytes(ivLength);
        EXPECT_THROW(key.decrypt(wrongIv, cipher.span()), CNGException) << ivLength;
        EXPECT_THROW(key.encrypt(wrongIv, bytesOf("secret")), CNGException) << ivLength;
    }
}

} // namespace
} // namespace zl::abap::crypto
