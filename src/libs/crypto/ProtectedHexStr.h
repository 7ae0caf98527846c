#pragma once
// The installation key as the configuration stores it: hex text of the
// machine-protected key blob (empty when secrets are kept in plain text).
#include <string>

namespace zl::abap::crypto {

struct ProtectedHexStr {
    std::string hex;

    bool empty() const noexcept { return hex.empty(); }
    bool operator==(const ProtectedHexStr&) const = default;
};

} // namespace zl::abap::crypto
