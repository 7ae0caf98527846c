/*
 * Shortens a secret to a few digits of its SHA-1 digest, so that two values can be compared
 * without showing them.
 */
#include "SecretFingerprint.h"

#include "AgentExceptions.h"
#include "TextConversion.h"

#include <array>
#include <fmt/format.h>
#include <openssl/evp.h>

namespace zl::abap::util {

namespace {

constexpr std::size_t kSha1Length = 20;
// Eight digits are 32 bits: different fingerprints prove different secrets, but equal ones do not
// prove equal secrets.
constexpr std::size_t kFingerprintDigits = 8;

} // namespace

std::string secretFingerprint(std::string_view secret)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    std::size_t length = 0;
    if (EVP_Q_digest(nullptr, "SHA1", nullptr, secret.data(), secret.size(), digest.data(), &length) != 1 ||
        length != kSha1Length)
        throw AgentException(std::string("secretFingerprint: OpenSSL SHA-1 digest computation failed"));
    // The buffer has room for OpenSSL's largest digest, so only the bytes actually written are
    // encoded.
    const std::string hex = hexEncode(std::as_bytes(std::span(digest).first(length)));
    return fmt::format("sha1 {}", hex.substr(0, kFingerprintDigits));
}

} // namespace zl::abap::util
