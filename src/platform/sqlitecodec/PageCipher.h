#pragma once
// The stored page format of an encrypted database: AES-256-OFB keystream per
// page, IV = page number (4 bytes little-endian) + the page's nonce, the nonce
// kept in clear in the page's reserved bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace zl::platform::sqlitecodec {

inline constexpr int kReservedBytes = 12;
inline constexpr int kMaxNonceBytes = 12;
// Pages whose keystreams decryptRun computes side by side.
inline constexpr int kMaxRunPages = 16;

// The 32-byte page-cipher key K derived from the connection's key bytes:
// K[i] = k[i mod min(L, 32)]. No bytes (L = 0) means no encryption.
class PageKey {
public:
    PageKey() = default;
    explicit PageKey(std::span<const std::byte> keyBytes);
    PageKey(const PageKey& other);
    PageKey& operator=(const PageKey& other);
    ~PageKey();

    bool encrypts() const noexcept { return encrypts_; }
    const unsigned char* bytes() const noexcept { return k_.data(); }
    bool operator==(const PageKey& other) const noexcept;

private:
    void wipe() noexcept;
    std::array<unsigned char, 32> k_{};
    bool encrypts_ = false;
};

// Applies one key to pages; owns an OpenSSL context (not shared between threads).
class PageCipher {
public:
    PageCipher();
    ~PageCipher();
    PageCipher(const PageCipher&) = delete;
    PageCipher& operator=(const PageCipher&) = delete;

    // page holds one whole page of P bytes, reserved = R of the database header.
    // Encrypts in place: draws a fresh nonce into the reserved bytes, XORs bytes
    // 0..P-R-1 with the keystream and keeps page-1 bytes 16..23 in clear.
    // Returns false when OpenSSL fails.
    bool encrypt(const PageKey& key, std::uint32_t pageNumber, std::span<unsigned char> page, int reserved);
    // The inverse, using the nonce stored in the page.
    bool decrypt(const PageKey& key, std::uint32_t pageNumber, std::span<unsigned char> page, int reserved);
    // The same for up to kMaxRunPages consecutive pages at once. OFB is serial
    // within a page, so the pages' keystreams advance together, one AES-ECB call per step.
    bool encryptRun(const PageKey& key, std::uint32_t firstPageNumber, std::span<unsigned char> pages, int pageSize,
        int reserved);
    bool decryptRun(const PageKey& key, std::uint32_t firstPageNumber, std::span<unsigned char> pages, int pageSize,
        int reserved);

private:
    bool applyKeystream(const PageKey& key, std::uint32_t pageNumber, std::span<unsigned char> page, int reserved);
    bool applyRunKeystream(const PageKey& key, std::uint32_t firstPageNumber, std::span<unsigned char> pages,
        std::size_t pageSize, int reserved);
    EVP_CIPHER_CTX* ctx_;
    EVP_CIPHER_CTX* ecb_;
    // The keys whose schedules the contexts hold: a page then only sets its IV.
    PageKey loaded_;
    PageKey loadedEcb_;
};

} // namespace zl::platform::sqlitecodec
