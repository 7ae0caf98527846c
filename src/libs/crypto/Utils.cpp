/*
 * Turns the configured key text into key bytes: a length check, strict hex decoding, then
 * unprotecting. The intermediate buffers zero themselves on every way out, including exceptions.
 */
#include "Utils.h"

#include "CNGApi.h"
#include "util/AgentExceptions.h"

#include <fmt/format.h>
#include <stdexcept>

namespace zl::abap::crypto {
namespace {

// Returns -1 for anything but a hex digit, which the caller tests before combining.
int hexDigit(std::byte c)
{
    const auto ch = static_cast<char>(c);
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

CNGVarBuf fromHex(const CNGVarBuf& hex)
{
    CNGVarBuf bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = hexDigit(hex.data()[2 * i]);
        const int low = hexDigit(hex.data()[2 * i + 1]);
        if (high < 0 || low < 0)
            throw std::runtime_error("from_hex - bad input");
        // For "1f", high is 1 and low is 15, giving 16 + 15 = 31.
        bytes.data()[i] = static_cast<std::byte>(high << 4 | low);
    }
    return bytes;
}

} // namespace

UnprotectedBlob getUnprotectedBlob(const ProtectedHexStr& key)
{
    // Returns before Unprotect, so plain-text setups need no master key.
    if (key.empty())
        return {};
    const CNGVarBuf hex(std::as_bytes(std::span(key.hex)));
    if (hex.size() % 2 != 0)
        throw util::AgentException(fmt::format("Invalid database key representation: '{}'", key.hex));
    const CNGVarBuf protectedBytes = fromHex(hex);
    CNGVarBuf unprotectedBytes;
    Unprotect(protectedBytes, unprotectedBytes);
    const auto bytes = unprotectedBytes.span();
    // The result owns a copy that it wipes itself; unprotectedBytes zeroes its own on return.
    return UnprotectedBlob(std::vector<std::byte>(bytes.begin(), bytes.end()));
}

} // namespace zl::abap::crypto
