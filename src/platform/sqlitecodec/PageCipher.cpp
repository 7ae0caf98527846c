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

PageCipher::PageCipher() : ctx_(EVP_CIPHER_CTX_new()) {}

PageCipher::~PageCipher() { EVP_CIPHER_CTX_free(ctx_); }

namespace {
constexpr std::size_t kClearHeaderBegin = 16;
constexpr std::size_t kClearHeaderEnd = 24;

int nonceLength(int reserved) { return std::clamp(reserved, 0, kMaxNonceBytes); }
} // namespace

bool PageCipher::applyKeystream(const PageKey& key, std::uint32_t pageNumber, std::span<unsigned char> page, int reserved)
{
    if (ctx_ == nullptr || reserved < 0 || static_cast<std::size_t>(reserved) > page.size())
        return false;
    const std::size_t body = page.size() - static_cast<std::size_t>(reserved);
    unsigned char iv[16] = {};
    iv[0] = static_cast<unsigned char>(pageNumber);
    iv[1] = static_cast<unsigned char>(pageNumber >> 8);
    iv[2] = static_cast<unsigned char>(pageNumber >> 16);
    iv[3] = static_cast<unsigned char>(pageNumber >> 24);
    std::memcpy(iv + 4, page.data() + body, static_cast<std::size_t>(nonceLength(reserved)));

    // Page 1 keeps the page size, format versions and reserve size readable
    // before SQLite has a key: save them, transform, put them back.
    unsigned char clearHeader[kClearHeaderEnd - kClearHeaderBegin];
    const bool keepHeader = pageNumber == 1 && body >= kClearHeaderEnd;
    if (keepHeader)
        std::memcpy(clearHeader, page.data() + kClearHeaderBegin, sizeof clearHeader);

    int produced = 0;
    const bool ok = loadKey(key) && EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, iv) == 1
        && EVP_EncryptUpdate(ctx_, page.data(), &produced, page.data(), static_cast<int>(body)) == 1
        && static_cast<std::size_t>(produced) == body;
    if (keepHeader)
        std::memcpy(page.data() + kClearHeaderBegin, clearHeader, sizeof clearHeader);
    return ok;
}

bool PageCipher::loadKey(const PageKey& key)
{
    if (loaded_.encrypts() && loaded_ == key)
        return true;
    loaded_ = PageKey();
    if (EVP_EncryptInit_ex(ctx_, EVP_aes_256_ofb(), nullptr, key.bytes(), nullptr) != 1)
        return false;
    loaded_ = key;
    return true;
}

bool PageCipher::encrypt(const PageKey& key, std::uint32_t pageNumber, std::span<unsigned char> page, int reserved)
{
    if (reserved < 0 || static_cast<std::size_t>(reserved) > page.size())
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

} // namespace zl::platform::sqlitecodec
