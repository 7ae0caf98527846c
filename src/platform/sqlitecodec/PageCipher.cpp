#include "sqlitecodec/PageCipher.h"

#include <algorithm>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace zl::platform::sqlitecodec {

PageKey::PageKey(std::span<const std::byte> keyBytes)
{
    const std::size_t m = std::min<std::size_t>(keyBytes.size(), k_.size());
    if (m == 0)
        return;
    for (std::size_t i = 0; i < k_.size(); ++i)
        k_[i] = static_cast<unsigned char>(keyBytes[i % m]);
    encrypts_ = true;
}

PageKey::PageKey(const PageKey& other) : k_(other.k_), encrypts_(other.encrypts_) {}

PageKey& PageKey::operator=(const PageKey& other)
{
    if (this != &other) {
        k_ = other.k_;
        encrypts_ = other.encrypts_;
    }
    return *this;
}

PageKey::~PageKey() { wipe(); }

bool PageKey::operator==(const PageKey& other) const noexcept
{
    return encrypts_ == other.encrypts_ && CRYPTO_memcmp(k_.data(), other.k_.data(), k_.size()) == 0;
}

void PageKey::wipe() noexcept
{
    OPENSSL_cleanse(k_.data(), k_.size());
    encrypts_ = false;
}

PageCipher::PageCipher() : ctx_(EVP_CIPHER_CTX_new()), ecb_(EVP_CIPHER_CTX_new()) {}

PageCipher::~PageCipher()
{
    EVP_CIPHER_CTX_free(ctx_);
    EVP_CIPHER_CTX_free(ecb_);
}

namespace {
constexpr std::size_t kClearHeaderBegin = 16;
constexpr std::size_t kClearHeaderEnd = 24;

int nonceLength(int reserved) { return std::clamp(reserved, 0, kMaxNonceBytes); }

// IV = page number (4 bytes little-endian), the page's nonce, zeros.
void initialVector(std::uint32_t pageNumber, const unsigned char* nonce, int reserved, unsigned char* iv)
{
    std::memset(iv, 0, 16);
    iv[0] = static_cast<unsigned char>(pageNumber);
    iv[1] = static_cast<unsigned char>(pageNumber >> 8);
    iv[2] = static_cast<unsigned char>(pageNumber >> 16);
    iv[3] = static_cast<unsigned char>(pageNumber >> 24);
    std::memcpy(iv + 4, nonce, static_cast<std::size_t>(nonceLength(reserved)));
}

// Page 1 keeps the page size, format versions and reserve size readable before
// SQLite has a key: saved before the page is transformed, put back afterwards.
class ClearHeader {
public:
    ClearHeader(std::uint32_t pageNumber, unsigned char* page, std::size_t body)
        : page_(pageNumber == 1 && body >= kClearHeaderEnd ? page : nullptr)
    {
        if (page_)
            std::memcpy(saved_, page_ + kClearHeaderBegin, sizeof saved_);
    }
    ~ClearHeader()
    {
        if (page_)
            std::memcpy(page_ + kClearHeaderBegin, saved_, sizeof saved_);
    }
    ClearHeader(const ClearHeader&) = delete;
    ClearHeader& operator=(const ClearHeader&) = delete;

private:
    unsigned char* page_;
    unsigned char saved_[kClearHeaderEnd - kClearHeaderBegin];
};

// Writing fails closed without room for a full nonce: every rewrite of a page
// would reuse its keystream. Such pages are still read.
bool roomForNonce(int reserved) { return reserved >= kReservedBytes; }

bool validLayout(std::size_t pageSize, int reserved)
{
    return reserved >= 0 && static_cast<std::size_t>(reserved) < pageSize;
}

bool loadKey(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, PageKey& loaded, const PageKey& key)
{
    if (ctx == nullptr)
        return false;
    if (loaded.encrypts() && loaded == key)
        return true;
    loaded = PageKey();
    if (EVP_EncryptInit_ex(ctx, cipher, nullptr, key.bytes(), nullptr) != 1 || EVP_CIPHER_CTX_set_padding(ctx, 0) != 1)
        return false;
    loaded = key;
    return true;
}
} // namespace

