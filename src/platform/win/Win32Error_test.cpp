/*
 * Checks the path from errno to Win32 code to text, and that the last error stays within its
 * thread. Further tests read the same texts through std::error_code and through _com_error, where
 * the line break must be gone. Codes without a table entry are included, so the fallbacks are
 * pinned down too.
 */
#include "ComError.h"
#include "Win32Error.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

using namespace zl::platform;

TEST(Win32Error, ErrnoBecomesTheMatchingWin32Code)
{
    const struct {
        int err;
        DWORD code;
    } cases[] = {
        {0, ERROR_SUCCESS},           {ENOENT, ERROR_FILE_NOT_FOUND}, {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED}, {ENOTDIR, ERROR_PATH_NOT_FOUND}, {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
        {EEXIST, ERROR_FILE_EXISTS},  {ENOSPC, ERROR_DISK_FULL},      {EINVAL, ERROR_INVALID_PARAMETER},
        {EBADF, ERROR_INVALID_HANDLE}, {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    };
    // The errno's own text is printed on failure, to show which row broke.
    for (const auto& c : cases)
        EXPECT_EQ(win32ErrorFromErrno(c.err), c.code) << std::strerror(c.err);
}

TEST(Win32Error, ErrnoWithoutCounterpartKeepsItsOwnText)
{
    // EHOSTDOWN has no row in the errno table, so the code must carry the errno itself and still
    // lead to the C library's text.
    const DWORD code = win32ErrorFromErrno(EHOSTDOWN);
    EXPECT_EQ(code, kErrnoCodeBase | EHOSTDOWN);
    EXPECT_EQ(systemMessageText(code), std::wstring(L"Host is down\r\n"));
}

TEST(Win32Error, SystemMessagesEndWithALineBreak)
{
    EXPECT_EQ(systemMessageText(ERROR_FILE_NOT_FOUND), L"The system cannot find the file specified.\r\n");
    EXPECT_EQ(systemMessageText(ERROR_ACCESS_DENIED), L"Access is denied.\r\n");
    // 13 is "permission denied" as an errno but "invalid data" as a Win32 code.
    EXPECT_EQ(systemMessageText(ERROR_INVALID_DATA), L"The data is invalid.\r\n");
    // 9999 has no entry but is below 16000, so it gets the generic text; the next code is outside
    // every range and gets none.
    EXPECT_EQ(systemMessageText(9999), L"System error 9999.\r\n");
    EXPECT_EQ(systemMessageText(0xDEADBEEFu), L"");
}

TEST(Win32Error, LastErrorIsPerThread)
{
    SetLastError(ERROR_ACCESS_DENIED);
    // The new thread must start at ERROR_SUCCESS despite the value set just before. Joining first
    // makes sure its own store has happened when the outer value is checked again.
    std::thread([] {
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        setLastErrorFromErrno(ENOENT);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }).join();
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Win32Error, CategoryDescribesWin32Codes)
{
    const std::error_code ec(static_cast<int>(ERROR_ACCESS_DENIED), win32Category());
    EXPECT_STREQ(ec.category().name(), "win32");
    EXPECT_EQ(ec.message(), "Access is denied.");
}

TEST(ComErrorMessage, AWin32ResultReadsAsTheSystemTextWithoutLineBreak)
{
    // The first rows wrap Win32 codes: 183 becomes 0x800700B7 and must read as the text of 183.
    // E_ACCESSDENIED carries code 5 in the same way, while the last row has no known text and must
    // show its number.
    const struct {
        HRESULT hr;
        const wchar_t* text;
    } cases[] = {
        {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"The system cannot find the file specified."},
        {HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), L"Cannot create a file when that file already exists."},
        {HRESULT_FROM_WIN32(ERROR_NONE_MAPPED), L"No mapping between account names and security IDs was done."},
        {E_ACCESSDENIED, L"Access is denied."},
        {E_FAIL, L"Unspecified error"},
        {static_cast<HRESULT>(0x80990001u), L"Unknown error 0x80990001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_com_error(c.hr).ErrorMessage(), c.text) << std::hex << c.hr;
}
