#pragma once
#include <cstdint>
#include <filesystem>

namespace zl::abap::util {

constexpr std::uint16_t kPeMachineX86 = 0x014C;
constexpr std::uint16_t kPeMachineX64 = 0x8664;
constexpr std::uint16_t kPeMachineArm64 = 0xAA64;

// Checks the DOS header, the NT-header offset and the NT signature of a PE file and
// returns the COFF header's machine type. Throws as checkRegularFile,
// std::system_error when the size cannot be read, std::runtime_error when the file
// cannot be opened, and std::invalid_argument for a file that is no PE image.
std::uint16_t validatePeImage(const std::filesystem::path& path);

} // namespace zl::abap::util
