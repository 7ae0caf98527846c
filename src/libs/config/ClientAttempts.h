#pragma once

#include <cstdint>

namespace zl::abap::config {

struct ZephlaneSection;

inline constexpr std::uint64_t kDefaultClientAttempts = 5;

// "clientattempts" when set (a negative count is no attempt), else 5.
std::uint64_t clientAttemptsOrDefault(const ZephlaneSection& settings);

} // namespace zl::abap::config
