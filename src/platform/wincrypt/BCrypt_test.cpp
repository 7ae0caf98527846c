/*
 * Runs the CNG-style AES-CBC, key import and export, random and status-mapping calls against fixed
 * vectors and boundary lengths. The fixture opens an AES provider and imports the NIST key before
 * a test body starts, so a body can encrypt straight away or swap the key through import. Its
 * encrypt and decrypt both go through run, which asks for the size first and then does the work.
 * Tests that need to see the IV change, or to pass an output buffer of the wrong size, call the
 * API directly. Provider and status tests use no fixture and manage their own handles.
 */
#include "wincrypt/BCrypt.h"
#include "wincrypt/OpaqueKeyBlob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zl::platform {
namespace {

using Bytes = std::vector<UCHAR>;

Bytes fromHex(const std::string& hex)
{
    Bytes out;
    // Takes two digits per byte, so "603d" becomes 0x60, 0x3d. A non-hex pair makes std::stoi
    // throw, which for the constants below would happen during static initialisation.
    for (std::size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<UCHAR>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// CBC-AES256 vector of NIST SP 800-38A, F.2.5 (first block).
const Bytes kNistKey = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes kNistIv = fromHex("000102030405060708090a0b0c0d0e0f");
const Bytes kNistPlain = fromHex("6bc1bee22e409f96e93d7e117393172a");
const Bytes kNistCipher = fromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd6");

class AesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body but still runs TearDown, which is why TearDown
        // checks the key before destroying it.
        ASSERT_EQ(BCryptOpenAlgorithmProvider(&alg, BCRYPT_AES_ALGORITHM, nullptr, 0), STATUS_SUCCESS);
        ASSERT_EQ(import(kNistKey), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        if (key)
            BCryptDestroyKey(key);
        BCryptCloseAlgorithmProvider(alg, 0);
    }
    NTSTATUS import(const Bytes& blob)
    {
        if (key)
            BCryptDestroyKey(key);
        // Clears the handle just destroyed. If the import below failed without writing a new one,
        // TearDown would otherwise destroy the old key a second time.
        key = nullptr;
        return BCryptImportKey(alg, nullptr, BCRYPT_OPAQUE_KEY_BLOB, &key, nullptr, 0, blob.data(),
                               static_cast<ULONG>(blob.size()), 0);
    }
    NTSTATUS encrypt(const Bytes& plain, const Bytes& iv, Bytes& out, ULONG flags = BCRYPT_BLOCK_PADDING)
    {
        return run(&BCryptEncrypt, plain, iv, out, flags);
    }
    NTSTATUS decrypt(const Bytes& cipher, const Bytes& iv, Bytes& out, ULONG flags = BCRYPT_BLOCK_PADDING)
    {
        // Fits run's parameter because BCryptDecrypt has the same signature as BCryptEncrypt.
        return run(&BCryptDecrypt, cipher, iv, out, flags);
    }
    // A size query, then the operation; both with their own copy of the IV.
    NTSTATUS run(decltype(&BCryptEncrypt) call, const Bytes& input, Bytes iv, Bytes& out, ULONG flags)
    {
        // The call gets a writable IV and may change it, so the original is kept to start the real
        // operation from the same state as the size query.
        const Bytes ivCopy = iv;
        ULONG size = 0;
        NTSTATUS status = call(key, input.data(), static_cast<ULONG>(input.size()), nullptr, iv.data(),
                               static_cast<ULONG>(iv.size()), nullptr, 0, &size, flags);
        // A refused size query ends here with `out` untouched, so an expected error may come from
        // either of the two calls.
        if (status != STATUS_SUCCESS)
            return status;
        iv = ivCopy;
        out.assign(size, 0);
        status = call(key, input.data(), static_cast<ULONG>(input.size()), nullptr, iv.data(),
                      static_cast<ULONG>(iv.size()), out.data(), size, &size, flags);
        // Trims to the count the second call reported. With padding, a decrypted length is known
        // for certain only after the last block has been decrypted. The contents mean something
        // only when the status is success.
        out.resize(size);
        return status;
    }

    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_KEY_HANDLE key = nullptr;
};

TEST_F(AesFixture, MatchesTheNistCbcVectorAndChainsTheIv)
{
    Bytes cipher;
    // Flags of 0 turn padding off: 16 bytes in give exactly the 16 bytes of the vector, where
    // padding would append a second block.
    ASSERT_EQ(encrypt(kNistPlain, kNistIv, cipher, 0), STATUS_SUCCESS);
    EXPECT_EQ(cipher, kNistCipher);

    // Calls the API directly because run works on its own copy of the IV and would hide the update
    // checked below.
    Bytes iv = kNistIv;
    Bytes out(16);
    ULONG size = 0;
    ASSERT_EQ(BCryptDecrypt(key, kNistCipher.data(), 16, nullptr, iv.data(), 16, out.data(), 16, &size, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(out, kNistPlain);
    // In CBC the last ciphertext block is the IV of the next one, so a caller can continue the
    // stream by passing the same buffer again.
    EXPECT_EQ(iv, kNistCipher) << "CNG leaves the last ciphertext block in the IV";
}

TEST_F(AesFixture, PaddedLengthsRoundUpWithAFullBlockOnBoundaries)
{
    for (const std::size_t length : {0u, 1u, 15u, 16u, 17u, 32u}) {
        Bytes plain(length, 'x');
        Bytes cipher;
        ASSERT_EQ(encrypt(plain, kNistIv, cipher), STATUS_SUCCESS) << length;
        // Padding adds 1 to 16 bytes: lengths 0, 1 and 15 give 16, lengths 16 and 17 give 32, and
        // 32 gives 48.
        EXPECT_EQ(cipher.size(), (length / 16 + 1) * 16) << length;
        Bytes back;
        ASSERT_EQ(decrypt(cipher, kNistIv, back), STATUS_SUCCESS) << length;
        EXPECT_EQ(back, plain) << length;
    }
}

// Each row has a single bad length, so the expected status can be traced to one check. Padded
// ciphertext holds at least one block, which is why an empty one is a size error.
TEST_F(AesFixture, RefusesBadLengthsBeforeTouchingTheCipher)
{
    struct Case {
        const char* name;
        Bytes iv;
        Bytes cipher;
        NTSTATUS expected;
    };
    const Case cases[] = {
        {"IV of 15 bytes", Bytes(15), Bytes(16), STATUS_INVALID_PARAMETER},
        {"IV of 17 bytes", Bytes(17), Bytes(16), STATUS_INVALID_PARAMETER},
        {"no IV", Bytes(), Bytes(16), STATUS_INVALID_PARAMETER},
        {"ciphertext not whole blocks", Bytes(16), Bytes(17), STATUS_INVALID_BUFFER_SIZE},
        {"empty padded ciphertext", Bytes(16), Bytes(), STATUS_INVALID_BUFFER_SIZE},
    };
    for (const auto& c : cases) {
        Bytes out;
        EXPECT_EQ(decrypt(c.cipher, c.iv, out), c.expected) << c.name;
        Bytes encrypted;
        // Only the IV rows make sense for encrypting. Five bytes are a valid length under padding,
        // which leaves the IV as the sole reason to refuse.
        if (c.iv.size() != 16) {
            EXPECT_EQ(encrypt(Bytes(5), c.iv, encrypted), c.expected) << c.name;
        }
    }
}

TEST_F(AesFixture, WrongPaddingIsADataError)
{
    // A block whose last byte is 0 never carries valid PKCS#7 padding.
    Bytes plain(16, 'a');
    plain.back() = 0;
    Bytes cipher;
    // Encrypts without padding so the trailing 0 stays the last byte of the message. With padding,
    // a valid second block would follow and the decrypt below would succeed.
    ASSERT_EQ(encrypt(plain, kNistIv, cipher, 0), STATUS_SUCCESS);
    Bytes out;
    EXPECT_EQ(decrypt(cipher, kNistIv, out), STATUS_DATA_ERROR);
    EXPECT_EQ(RtlNtStatusToDosError(STATUS_DATA_ERROR), ERROR_CRC);
}

// Both buffers are one byte short: 20 bytes pad to 32 and get 31, and the 32 ciphertext bytes
// decrypt to 20 and get 19.
TEST_F(AesFixture, TooSmallOutputIsRefused)
{
    Bytes plain(20, 'a');
    Bytes iv = kNistIv;
    Bytes out(31);
    ULONG size = 0;
    EXPECT_EQ(BCryptEncrypt(key, plain.data(), 20, nullptr, iv.data(), 16, out.data(), 31, &size,
                            BCRYPT_BLOCK_PADDING),
              STATUS_BUFFER_TOO_SMALL);
    Bytes cipher;
    ASSERT_EQ(encrypt(plain, kNistIv, cipher), STATUS_SUCCESS);
    // Starts again from the known IV, whatever the refused call did to the buffer.
    iv = kNistIv;
    EXPECT_EQ(BCryptDecrypt(key, cipher.data(), 32, nullptr, iv.data(), 16, out.data(), 19, &size,
                            BCRYPT_BLOCK_PADDING),
              STATUS_BUFFER_TOO_SMALL);
}

TEST_F(AesFixture, ImportAcceptsABareKeyOrAWellFormedBlobOnly)
{
    AesKey material{};
    std::copy(kNistKey.begin(), kNistKey.end(), material.begin());
    const auto blobArray = makeOpaqueKeyBlob(material);
    const Bytes blob(blobArray.begin(), blobArray.end());
    Bytes badCheck = blob;
    // Flips one bit in the blob's last byte, leaving the key and the length intact.
    badCheck.back() ^= 1;
    Bytes badMagic = blob;
    // Index 32 is the first byte after the 32-byte key, so the damage hits the magic and not the
    // key.
    badMagic[32] = 'X';
    struct Case {
        const char* name;
        Bytes blob;
        NTSTATUS expected;
    };
    // The 31- and 40-byte rows match neither the bare key's length nor the full blob's; the last
    // two rows have the right length but damaged contents.
    const Case cases[] = {
        {"empty", Bytes(), STATUS_INVALID_PARAMETER},
        {"31 bytes", Bytes(31, 1), STATUS_INVALID_PARAMETER},
        {"bare 32-byte key", kNistKey, STATUS_SUCCESS},
        {"40 bytes", Bytes(40, 1), STATUS_INVALID_PARAMETER},
        {"full blob", blob, STATUS_SUCCESS},
        {"check value damaged", badCheck, STATUS_INVALID_PARAMETER},
        {"magic damaged", badMagic, STATUS_INVALID_PARAMETER},
    };
    for (const auto& c : cases)
        EXPECT_EQ(import(c.blob), c.expected) << c.name;

    // The table ends with refused imports, so a good key has to be loaded again before encrypting.
    ASSERT_EQ(import(blob), STATUS_SUCCESS);
    Bytes cipher;
    ASSERT_EQ(encrypt(kNistPlain, kNistIv, cipher, 0), STATUS_SUCCESS);
    EXPECT_EQ(cipher, kNistCipher) << "the blob's first 32 bytes are the key";
}

TEST_F(AesFixture, GeneratedKeyExportsAsBlobWithTheSecretsLeadingBytes)
{
    // Since 7 is odd, i * 7 modulo 256 repeats only after 256 entries. The first 32 bytes are
    // therefore distinct, and a key taken from a slightly wrong offset would show.
    Bytes secret(512);
    for (std::size_t i = 0; i < secret.size(); ++i)
        secret[i] = static_cast<UCHAR>(i * 7);
    BCRYPT_KEY_HANDLE generated = nullptr;
    ASSERT_EQ(BCryptGenerateSymmetricKey(alg, &generated, nullptr, 0, secret.data(), 512, 0), STATUS_SUCCESS);
    ULONG size = 0;
    ASSERT_EQ(BCryptExportKey(generated, nullptr, BCRYPT_OPAQUE_KEY_BLOB, nullptr, 0, &size, 0), STATUS_SUCCESS);
    ASSERT_EQ(size, kOpaqueKeyBlobSize);
    Bytes blob(size);
    ASSERT_EQ(BCryptExportKey(generated, nullptr, BCRYPT_OPAQUE_KEY_BLOB, blob.data(), size, &size, 0),
              STATUS_SUCCESS);
    BCryptDestroyKey(generated);
    EXPECT_TRUE(std::equal(blob.begin(), blob.begin() + 32, secret.begin()));
    EXPECT_EQ(import(blob), STATUS_SUCCESS);

    // One byte less than an AES-256 key needs; a longer secret such as the 512 bytes above is
    // accepted and cut.
    EXPECT_EQ(BCryptGenerateSymmetricKey(alg, &generated, nullptr, 0, secret.data(), 31, 0),
              STATUS_INVALID_PARAMETER);
}

TEST(BCryptProviders, OpenPropertiesAndRandom)
{
    BCRYPT_ALG_HANDLE alg = nullptr;
    EXPECT_EQ(BCryptOpenAlgorithmProvider(&alg, L"DES", nullptr, 0), STATUS_NOT_FOUND);
    EXPECT_EQ(BCryptOpenAlgorithmProvider(&alg, BCRYPT_AES_ALGORITHM, L"Other Provider", 0), STATUS_NOT_FOUND);

    ASSERT_EQ(BCryptOpenAlgorithmProvider(&alg, BCRYPT_AES_ALGORITHM, nullptr, 0), STATUS_SUCCESS);
    ULONG value = 0;
    ULONG size = 0;
    ASSERT_EQ(BCryptGetProperty(alg, BCRYPT_BLOCK_LENGTH, reinterpret_cast<UCHAR*>(&value), 4, &size, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(value, 16u);
    ASSERT_EQ(BCryptGetProperty(alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<UCHAR*>(&value), 4, &size, 0),
              STATUS_SUCCESS);
    // Checks only that the size is positive, as the exact value is up to the implementation.
    EXPECT_GT(value, 0u);
    EXPECT_EQ(BCryptGetProperty(alg, L"KeyLengths", reinterpret_cast<UCHAR*>(&value), 4, &size, 0),
              STATUS_NOT_SUPPORTED);
    UCHAR buffer[8]{};
    // The handle was opened for AES, and random bytes need one opened for the RNG algorithm, as
    // further down.
    EXPECT_EQ(BCryptGenRandom(alg, buffer, 8, 0), STATUS_NOT_SUPPORTED);
    BCRYPT_KEY_HANDLE key = nullptr;
    UCHAR smallObject[4];
    UCHAR bare[32]{};
    // A key object supplied by the caller must be large enough, and 4 bytes are not. The fixture
    // passes null and 0 instead.
    EXPECT_EQ(BCryptImportKey(alg, nullptr, BCRYPT_OPAQUE_KEY_BLOB, &key, smallObject, 4, bare, 32, 0),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(BCryptImportKey(alg, nullptr, L"KeyDataBlob", &key, nullptr, 0, bare, 32, 0), STATUS_NOT_SUPPORTED);
    BCryptCloseAlgorithmProvider(alg, 0);

    ASSERT_EQ(BCryptOpenAlgorithmProvider(&alg, BCRYPT_RNG_ALGORITHM, nullptr, 0), STATUS_SUCCESS);
    UCHAR a[32]{};
    UCHAR b[32]{};
    ASSERT_EQ(BCryptGenRandom(alg, a, 32, 0), STATUS_SUCCESS);
    ASSERT_EQ(BCryptGenRandom(alg, b, 32, 0), STATUS_SUCCESS);
    // Two honest 32-byte draws match with probability 2^-256, so equality means a constant or
    // restarted generator, or buffers left at zero.
    EXPECT_NE(std::vector<UCHAR>(a, a + 32), std::vector<UCHAR>(b, b + 32));
    BCryptCloseAlgorithmProvider(alg, 0);
}

// The last row is a status outside the known set and must fall back to ERROR_GEN_FAILURE.
// STATUS_DATA_ERROR is checked in the padding test.
TEST(BCryptStatus, MapsToWin32Codes)
{
    const std::pair<NTSTATUS, DWORD> cases[] = {
        {STATUS_SUCCESS, ERROR_SUCCESS},
        {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
        {STATUS_NOT_FOUND, ERROR_NOT_FOUND},
        {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
        {STATUS_INVALID_BUFFER_SIZE, ERROR_INVALID_USER_BUFFER},
        {STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
        {static_cast<NTSTATUS>(0xC0001234u), ERROR_GEN_FAILURE},
    };
    for (const auto& [status, code] : cases)
        EXPECT_EQ(RtlNtStatusToDosError(status), code) << std::hex << status;
}

} // namespace
} // namespace zl::platform