bool PageCipher::applyKeystream(const PageKey& key, std::uint32_t pageNumber, std::span<unsigned char> page, int reserved)
{
    if (!validLayout(page.size(), reserved) || !loadKey(ctx_, EVP_aes_256_ofb(), loaded_, key))
        return false;
    const std::size_t body = page.size() - static_cast<std::size_t>(reserved);
    unsigned char iv[16];
    initialVector(pageNumber, page.data() + body, reserved, iv);
    ClearHeader clearHeader(pageNumber, page.data(), body);
    int produced = 0;
    return EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, iv) == 1
        && EVP_EncryptUpdate(ctx_, page.data(), &produced, page.data(), static_cast<int>(body)) == 1
        && static_cast<std::size_t>(produced) == body;
}

bool PageCipher::encrypt(const PageKey& key, std::uint32_t pageNumber, std::span<unsigned char> page, int reserved)
{
    if (!roomForNonce(reserved) || !validLayout(page.size(), reserved))
        return false;
    const int nonce = nonceLength(reserved);
    if (nonce > 0 && RAND_bytes(page.data() + page.size() - static_cast<std::size_t>(reserved), nonce) != 1)
        return false;
    return applyKeystream(key, pageNumber, page, reserved);
}

bool PageCipher::decrypt(const PageKey& key, std::uint32_t pageNumber, std::span<unsigned char> page, int reserved)
{
    return applyKeystream(key, pageNumber, page, reserved);
}

bool PageCipher::encryptRun(
    const PageKey& key, std::uint32_t firstPageNumber, std::span<unsigned char> pages, int pageSize, int reserved)
{
    const auto size = static_cast<std::size_t>(pageSize);
    const int nonce = nonceLength(reserved);
    if (!roomForNonce(reserved) || size == 0 || pages.size() % size != 0 || pages.size() / size > kMaxRunPages
        || !validLayout(size, reserved))
        return false;
    const std::size_t count = pages.size() / size;
    unsigned char nonces[kMaxRunPages * kMaxNonceBytes];
    if (nonce > 0 && RAND_bytes(nonces, static_cast<int>(count) * nonce) != 1)
        return false;
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(pages.data() + (i + 1) * size - static_cast<std::size_t>(reserved), nonces + i * nonce,
            static_cast<std::size_t>(nonce));
    return applyRunKeystream(key, firstPageNumber, pages, size, reserved);
}

bool PageCipher::decryptRun(
    const PageKey& key, std::uint32_t firstPageNumber, std::span<unsigned char> pages, int pageSize, int reserved)
{
    return applyRunKeystream(key, firstPageNumber, pages, static_cast<std::size_t>(pageSize), reserved);
}

bool PageCipher::applyRunKeystream(
    const PageKey& key, std::uint32_t firstPageNumber, std::span<unsigned char> pages, std::size_t size, int reserved)
{
    if (size == 0 || pages.size() % size != 0 || pages.size() / size > kMaxRunPages || !validLayout(size, reserved)
        || !loadKey(ecb_, EVP_aes_256_ecb(), loadedEcb_, key))
        return false;
    const int count = static_cast<int>(pages.size() / size);
    const std::size_t body = size - static_cast<std::size_t>(reserved);
    unsigned char blocks[kMaxRunPages * 16];
    for (int i = 0; i < count; ++i) {
        unsigned char* page = pages.data() + static_cast<std::size_t>(i) * size;
        initialVector(firstPageNumber + static_cast<std::uint32_t>(i), page + body, reserved, blocks + 16 * i);
    }
    ClearHeader clearHeader(firstPageNumber, pages.data(), body);
    bool ok = true;
    for (std::size_t offset = 0; ok && offset < body; offset += 16) {
        int produced = 0;
        // Block j + 1 of every page's keystream is AES(K, block j).
        ok = EVP_EncryptUpdate(ecb_, blocks, &produced, blocks, count * 16) == 1 && produced == count * 16;
        const std::size_t n = std::min<std::size_t>(16, body - offset);
        for (int i = 0; ok && i < count; ++i) {
            unsigned char* data = pages.data() + static_cast<std::size_t>(i) * size + offset;
            for (std::size_t b = 0; b < n; ++b)
                data[b] ^= blocks[16 * i + static_cast<int>(b)];
        }
    }
    OPENSSL_cleanse(blocks, sizeof blocks);
    return ok;
}

} // namespace zl::platform::sqlitecodec
