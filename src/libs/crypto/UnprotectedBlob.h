#pragma once
// The unprotected installation key: the AES key blob that decrypts stored
// secrets and, unchanged, the key of every local database.
#include <cstddef>
#include <openssl/crypto.h>
#include <utility>
#include <vector>

namespace zl::abap::crypto {

class UnprotectedBlob {
public:
    UnprotectedBlob() = default;
    explicit UnprotectedBlob(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}
    UnprotectedBlob(UnprotectedBlob&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    UnprotectedBlob& operator=(UnprotectedBlob&& other) noexcept
    {
        if (this != &other) {
            wipe();
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }
    UnprotectedBlob(const UnprotectedBlob&) = delete;
    UnprotectedBlob& operator=(const UnprotectedBlob&) = delete;
    ~UnprotectedBlob() { wipe(); }

    bool empty() const noexcept { return bytes_.empty(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    const std::vector<std::byte>& bytes() const noexcept { return bytes_; }
    // Hands the bytes over (the blob becomes empty); the receiver must zero them when done.
    std::vector<std::byte> release() noexcept { return std::exchange(bytes_, {}); }

private:
    void wipe() noexcept
    {
        if (!bytes_.empty())
            OPENSSL_cleanse(bytes_.data(), bytes_.size());
        bytes_.clear();
    }
    std::vector<std::byte> bytes_;
};

} // namespace zl::abap::crypto
