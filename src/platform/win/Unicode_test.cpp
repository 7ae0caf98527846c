/*
 * Checks the transcoding functions against literal byte and unit sequences, both valid and
 * malformed. Two table-driven tests cover UTF-8 decoding and the search for the first bad byte;
 * the others cover encoding from wide text and both UTF-16 forms. Expected texts are compared in
 * full, so the number of replacement characters matters as well as their presence.
 */
#include "Unicode.h"

#include <gtest/gtest.h>

using namespace zl::platform;

struct Utf8Case {
    const char* name;
    // Strings rather than pointers, because a pointer would end the "embedded NUL" case at its
    // zero byte.
    std::string utf8;
    std::wstring wide;
};

TEST(Unicode, Utf8DecodingReplacesEachIllFormedSubpart)
{
    // E2 82 is a valid beginning cut short, so it counts as one subpart. C0 can start nothing, and
    // A0 may not follow ED nor 90 follow F4, so in those cases each byte is replaced on its own.
    const Utf8Case cases[] = {
        {"ascii", "abc", L"abc"},
        {"two byte", "\xC3\xA9", L"\u00E9"},
        {"non-BMP", "\xF0\x9F\x98\x80", L"\U0001F600"},
        {"lone continuation", "a\x80z", L"a\uFFFDz"},
        {"truncated three byte", "\xE2\x82", L"\uFFFD"},
        {"overlong slash", "\xC0\xAF", L"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead", "\xFF", L"\uFFFD"},
        {"embedded NUL", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8ToWide(c.utf8), c.wide) << c.name;
}

TEST(Unicode, FirstInvalidUtf8NamesTheOffsetOfTheFirstBadByte)
{
    // The offset is that of the sequence's lead byte: "abc" plus the cut-off E2 82 gives 3, not
    // the end of the text at 5.
    const struct {
        const char* name;
        std::string text;
        std::optional<std::size_t> offset;
    } cases[] = {
        {"empty", "", std::nullopt},
        {"ascii and non-BMP", "ab\xC3\xA9\xF0\x9F\x98\x80", std::nullopt},
        {"embedded NUL", std::string("a\0b", 3), std::nullopt},
        {"lone continuation", "ab\x80", 2},
        {"byte FF after a letter", "x\xFF", 1},
        {"truncated at the end", "abc\xE2\x82", 3},
        {"overlong", "\xC0\xAF", 0},
        {"encoded surrogate", "a\xED\xA0\x80", 1},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"bad after a valid sequence", "\xC3\xA9\xC3", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(firstInvalidUtf8(c.text), c.offset) << c.name;
}

TEST(Unicode, WideToUtf8PairsSurrogatesAndReplacesLoneOnes)
{
    EXPECT_EQ(wideToUtf8(L"\U0001F600"), "\xF0\x9F\x98\x80");
    // The pair stands for 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, the same character as above.
    const std::wstring pair{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
    EXPECT_EQ(wideToUtf8(pair), "\xF0\x9F\x98\x80");
    const std::wstring lone{static_cast<wchar_t>(0xD800)};
    EXPECT_EQ(wideToUtf8(lone), "\xEF\xBF\xBD");
    const std::wstring tooBig{static_cast<wchar_t>(0x110000)};
    EXPECT_EQ(wideToUtf8(tooBig), "\xEF\xBF\xBD");
}

TEST(Unicode, Utf16RoundTripOfNonBmp)
{
    const std::wstring text = L"a\U0001F600\u00E9";
    const std::u16string units = wideToUtf16(text);
    // Stops the test on a wrong size, since the next lines index into the units.
    ASSERT_EQ(units.size(), 4u);
    EXPECT_EQ(units[1], 0xD83D);
    EXPECT_EQ(units[2], 0xDE00);
    EXPECT_EQ(utf16ToWide(units), text);
}

TEST(Unicode, Utf16leBytes)
{
    // The explicit length keeps the zero bytes: 41 00, 3D D8, 00 DE are the units 0041, D83D,
    // DE00.
    const std::string bytes("A\0\x3D\xD8\x00\xDE", 6);
    EXPECT_EQ(utf16leBytesToWide(bytes), L"A\U0001F600");
    EXPECT_EQ(wideToUtf16leBytes(L"A\U0001F600"), bytes);
    EXPECT_EQ(utf16leBytesToWide(std::string("A\0B", 3)), L"A\uFFFD");
    EXPECT_EQ(utf16leBytesToWide(std::string("\x00\xDC", 2)), L"\uFFFD");
}
