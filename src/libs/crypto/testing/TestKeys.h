#pragma once
// Test-side key material: a temporary machine master key, a protected
// installation key and secret encryption, so tests can store secrets the way
// the administration program does and read them back through production code.
#include "crypto/CNGApi.h"
#include "crypto/UnprotectedBlob.h"
#include "crypto/Utils.h"
#include "util/TextConversion.h"
#include "wincrypt/BCrypt.h"
#include "wincrypt/OpaqueKeyBlob.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <openssl/rand.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace zl::abap::crypto::testing {

inline std::string hexOf(std::span<const std::byte> bytes)
{
    std::string hex;
    for (const std::byte b : bytes)
        hex += fmt::format("{:02x}", static_cast<unsigned>(b));
    return hex;
}

inline std::vector<std::byte> randomBytes(std::size_t n)
{
    std::vector<std::byte> bytes(n);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return bytes;
}

// A private folder whose machine.key is the master key for the test's life
// (ZL_MACHINE_KEY points at it; the previous value is restored).
class TempMachineKey {
public:
    TempMachineKey()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zl-machinekey-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        if (const char* old = std::getenv("ZL_MACHINE_KEY"))
            previous_ = old;
        use(dir_ / "machine.key");
    }
    ~TempMachineKey()
    {
        if (previous_)
            ::setenv("ZL_MACHINE_KEY", previous_->c_str(), 1);
        else
            ::unsetenv("ZL_MACHINE_KEY");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempMachineKey(const TempMachineKey&) = delete;
    TempMachineKey& operator=(const TempMachineKey&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path keyFile() const { return std::getenv("ZL_MACHINE_KEY"); }
    // Points the stand-in at another master key file.
    void use(const std::filesystem::path& keyFile) const { ::setenv("ZL_MACHINE_KEY", keyFile.c_str(), 1); }

private:
    std::filesystem::path dir_;
    std::optional<std::string> previous_;
};

// Protects `blob` under the current master key and returns the hex text to configure.
inline std::string protectToHex(std::span<const std::byte> blob)
{
    CNGVarBuf in(blob);
    CNGVarBuf out;
    Protect(in, out);
    return hexOf(out.span());
}

// A fresh opaque AES key blob as the administration program exports it.
inline std::vector<std::byte> newOpaqueKeyBlob()
{
    const auto key = randomBytes(platform::kAesKeySize);
    platform::AesKey material{};
    std::memcpy(material.data(), key.data(), key.size());
    const auto blob = platform::makeOpaqueKeyBlob(material);
    const auto* bytes = reinterpret_cast<const std::byte*>(blob.data());
    return {bytes, bytes + blob.size()};
}

struct KeySettings {
    std::string key; // protected key blob, hex
    std::string iv;  // 16 bytes, hex
};

// Key and IV as setup writes them to [settings].
inline KeySettings newKeySettings()
{
    return {protectToHex(newOpaqueKeyBlob()), hexOf(randomBytes(platform::kAesBlockSize))};
}

// What the administration program stores for `plain`: hex of AES-CBC/PKCS#7.
inline std::string encryptSecret(std::string_view plain, const KeySettings& settings)
{
    if (settings.key.empty())
        return std::string(plain);
    const CNGProvider provider;
    const UnprotectedBlob blob = getUnprotectedBlob(ProtectedHexStr{settings.key});
    const auto iv = util::hexDecode(settings.iv).value();
    const CNGKey key(provider, blob.bytes());
    return hexOf(key.encrypt(iv, std::as_bytes(std::span(plain))).span());
}

} // namespace zl::abap::crypto::testing
