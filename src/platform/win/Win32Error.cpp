/*
 * Keeps a last-error code for each thread and translates between errno values, Win32 codes and
 * message texts. An errno is looked up in one table to get its Win32 code, and that code is looked
 * up in a second table to get its text. An errno missing from the first table travels inside a
 * marked code, from which the text lookup takes it back out. The error category builds on the same
 * text lookup, so both give the same wording.
 */
#include "Win32Error.h"

#include "Unicode.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace {
// Each thread starts with its own ERROR_SUCCESS, and a store in one thread is never seen by
// another.
thread_local DWORD lastError = ERROR_SUCCESS;
} // namespace

DWORD GetLastError() noexcept { return lastError; }
void SetLastError(DWORD code) noexcept { lastError = code; }

namespace zl::platform {
namespace {

struct ErrnoMapping {
    int err;
    DWORD code;
};

// Several errno values share a code (EPERM, EACCES and EISDIR all become ERROR_ACCESS_DENIED), so
// the errno can't be recovered from a mapped code. Each code used here also has an entry in
// systemMessages; a new one needs its text there, or it gets only the generic wording or none.
constexpr ErrnoMapping errnoMappings[] = {
    {EPERM, ERROR_ACCESS_DENIED},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {EIO, ERROR_IO_DEVICE},
    {ENXIO, ERROR_FILE_NOT_FOUND},
    {EBADF, ERROR_INVALID_HANDLE},
    {EAGAIN, ERROR_LOCK_VIOLATION},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EACCES, ERROR_ACCESS_DENIED},
    {EBUSY, ERROR_BUSY},
    {EEXIST, ERROR_FILE_EXISTS},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {ESPIPE, ERROR_NEGATIVE_SEEK},
    {EROFS, ERROR_WRITE_PROTECT},
    {EPIPE, ERROR_BROKEN_PIPE},
    {ERANGE, ERROR_INSUFFICIENT_BUFFER},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ENOSYS, ERROR_NOT_SUPPORTED},
    {ENOTSUP, ERROR_NOT_SUPPORTED},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
    {EILSEQ, ERROR_NO_UNICODE_TRANSLATION},
    {ETIMEDOUT, ERROR_TIMEOUT},
    {ECANCELED, ERROR_CANCELLED},
};

struct MessageEntry {
    DWORD code;
    std::wstring_view text;
};

