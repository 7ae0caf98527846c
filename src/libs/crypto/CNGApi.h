#pragma once
// Owners for the CNG and DPAPI resources the key handling uses: zeroing
// buffers, the algorithm provider, an imported AES key, and the DPAPI steps.
#include "wincrypt/BCrypt.h"

#include <cstddef>
#include <memory>
#include <source_location>
#include <span>
#include <string>

namespace zl::abap::crypto {

// A heap byte buffer that zeroes its bytes before it lets go of them.
class CNGVarBuf {
public:
    CNGVarBuf() = default;
    // `size` zero bytes.
    explicit CNGVarBuf(std::size_t size);
    explicit CNGVarBuf(std::span<const std::byte> bytes);
    CNGVarBuf(CNGVarBuf&& other) noexcept;
    CNGVarBuf& operator=(CNGVarBuf&& other) noexcept;
    CNGVarBuf(const CNGVarBuf&) = delete;
    CNGVarBuf& operator=(const CNGVarBuf&) = delete;
    ~CNGVarBuf();

    std::byte* data() noexcept { return data_.get(); }
    const std::byte* data() const noexcept { return data_.get(); }
    // The same bytes as the C interfaces take them.
    unsigned char* bytes() noexcept { return reinterpret_cast<unsigned char*>(data_.get()); }
    const unsigned char* bytes() const noexcept { return reinterpret_cast<const unsigned char*>(data_.get()); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::span<const std::byte> span() const noexcept { return {data_.get(), size_}; }

    // Keeps the first `size` bytes; the cut tail is zeroed.
    void shrink(std::size_t size) noexcept;

private:
    void release() noexcept;
    std::unique_ptr<std::byte[]> data_;
    std::size_t size_ = 0;
};

// Throws CNGException with the system's message for the Win32 code of `status`.
[[noreturn]] void ThrowBCryptError(long status, std::source_location location = std::source_location::current());

class CNGProvider {
public:
    explicit CNGProvider(const wchar_t* algorithm = L"AES", const wchar_t* implementation = nullptr,
                         unsigned long flags = 0);
    ~CNGProvider();
    CNGProvider(const CNGProvider&) = delete;
    CNGProvider& operator=(const CNGProvider&) = delete;

    platform::BCRYPT_ALG_HANDLE handle() const noexcept { return handle_; }
    // A 4-byte property such as "ObjectLength" or "BlockLength".
    unsigned long getULongProperty(const wchar_t* name) const;

private:
    platform::BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// An AES key imported from an opaque key blob, with its key-object buffer.
// The handle is destroyed before the buffer is released.
class CNGKey {
public:
    CNGKey(const CNGProvider& provider, std::span<const std::byte> opaqueBlob);
    // A new key made from the leading bytes of `secret` that the key size needs;
    // the platform keeps the key object.
    static CNGKey generate(const CNGProvider& provider, std::span<const std::byte> secret);
    ~CNGKey();
    CNGKey(const CNGKey&) = delete;
    CNGKey& operator=(const CNGKey&) = delete;

    // CBC with PKCS#7 padding under `iv`, which is left unchanged. Empty input
    // gives empty output.
    CNGVarBuf encrypt(std::span<const std::byte> iv, std::span<const std::byte> plain) const;
    CNGVarBuf decrypt(std::span<const std::byte> iv, std::span<const std::byte> cipher) const;
    // The key in the opaque form that the constructor imports.
    CNGVarBuf exportOpaqueBlob() const;

private:
    struct Generated {};
    CNGKey(Generated, const CNGProvider& provider, std::span<const std::byte> secret);
    CNGVarBuf keyObject_;
    platform::BCRYPT_KEY_HANDLE handle_ = nullptr;
};

// DPAPI in machine scope; failures throw CNGException with the system's message.
void Unprotect(const CNGVarBuf& in, CNGVarBuf& out);
void Protect(const CNGVarBuf& in, CNGVarBuf& out);

} // namespace zl::abap::crypto
