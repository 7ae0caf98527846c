/*
 * Deletes directory trees, looks up file names without regard to case and turns failed file
 * operations into FileUtilException. Deletion and lookup both walk a directory through
 * forEachEntry, whose callback decides after each entry whether to go on. The delete and copy
 * errors take their text from the thread's last error, the errno variant from errno, so each must
 * be called straight after the call that failed.
 */
#include "FileUtil.h"

#include "AgentExceptions.h"
#include "TextConversion.h"
#include "win/FileApi.h"
#include "win/Win32Error.h"

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <locale>
#include <memory>
#include <string>
#include <string_view>

namespace zl::abap::util {
namespace {

// FormatMessage buffer of the file utilities.
constexpr std::size_t kMaxSystemMessage = 1000;
// _wcserror_s buffer of the file utilities.
constexpr std::size_t kMaxErrnoText = 99;

// Reads GetLastError first, before another call can replace the code, and cuts the text to at most
// 1000 characters.
std::wstring lastErrorText()
{
    std::wstring text = platform::systemMessageText(GetLastError());
    if (text.size() > kMaxSystemMessage)
        text.resize(kMaxSystemMessage);
    return text;
}

std::wstring childPath(const _bstr_t& dir, const wchar_t* name)
{
    std::wstring path(dir.view());
    path += L'/';
    path += name;
    return path;
}

bool isDotEntry(std::wstring_view name) { return name == L"." || name == L".."; }

// Lets unique_ptr close the search handle on every way out of forEachEntry, including an exception
// thrown by the callback.
struct FindCloser {
    void operator()(void* handle) const { FindClose(handle); }
};
using FindHandle = std::unique_ptr<void, FindCloser>;

// Calls `visit` with every entry of `dir`; false when `dir` cannot be listed.
template <typename Visit> bool forEachEntry(const _bstr_t& dir, Visit&& visit)
{
    WIN32_FIND_DATAW data;
    const std::wstring pattern = childPath(dir, L"*");
    HANDLE first = FindFirstFileW(pattern.c_str(), &data);
    // Tested before the handle gets its owner: INVALID_HANDLE_VALUE is not null, so unique_ptr
    // would pass it to FindClose.
    if (first == INVALID_HANDLE_VALUE)
        return false;
    const FindHandle find(first);
    do {
        // A callback that returns false ends the walk early; the result is still true, because the
        // directory could be listed.
        if (!visit(data))
            break;
    } while (FindNextFileW(find.get(), &data));
    return true;
}

bool equalIgnoringCase(std::wstring_view a, std::wstring_view b)
{
    // Comparing the sizes first also keeps b[i] in range in the loop below.
    if (a.size() != b.size())
        return false;
    const std::locale locale;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(a[i], locale) != std::toupper(b[i], locale))
            return false;
    return true;
}

} // namespace

void deleteDirectoryTree(const _bstr_t& dir)
{
    // INVALID_FILE_ATTRIBUTES has all bits set, so both attribute tests rule it out first; a
    // missing path would otherwise pass for a link.
    const std::wstring dirPath(dir.view());
    const DWORD attributes = GetFileAttributesW(dirPath.c_str());
    // A link given as the root goes itself, as links inside the tree do: listing
    // it would empty the folder it points to.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (!DeleteFileW(dirPath.c_str()))
            throwDeleteError(dir);
        return;
    }
    // Entries of a directory without write permission cannot be removed on Linux.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        (attributes & FILE_ATTRIBUTE_READONLY)) {
        if (!SetFileAttributesW(dirPath.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
            throwDeleteError(dir);
    }
    // The result is ignored on purpose: a directory that cannot be listed shows up when
    // RemoveDirectoryW fails below. A failure inside the callback leaves by exception, so nothing
    // more is deleted after it.
    forEachEntry(dir, [&](const WIN32_FIND_DATAW& entry) {
        const std::wstring path = childPath(dir, entry.cFileName);
        // A link to a directory can carry both attributes; it counts as a file here, so
        // DeleteFileW removes the link and the recursion never enters its target.
        const bool isDirectory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                                 !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (isDirectory) {
            // Without this test "." would recurse into the same directory without end and ".."
            // would climb out of the tree.
            if (!isDotEntry(entry.cFileName))
                deleteDirectoryTree(toBstr(path));
        } else if (!DeleteFileW(path.c_str())) {
            throwDeleteError(toBstr(path));
        }
        return true;
    });
    if (!RemoveDirectoryW(dirPath.c_str()))
        throwDeleteError(dir);
}

std::optional<_bstr_t> findFileInDirectory(const _bstr_t& dir, const _bstr_t& name)
{
    std::optional<_bstr_t> found;
    forEachEntry(dir, [&](const WIN32_FIND_DATAW& entry) {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && equalIgnoringCase(entry.cFileName, name.view()))
            found = _bstr_t(entry.cFileName);
        // Stops at the first match. If a directory holds both "A.db" and "a.db", the one listed
        // first wins.
        return !found;
    });
    return found;
}

bool fileExistsInDirectory(const _bstr_t& dir, const _bstr_t& name) { return findFileInDirectory(dir, name).has_value(); }

void throwDeleteError(const _bstr_t& path)
{
    const std::wstring message =
        L"Error while attempting to delete a file or directory:  " + lastErrorText() + L"  Path: " + std::wstring(path.view());
    // The location is taken here, so it names this function and not the caller.
    throw FileUtilException(message.c_str(), std::source_location::current());
}

void throwCopyError(const _bstr_t& fromPath, const _bstr_t& toPath)
{
    const std::wstring message = L"Error while attempting to copy a file or directory:  " + lastErrorText() +
                                 L"  FromPath: " + std::wstring(fromPath.view()) + L"  ToPath: " +
                                 std::wstring(toPath.view());
    throw FileUtilException(message.c_str(), std::source_location::current());
}

void throwf_Exception(const _bstr_t& text)
{
    // Saved before anything else, since the calls below may change errno.
    const int err = errno;
    char buffer[256];
    // This is the GNU strerror_r, which returns the text and may leave the buffer unused; the
    // result has to be read, not the buffer.
    std::string errText = ::strerror_r(err, buffer, sizeof buffer);
    if (errText.size() > kMaxErrnoText)
        errText.resize(kMaxErrnoText);
    // The count of open files is the constant 0. The blank after the number and the one before
    // "Error:" together give the two blanks in "Errno=2  Error:".
    const std::wstring message = fmt::format(L"(#open files: {}) Errno={} ", 0, err) + L" Error: " +
                                 fromUtf8(errText) + L" - " + std::wstring(text.view());
    throw FileUtilException(message.c_str(), std::source_location::current());
}

} // namespace zl::abap::util
