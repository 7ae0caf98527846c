/*
 * Carries out the listing, attribute and deletion calls with POSIX calls on UTF-8 paths. A find
 * handle is a heap-allocated FindState: FindFirstFileW creates it and delivers the first entry,
 * FindNextFileW advances it and FindClose frees it, so each successful FindFirstFileW needs one
 * FindClose. Listing and attribute queries share attributesOf, which expects data about the entry
 * itself, not about a link's target.
 */
#include "FileApi.h"

#include "Unicode.h"
#include "Win32Error.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FindState {
    DIR* dir = nullptr;
};

// A null path becomes an empty one, which the POSIX calls refuse with ENOENT.
std::string narrow(const wchar_t* path) { return zl::platform::wideToUtf8(path ? path : L""); }

BOOL fail(int err)
{
    zl::platform::setLastErrorFromErrno(err);
    return 0;
}

DWORD attributesOf(const struct stat& st, int dirFd, const char* name)
{
    DWORD attributes = 0;
    if (S_ISLNK(st.st_mode)) {
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        // Follows the link just to learn whether it leads to a directory. For a dangling link this
        // fails and REPARSE_POINT stands alone.
        struct stat target {};
        if (::fstatat(dirFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode))
            attributes |= FILE_ATTRIBUTE_DIRECTORY;
        return attributes;
    }
    if (S_ISDIR(st.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if ((st.st_mode & S_IWUSR) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    // NORMAL is used only when no other attribute applies: mode 0644 gives NORMAL, 0444 gives
    // READONLY.
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

// Fills `data` from the next directory entry; false at the end or on error.
bool readNext(FindState& state, WIN32_FIND_DATAW* data)
{
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // errno must be zero beforehand to tell the two apart.
    errno = 0;
    const dirent* entry = ::readdir(state.dir);
    if (!entry) {
        zl::platform::setLastErrorFromErrno(errno);
        if (errno == 0)
            SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }
    struct stat st {};
    if (::fstatat(::dirfd(state.dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        zl::platform::setLastErrorFromErrno(errno);
        return false;
    }
    const std::wstring name = zl::platform::utf8ToWide(entry->d_name);
    // The terminator needs a place too, so the longest name that fits has 259 characters.
    if (name.size() >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    data->dwFileAttributes = attributesOf(st, ::dirfd(state.dir), entry->d_name);
    std::wmemcpy(data->cFileName, name.c_str(), name.size() + 1);
    return true;
}

} // namespace

HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* data)
{
    std::wstring_view text(pattern ? pattern : L"");
    if (data == nullptr || !(text == L"*" || text.ends_with(L"/*"))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    text.remove_suffix(1);
    const std::string dir = text.empty() ? std::string(".") : zl::platform::wideToUtf8(text);
    DIR* stream = ::opendir(dir.c_str());
    if (!stream) {
        fail(errno);
        return INVALID_HANDLE_VALUE;
    }
    auto* state = new FindState{stream};
    if (!readNext(*state, data)) {
        // Taken before the cleanup and stored again after it, so the caller learns why the first
        // read failed. A directory that yields no entry at all counts as not found, not as the end
        // of a listing.
        const DWORD error = GetLastError();
        FindClose(state);
        SetLastError(error == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : error);
        return INVALID_HANDLE_VALUE;
    }
    return state;
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data)
{
    if (find == nullptr || find == INVALID_HANDLE_VALUE || data == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return readNext(*static_cast<FindState*>(find), data) ? 1 : 0;
}

BOOL FindClose(HANDLE find)
{
    if (find == nullptr || find == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    auto* state = static_cast<FindState*>(find);
    ::closedir(state->dir);
    delete state;
    return 1;
}

DWORD GetFileAttributesW(const wchar_t* path)
{
    const std::string name = narrow(path);
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
        fail(errno);
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributesOf(st, AT_FDCWD, name.c_str());
}

BOOL SetFileAttributesW(const wchar_t* path, DWORD attributes)
{
    const std::string name = narrow(path);
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0)
        return fail(errno);
    if (S_ISLNK(st.st_mode))
        return 1; // links carry no permissions of their own
    mode_t mode = st.st_mode & 07777;
    // Setting and clearing are not symmetrical: 0664 becomes 0444 with READONLY, and clearing it
    // then gives 0644, without the group's write permission.
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
    // With nothing to change chmod is skipped, so the call succeeds even for a caller who does not
    // own the file.
    if (mode != (st.st_mode & 07777) && ::chmod(name.c_str(), mode) != 0)
        return fail(errno);
    return 1;
}

BOOL DeleteFileW(const wchar_t* path)
{
    const std::string name = narrow(path);
    struct stat st {};
    // lstat does not follow links, so a link to a directory passes on to unlink. If lstat itself
    // fails, unlink is still tried and supplies the error.
    if (::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return fail(EISDIR);
    return ::unlink(name.c_str()) == 0 ? 1 : fail(errno);
}

BOOL RemoveDirectoryW(const wchar_t* path)
{
    const std::string name = narrow(path);
    return ::rmdir(name.c_str()) == 0 ? 1 : fail(errno);
}
