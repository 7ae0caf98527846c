#pragma once
// The form in which a secret may appear on screen or in a log.
#include <string>
#include <string_view>

namespace zl::abap::util {

// "sha1 " and the first eight lower-case hex digits of the SHA-1 digest of
// the secret's bytes. Throws AgentException when the digest cannot be computed.
std::string secretFingerprint(std::string_view secret);

} // namespace zl::abap::util
