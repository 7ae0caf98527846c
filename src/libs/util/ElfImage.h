#pragma once
// The ELF counterpart of the PE check: the machine a shared library or program
// was built for, read from its ELF header.
#include <cstdint>
#include <filesystem>

namespace zl::abap::util {

constexpr std::uint16_t kElfMachineX86 = 3;      // EM_386
constexpr std::uint16_t kElfMachineX64 = 62;     // EM_X86_64
constexpr std::uint16_t kElfMachineArm64 = 183;  // EM_AARCH64

// Checks the ELF identification (magic and byte order) and returns the header's
// machine field. Throws as checkRegularFile, std::system_error when the size
// cannot be read, std::runtime_error when the file cannot be opened, and
// std::invalid_argument for a file that is no ELF image.
std::uint16_t validateElfImage(const std::filesystem::path& path);

} // namespace zl::abap::util
