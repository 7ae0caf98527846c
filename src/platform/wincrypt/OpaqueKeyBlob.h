#pragma once
// The "OpaqueKeyBlob" of the AES stand-in. Layout (48 bytes):
//   0..31   the AES-256 key
//   32..35  magic "ZLKB"
//   36..39  format version, 1, little-endian
//   40..47  check value: the first 8 bytes of SHA-256 over the key
// The key comes first because the same bytes key the local databases, which
// take the first 32 bytes of the blob. A bare 32-byte key is accepted on import.
#include <array>
#include <cstddef>
#include <optional>
#include <span>

namespace zl::platform {

constexpr std::size_t kAesKeySize = 32;
constexpr std::size_t kAesBlockSize = 16;
constexpr std::size_t kOpaqueKeyBlobSize = 48;

using AesKey = std::array<unsigned char, kAesKeySize>;

// The blob of `key`.
std::array<unsigned char, kOpaqueKeyBlobSize> makeOpaqueKeyBlob(const AesKey& key);

// The key of a blob, or nothing when the blob is neither a bare key nor a
// well-formed blob with a matching check value.
std::optional<AesKey> readOpaqueKeyBlob(std::span<const unsigned char> blob);

} // namespace zl::platform
