/*
 * Checks the HRESULT constants, the value and sharing behaviour of _bstr_t, and the exception
 * raised for a failed HRESULT. The string tests concentrate on null against empty, stored length
 * against NUL termination, and who owns a buffer.
 */
#include "Bstr.h"
#include "ComError.h"
#include "Unicode.h"
#include "WinTypes.h"

#include <gtest/gtest.h>
#include <thread>
#include <unordered_set>
#include <vector>

TEST(WinTypes, HresultValuesAreTheWindowsOnes)
{
    EXPECT_LT(E_FAIL, 0);
    EXPECT_EQ(static_cast<std::uint32_t>(E_FAIL), 0x80004005u);
    EXPECT_EQ(static_cast<std::uint32_t>(E_ACCESSDENIED), 0x80070005u);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
    EXPECT_TRUE(FAILED(E_UNEXPECTED));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

TEST(Bstr, NullAndEmptyDiffer)
{
    _bstr_t null;
    _bstr_t fromNullPtr(static_cast<const wchar_t*>(nullptr));
    _bstr_t empty(L"");
    EXPECT_EQ(null.GetBSTR(), nullptr);
    EXPECT_EQ(fromNullPtr.GetBSTR(), nullptr);
    ASSERT_NE(empty.GetBSTR(), nullptr);
    EXPECT_EQ(empty.length(), 0u);
    EXPECT_TRUE(!null);
    EXPECT_FALSE(!empty);
    EXPECT_NE(null, empty);
    EXPECT_LT(null, empty);
}

TEST(Bstr, LengthCountsEmbeddedNuls)
{
    const wchar_t text[] = {L'a', 0, L'b'};
    // Passing false hands the new buffer to `s`, which frees it, so the test does not.
    _bstr_t s(SysAllocStringLen(text, 3), false);
    EXPECT_EQ(s.length(), 3u);
    EXPECT_EQ(s.view(), std::wstring_view(text, 3));
    EXPECT_NE(s, _bstr_t(L"a"));
}

TEST(Bstr, CopiesShareOneBuffer)
{
    _bstr_t a(L"shared");
    _bstr_t b = a;
    EXPECT_EQ(a.GetBSTR(), b.GetBSTR());
    // Appending must give `b` a buffer of its own, or `a` would change along with it.
    b += _bstr_t(L"!");
    EXPECT_EQ(a, _bstr_t(L"shared"));
    EXPECT_EQ(b, _bstr_t(L"shared!"));
}

TEST(Bstr, ConcurrentCopiesKeepCountsRight)
{
    _bstr_t source(L"concurrent");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                // Eight threads make 10000 copies each; a lost count update could free the buffer
                // while `source` still uses it.
                _bstr_t copy = source;
                ASSERT_EQ(copy.length(), 10u);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(source, _bstr_t(L"concurrent"));
}

TEST(Bstr, OrdinalCompare)
{
    EXPECT_LT(_bstr_t(L"A"), _bstr_t(L"a"));
    EXPECT_LT(_bstr_t(L"ab"), _bstr_t(L"abc"));
    EXPECT_EQ(_bstr_t(L"x"), L"x");
    EXPECT_FALSE(_bstr_t() == L"");
}

TEST(Bstr, FromUtf8Text)
{
    // The literal is split before "e" because "e" is a hex digit and would otherwise be read as
    // part of the \x9F escape.
    _bstr_t s("Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(s.view(), L"Grüße");
    EXPECT_TRUE(!_bstr_t(static_cast<const char*>(nullptr)));
}

TEST(Bstr, AttachDetach)
{
    _bstr_t s;
    s.Attach(SysAllocString(L"owned"));
    BSTR raw = s.Detach();
    EXPECT_TRUE(!s);
    EXPECT_EQ(SysStringLen(raw), 5u);
    // After Detach the caller owns the buffer, so the test frees it.
    SysFreeString(raw);
}

TEST(Bstr, HashIsUsableInUnorderedSet)
{
    std::unordered_set<_bstr_t> set{_bstr_t(L"A"), _bstr_t(L"B"), _bstr_t(L"A")};
    EXPECT_EQ(set.size(), 2u);
}

TEST(ComError, IssueErrorThrowsWithHresult)
{
    try {
        _com_issue_error(E_OUTOFMEMORY);
        // Reached only if nothing was thrown, which must fail the test.
        FAIL();
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), E_OUTOFMEMORY);
        EXPECT_FALSE(e.ErrorMessage().empty());
    }
}
