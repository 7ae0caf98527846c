#pragma once
// Test-side key material: a temporary machine master key and installation
// keys made as setup makes them, so tests can store secrets the way the
// administration program does and read them back through production code.
#include "crypto/CNGApi.h"
#include "crypto/KeyMaterial.h"
#include "wincrypt/OpaqueKeyBlob.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace zl::abap::crypto::testing {

// The bytes of a text, as the key and cipher calls take them.
inline std::span<const std::byte> bytesOf(std::string_view text)
{
    return std::as_bytes(std::span(text));
}

// Random bytes from the production generator, as a plain vector.
inline std::vector<std::byte> randomBytes(std::size_t n)
{
    const CNGVarBuf bytes = crypto::randomBytes(static_cast<std::uint32_t>(n));
    return {bytes.span().begin(), bytes.span().end()};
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
    return hexEncode(out);
}

// A fresh opaque AES key blob as the administration program exports it.
inline std::vector<std::byte> newOpaqueKeyBlob()
{
    const CNGProvider provider;
    const CNGVarBuf secret = crypto::randomBytes(platform::kAesKeySize);
    const CNGVarBuf blob = CNGKey::generate(provider, secret.span()).exportOpaqueBlob();
    return {blob.span().begin(), blob.span().end()};
}

struct KeySettings {
    std::string key; // protected key blob, hex
    std::string iv;  // 16 bytes, hex
};

// Key and IV as setup writes them to [settings].
inline KeySettings newKeySettings() { return {createProtectedKey(), createIv()}; }

} // namespace zl::abap::crypto::testing
