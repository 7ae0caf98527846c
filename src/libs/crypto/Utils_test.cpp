/*
 * Covers the path from configured hex text to key bytes, and the distinct failure of each stage:
 * odd length, bad digits, and blobs that do not unprotect. Every test works under its own
 * temporary master key, and switching the key path simulates another machine or a missing key.
 */
#include "crypto/CryptoExceptions.h"
#include "crypto/Utils.h"
#include "crypto/testing/TestKeys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <typeinfo>

namespace zl::abap::crypto {
namespace {

using testing::TempMachineKey;

// The marker text makes a call that wrongly succeeds show up as a readable mismatch.
std::string messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

TEST(GetUnprotectedBlob, EmptyTextNeedsNoMasterKey)
{
    const TempMachineKey machineKey;
    EXPECT_TRUE(getUnprotectedBlob(ProtectedHexStr{}).empty());
    // The key file must not appear even as a side effect.
    EXPECT_FALSE(std::filesystem::exists(machineKey.keyFile()));
}

TEST(GetUnprotectedBlob, MalformedTextFailsWithItsOwnTexts)
{
    const TempMachineKey machineKey;
    try {
        getUnprotectedBlob(ProtectedHexStr{"abc"});
        ADD_FAILURE();
    } catch (const util::AgentException& e) {
        // The handler would also accept derived types such as CNGException, so the exact type is
        // compared.
        EXPECT_EQ(typeid(e), typeid(util::AgentException));
        EXPECT_STREQ(e.what(), "Invalid database key representation: 'abc'");
    }
    // These have even length and so reach the decoder. The last two are forms that lenient number
    // parsers accept.
    for (const char* text : {"zz", "0g", "1 ", "+1"}) {
        try {
            getUnprotectedBlob(ProtectedHexStr{text});
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "from_hex - bad input") << text;
        }
    }
}

TEST(GetUnprotectedBlob, RecoversTheProtectedBytesInEitherCase)
{
    const TempMachineKey machineKey;
    const auto blob = testing::newOpaqueKeyBlob();
    const std::string hex = testing::protectToHex(blob);
    EXPECT_EQ(getUnprotectedBlob(ProtectedHexStr{hex}).bytes(), blob);
    std::string upper = hex;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(getUnprotectedBlob(ProtectedHexStr{upper}).bytes(), blob);
}

TEST(GetUnprotectedBlob, ForeignDamagedOrUnkeyedBlobsFailLikeDpapi)
{
    const TempMachineKey machineKey;
    const std::string hex = testing::protectToHex(testing::newOpaqueKeyBlob());
    std::string damaged = hex;
    // Swaps in another valid hex digit, in the byte at index 35, so decoding succeeds and the
    // failure comes from unprotecting.
    damaged[70] = damaged[70] == '0' ? '1' : '0';
    EXPECT_EQ(messageOf([&] { getUnprotectedBlob(ProtectedHexStr{damaged}); }), "The data is invalid.\r\n");

    machineKey.use(machineKey.dir() / "other.key");
    // The result is dropped: the call makes a master key exist at the new path. Without it, the
    // next check would meet an absent key instead of a different one.
    testing::protectToHex(testing::newOpaqueKeyBlob());
    EXPECT_EQ(messageOf([&] { getUnprotectedBlob(ProtectedHexStr{hex}); }),
              "Key not valid for use in specified state.\r\n");

    machineKey.use(machineKey.dir() / "missing" / "machine.key");
    EXPECT_THROW(getUnprotectedBlob(ProtectedHexStr{hex}), CNGException);
    // A failed unprotect must not create the folder or a key in it.
    EXPECT_FALSE(std::filesystem::exists(machineKey.dir() / "missing"));
}

} // namespace
} // namespace zl::abap::crypto