// Texts are stored without the line break, which systemMessageText adds. NTE_BAD_KEY_STATE lies
// far above kSystemCodeLimit, so without its entry here it would have no text at all.
constexpr MessageEntry systemMessages[] = {
    {ERROR_SUCCESS, L"The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, L"Incorrect function."},
    {ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, L"The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, L"The system cannot open the file."},
    {ERROR_ACCESS_DENIED, L"Access is denied."},
    {ERROR_INVALID_HANDLE, L"The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, L"Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, L"The data is invalid."},
    {ERROR_OUTOFMEMORY, L"Not enough memory resources are available to complete this operation."},
    {ERROR_NOT_SAME_DEVICE, L"The system cannot move the file to a different disk drive."},
    {ERROR_NO_MORE_FILES, L"There are no more files."},
    {ERROR_WRITE_PROTECT, L"The media is write protected."},
    {ERROR_CRC, L"Data error (cyclic redundancy check)."},
    {ERROR_WRITE_FAULT, L"The system cannot write to the specified device."},
    {ERROR_READ_FAULT, L"The system cannot read from the specified device."},
    {ERROR_GEN_FAILURE, L"A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, L"The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION,
     L"The process cannot access the file because another process has locked a portion of the file."},
    {ERROR_HANDLE_EOF, L"Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, L"The request is not supported."},
    {ERROR_FILE_EXISTS, L"The file exists."},
    {ERROR_INVALID_PARAMETER, L"The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, L"The pipe has been ended."},
    {ERROR_DISK_FULL, L"There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, L"The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, L"The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_NEGATIVE_SEEK, L"An attempt was made to move the file pointer before the beginning of the file."},
    {ERROR_DIR_NOT_EMPTY, L"The directory is not empty."},
    {ERROR_BUSY, L"The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, L"Cannot create a file when that file already exists."},
    {ERROR_FILENAME_EXCED_RANGE, L"The filename or extension is too long."},
    {ERROR_FILE_TOO_LARGE, L"The file size exceeds the limit allowed and cannot be saved."},
    {ERROR_MORE_DATA, L"More data is available."},
    {WAIT_TIMEOUT, L"The wait operation timed out."},
    {ERROR_DIRECTORY, L"The directory name is invalid."},
    {ERROR_NO_UNICODE_TRANSLATION, L"No mapping for the Unicode character exists in the target multi-byte code page."},
    {ERROR_IO_DEVICE, L"The request could not be performed because of an I/O device error."},
    {ERROR_NOT_FOUND, L"Element not found."},
    {ERROR_CANCELLED, L"The operation was canceled by the user."},
    {ERROR_NONE_MAPPED, L"No mapping between account names and security IDs was done."},
    {ERROR_INVALID_SID, L"The security ID structure is invalid."},
    {ERROR_INVALID_USER_BUFFER, L"The supplied user buffer is not valid for the requested operation."},
    {ERROR_TIMEOUT, L"This operation returned because the timeout period expired."},
    {ERROR_CANT_RESOLVE_FILENAME, L"The name of the file cannot be resolved by the system."},
    {NTE_BAD_KEY_STATE, L"Key not valid for use in specified state."},
};

// Windows documents its system error codes as 0 to 15999.
constexpr DWORD kSystemCodeLimit = 16000;
// The low 16 bits carry the errno; the bits above must equal kErrnoCodeBase for a code to be read
// as one.
constexpr DWORD kErrnoCodeMask = 0xFFFFu;

std::wstring withLineBreak(std::wstring text) { return text + L"\r\n"; }

// Lets Win32 codes travel in a std::error_code. The code passes through int and is cast back to
// DWORD, so codes with the top bit set keep their bits.
class Win32Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "win32"; }
    std::string message(int code) const override
    {
        std::string text = wideToUtf8(systemMessageText(static_cast<DWORD>(code)));
        // Strips the trailing "\r\n" one character at a time; the empty check covers codes that
        // have no text.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }
};

} // namespace

// A linear search in which the first match wins; it leaves the thread's last error alone, unlike
// setLastErrorFromErrno.
DWORD win32ErrorFromErrno(int err) noexcept
{
    if (err == 0)
        return ERROR_SUCCESS;
    for (const auto& m : errnoMappings)
        if (m.err == err)
            return m.code;
    // On Linux EHOSTDOWN is 112, which gives 0x20000070. Returned bare, 112 would read as
    // ERROR_DISK_FULL.
    return kErrnoCodeBase | (static_cast<DWORD>(err) & kErrnoCodeMask);
}

void setLastErrorFromErrno(int err) noexcept { SetLastError(win32ErrorFromErrno(err)); }

// Tries the table first, then the marked errno range, then the generic text. The order matters: a
// code below the limit that is in the table must get its own wording before the generic one can
// apply.
std::wstring systemMessageText(DWORD code)
{
    for (const auto& entry : systemMessages)
        if (entry.code == code)
            return withLineBreak(std::wstring(entry.text));
    if ((code & ~kErrnoCodeMask) == kErrnoCodeBase) {
        // Our own code for an errno without a Win32 counterpart: the C library's text.
        char buffer[256];
        // The GNU strerror_r returns a pointer to the text, which may be a static string instead
        // of `buffer`, so the return value has to be used and not the buffer.
        return withLineBreak(utf8ToWide(::strerror_r(static_cast<int>(code & kErrnoCodeMask), buffer, sizeof buffer)));
    }
    if (code < kSystemCodeLimit)
        return withLineBreak(L"System error " + std::to_wstring(code) + L".");
    // Reached by codes such as 0xDEADBEEF, which are neither in the table, nor marked as an errno,
    // nor below the limit.
    return {};
}

const std::error_category& win32Category() noexcept
{
    // One instance for the whole process, because std::error_category objects compare equal by
    // address; a second instance would make equal codes differ.
    static const Win32Category category;
    return category;
}

} // namespace zl::platform
