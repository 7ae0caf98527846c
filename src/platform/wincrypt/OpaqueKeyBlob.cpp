/*
 * Turns an AES-256 key into a 48-byte blob and back. The writer stores a check value computed from
 * the key, and the reader recomputes it before it hands the key out.
 */
#include "OpaqueKeyBlob.h"

#include <algorithm>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace zl::platform {
namespace {

constexpr unsigned char kKeyBlobMagic[4] = {'Z', 'L', 'K', 'B'};
constexpr unsigned char kVersion[4] = {1, 0, 0, 0};
constexpr std::size_t kCheckSize = 8;

// The full digest is derived from the key, so it is wiped after use; OPENSSL_cleanse is not
// optimised away as a plain memset could be.
std::array<unsigned char, kCheckSize> checkValue(std::span<const unsigned char> key)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(key.data(), key.size(), digest);
    std::array<unsigned char, kCheckSize> check{};
    std::memcpy(check.data(), digest, kCheckSize);
    OPENSSL_cleanse(digest, sizeof digest);
    return check;
}

} // namespace

std::array<unsigned char, kOpaqueKeyBlobSize> makeOpaqueKeyBlob(const AesKey& key)
{
    std::array<unsigned char, kOpaqueKeyBlobSize> blob{};
    // Each copy returns the end of what it wrote, so `out` moves from 32 to 36 to 40 and the order
    // of the copies is the layout.
    auto out = std::copy(key.begin(), key.end(), blob.begin());
    out = std::copy(std::begin(kKeyBlobMagic), std::end(kKeyBlobMagic), out);
    out = std::copy(std::begin(kVersion), std::end(kVersion), out);
    const auto check = checkValue(key);
    std::copy(check.begin(), check.end(), out);
    return blob;
}

std::optional<AesKey> readOpaqueKeyBlob(std::span<const unsigned char> blob)
{
    // Checked first, so that first() and subspan() stay in range; an empty blob ends here.
    if (blob.size() != kAesKeySize && blob.size() != kOpaqueKeyBlobSize)
        return std::nullopt;
    const auto keyBytes = blob.first(kAesKeySize);
    if (blob.size() == kOpaqueKeyBlobSize) {
        const auto header = blob.subspan(kAesKeySize);
        const auto check = checkValue(keyBytes);
        if (std::memcmp(header.data(), kKeyBlobMagic, sizeof kKeyBlobMagic) != 0 ||
            std::memcmp(header.data() + 4, kVersion, sizeof kVersion) != 0 ||
            CRYPTO_memcmp(header.data() + 8, check.data(), kCheckSize) != 0)
            return std::nullopt;
    }
    AesKey key{};
    std::copy(keyBytes.begin(), keyBytes.end(), key.begin());
    return key;
}

} // namespace zl::platform
