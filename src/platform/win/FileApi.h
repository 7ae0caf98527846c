#pragma once
// Stand-ins for the Windows file calls of the file utilities: directory
// listing, attributes, deletion. Paths are wide text with "/" separators.
// Every failure returns the Windows failure value and stores the Win32 code
// of the errno as the thread's last error.
//
// Attributes: a directory has FILE_ATTRIBUTE_DIRECTORY; a symbolic link has
// FILE_ATTRIBUTE_REPARSE_POINT (plus DIRECTORY when it points to one), as on
// Windows; an entry without owner write permission is FILE_ATTRIBUTE_READONLY.
#include "WinTypes.h"

#include <cstddef>

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

constexpr std::size_t MAX_PATH = 260;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes = 0;
    wchar_t cFileName[MAX_PATH] = {};
};

// Only the pattern "<dir>/*" (every entry, "." and ".." included) is supported.
HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* data);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

// Attributes of the entry itself (a link is not followed).
DWORD GetFileAttributesW(const wchar_t* path);
// Only READONLY is settable: clearing it grants the owner write permission,
// setting it takes write permission away from everyone.
BOOL SetFileAttributesW(const wchar_t* path, DWORD attributes);
// Removes a file or a symbolic link (never what the link points to).
BOOL DeleteFileW(const wchar_t* path);
// Removes an empty directory.
BOOL RemoveDirectoryW(const wchar_t* path);
