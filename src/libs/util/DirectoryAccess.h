#pragma once
// Which of read, write and execute an account holds on a directory, and the
// handles the checks work on. Accounts are named by the texts the scheduled
// tasks use: the NETWORK SERVICE names and "S-1-5-20" stand for the service
// account, "S-1-5-32-545" for the group "users", "S-1-5-11" for any other account.
#include "ServiceAccount.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <variant>

namespace zl::abap::util {

struct DirectoryAccess {
    bool read = false;
    bool write = false;
    bool execute = false;
    bool operator==(const DirectoryAccess&) const = default;
};

// The rights a check asks for.
constexpr std::uint32_t kFileGenericRead = 0x120089;
constexpr std::uint32_t kFileGenericWrite = 0x120116;
constexpr std::uint32_t kFileGenericExecute = 0x1200A0;

struct UsersGroupSid {
    gid_t gid = 0;
};
struct OtherAccountsSid {};
using Sid = std::variant<ServiceAccount, UsersGroupSid, OtherAccountsSid>;

// A file-system object's owner, group and mode bits (no ACLs are kept or evaluated).
struct SecurityDescriptor {
    std::filesystem::path path;
    struct stat status {};
};

// The effective identity of this process.
struct ProcessToken {
    uid_t uid = 0;
    gid_t gid = 0;
};

// Throws std::system_error (Win32 1332 when the account is missing or root,
// 1337 for an unknown text) "Failed to create SID from string".
Sid sidFromString(std::wstring_view text);

// Throws std::invalid_argument "Directory does not exist: '{}'" or "Path is not a
// directory: '{}'", std::filesystem::filesystem_error when the test fails.
void requireDirectory(const std::filesystem::path& path);

// Throws std::system_error "Failed to get security info for '{}'".
SecurityDescriptor getDirectoryDacl(const std::filesystem::path& path);

ProcessToken duplicateProcessToken();

// Whether the process holds every bit of `right` (faccessat with the effective ids).
// Throws std::system_error "Failed to check token access" for failures other than a denial.
bool tokenHasAccess(const SecurityDescriptor& descriptor, const ProcessToken& token, std::uint32_t right);

// Whether the account holds every bit of `right`, from the owner, group (the
// account's supplementary groups too) and other bits.
bool sidHasAccess(const SecurityDescriptor& descriptor, const Sid& sid, std::uint32_t right);

DirectoryAccess currentOperatorAccess(const std::filesystem::path& path);
DirectoryAccess sidAccess(const std::filesystem::path& path, std::wstring_view sidText);
// sidAccess with "S-1-5-20".
DirectoryAccess networkServiceAccess(const std::filesystem::path& path);

} // namespace zl::abap::util
