/*
 * Reports which of read, write and execute either the running process or a named account holds on
 * a directory. Both queries first make sure the path is an existing directory and take a stat
 * snapshot of it. The process is then judged by faccessat on the path, a named account by
 * arithmetic on the mode bits in the snapshot. Each right is checked separately and the three
 * answers fill a DirectoryAccess. Failures of system calls are translated from errno to Win32
 * codes, so callers see one error category.
 */
#include "DirectoryAccess.h"

#include "win/Win32Error.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <grp.h>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace zl::abap::util {
namespace {

std::system_error win32Failure(DWORD code, const std::string& text)
{
    return std::system_error(std::error_code(static_cast<int>(code), platform::win32Category()), text);
}

std::system_error errnoFailure(int err, const std::string& text)
{
    return win32Failure(platform::win32ErrorFromErrno(err), text);
}

bool isServiceAccountName(std::wstring_view text)
{
    constexpr std::array<std::wstring_view, 4> names = {L"NT AUTHORITY\\NetworkService", L"NetworkService",
                                                        L"S-1-5-20", L"NT AUTHORITY\\NETWORK SERVICE"};
    // The match is exact and case-sensitive, which is why spellings that differ only in case or
    // spacing need their own entries.
    for (const auto name : names)
        if (text == name)
            return true;
    return false;
}

// The access(2) bits of a right; every bit of the right must be held.
int accessBits(std::uint32_t right)
{
    int bits = 0;
    // The three masks share the bits 0x120000, so a test for any common bit would take a read
    // request for a write request as well. Comparing with the full mask keeps them apart.
    if ((right & kFileGenericRead) == kFileGenericRead)
        bits |= R_OK;
    if ((right & kFileGenericWrite) == kFileGenericWrite)
        bits |= W_OK;
    if ((right & kFileGenericExecute) == kFileGenericExecute)
        bits |= X_OK;
    return bits;
}

bool accountInGroup(const ServiceAccount& account, gid_t gid)
{
    if (account.gid == gid)
        return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // getgrouplist returns a negative value when the buffer is too small and stores the needed
    // size in `count`, so the next try fits. On success `count` is the number of groups found,
    // which may be below the buffer size; the loop after it must stop there.
    while (::getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) < 0)
        groups.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid)
            return true;
    return false;
}

// The class of the mode bits that apply to `sid`, as a shift of the owner bits.
int permissionShift(const struct stat& status, const Sid& sid)
{
    constexpr int owner = 6, group = 3, other = 0;
    if (const auto* account = std::get_if<ServiceAccount>(&sid)) {
        // Exactly one class applies, as in the kernel's own check: an owner with mode 0077 gets
        // nothing, even though group and others have every right.
        if (account->uid == status.st_uid)
            return owner;
        return accountInGroup(*account, status.st_gid) ? group : other;
    }
    if (const auto* users = std::get_if<UsersGroupSid>(&sid))
        return users->gid == status.st_gid ? group : other;
    return other;
}

DirectoryAccess accessOf(const std::function<bool(std::uint32_t)>& check)
{
    return {check(kFileGenericRead), check(kFileGenericWrite), check(kFileGenericExecute)};
}

} // namespace

Sid sidFromString(std::wstring_view text)
{
    constexpr const char* failure = "Failed to create SID from string";
    if (isServiceAccountName(text)) {
        auto account = lookupServiceAccount();
        if (!account)
            throw win32Failure(ERROR_NONE_MAPPED, failure);
        return *account;
    }
    if (text == L"S-1-5-32-545") {
        const group* users = ::getgrnam("users");
        if (users == nullptr)
            throw win32Failure(ERROR_NONE_MAPPED, failure);
        // getgrnam returns storage that a later call may overwrite, so only the gid is kept.
        return UsersGroupSid{users->gr_gid};
    }
    if (text == L"S-1-5-11")
        return OtherAccountsSid{};
    throw win32Failure(ERROR_INVALID_SID, failure);
}

void requireDirectory(const std::filesystem::path& path)
{
    if (!std::filesystem::exists(path))
        throw std::invalid_argument(fmt::format("Directory does not exist: '{}'", path.string()));
    if (!std::filesystem::is_directory(path))
        throw std::invalid_argument(fmt::format("Path is not a directory: '{}'", path.string()));
}

SecurityDescriptor getDirectoryDacl(const std::filesystem::path& path)
{
    SecurityDescriptor descriptor{path, {}};
    if (::stat(path.c_str(), &descriptor.status) != 0)
        throw errnoFailure(errno, fmt::format("Failed to get security info for '{}'", path.string()));
    return descriptor;
}

ProcessToken duplicateProcessToken() { return {::geteuid(), ::getegid()}; }

bool tokenHasAccess(const SecurityDescriptor& descriptor, const ProcessToken&, std::uint32_t right)
{
    if (::faccessat(AT_FDCWD, descriptor.path.c_str(), accessBits(right), AT_EACCESS) == 0)
        return true;
    // These codes mean the right is denied: by the permissions, by a read-only file system, or
    // because a running program cannot be written. Anything else means the question could not be
    // answered, so it throws instead of reading as "no access".
    if (errno == EACCES || errno == EROFS || errno == ETXTBSY)
        return false;
    throw errnoFailure(errno, "Failed to check token access");
}

bool sidHasAccess(const SecurityDescriptor& descriptor, const Sid& sid, std::uint32_t right)
{
    const int wanted = accessBits(right);
    // With mode 0750 and an account in the group, the shift is 3 and `held` is 5 (read and
    // execute). Read wants 4 and passes; write wants 2, and 5 & 2 is 0, so it fails.
    const int held = static_cast<int>((descriptor.status.st_mode >> permissionShift(descriptor.status, sid)) & 07);
    return (held & wanted) == wanted;
}

DirectoryAccess currentOperatorAccess(const std::filesystem::path& path)
{
    requireDirectory(path);
    const auto descriptor = getDirectoryDacl(path.lexically_normal());
    const auto token = duplicateProcessToken();
    return accessOf([&](std::uint32_t right) { return tokenHasAccess(descriptor, token, right); });
}

DirectoryAccess sidAccess(const std::filesystem::path& path, std::wstring_view sidText)
{
    requireDirectory(path);
    const auto descriptor = getDirectoryDacl(path.lexically_normal());
    // Resolved after the directory checks, so a bad path is reported first even if the account
    // text is unknown too.
    const auto sid = sidFromString(sidText);
    return accessOf([&](std::uint32_t right) { return sidHasAccess(descriptor, sid, right); });
}

DirectoryAccess networkServiceAccess(const std::filesystem::path& path) { return sidAccess(path, L"S-1-5-20"); }

} // namespace zl::abap::util
