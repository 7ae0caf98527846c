/*
 * Checks the text helpers at their edges: conversions between wide strings, UTF-8 and _bstr_t,
 * editing and splitting of BSTRs, local times, hashes and hex. A recurring theme is that a null
 * _bstr_t and an allocated empty one are different values, so the tests use operator! or GetBSTR
 * where length() could not tell them apart. Equal GetBSTR pointers show that a result shares its
 * input's buffer, which equal text alone would not. The tests share no data, though one of them
 * changes the time zone of the process through a ProcessTimeZone object.
 */
#include "TextConversion.h"
#include "util/testing/ProcessTimeZone.h"

#include <gtest/gtest.h>
#include <gsl/narrow>
#include <regex>

using namespace zl::abap::util;

TEST(TextConversion, Utf8AndWideRoundTrip)
{
    // The explicit length 10 (3 + 1 + 6) carries the text past its NUL; built from the bare
    // literal, the sample would end at "nul".
    const std::wstring samples[] = {L"", L"plain", L"Grüße", L"\U0001F600 non-BMP", std::wstring(L"nul\0inside", 10)};
    for (const auto& s : samples)
        EXPECT_EQ(fromUtf8(toUtf8(s)), s);
}

TEST(TextConversion, InvalidInputBecomesReplacementCharacter)
{
    // A low surrogate without its high half has no UTF-8 form, so the three bytes of U+FFFD stand
    // in for it.
    const std::wstring lone{static_cast<wchar_t>(0xDC00)};
    EXPECT_EQ(toUtf8(lone), "\xEF\xBF\xBD");
    // 0xC3 opens a two-byte sequence that is cut off here, while 0xFE below occurs nowhere in
    // UTF-8; the characters around a bad byte must survive.
    EXPECT_EQ(fromUtf8("\xC3"), L"\uFFFD");
    EXPECT_EQ(fromUtf8("x\xFEy"), L"x\uFFFDy");
}

TEST(TextConversion, BstrNullEmptyRules)
{
    EXPECT_EQ(toUtf8(_bstr_t()), "");
    const _bstr_t empty = toBstr(std::string_view{});
    // length() is 0 for a null _bstr_t as well, so only the pointer shows that an empty view
    // yields an allocated string.
    ASSERT_NE(empty.GetBSTR(), nullptr);
    EXPECT_EQ(empty.length(), 0u);
    // A null pointer gives a null result even with a length of 3, whereas a real pointer with
    // length 0 gives an allocated empty string.
    EXPECT_TRUE(!toBstr(static_cast<const wchar_t*>(nullptr), 3));
    const _bstr_t zeroLength = toBstr(L"abc", 0);
    EXPECT_FALSE(!zeroLength);
    EXPECT_EQ(zeroLength.length(), 0u);
    EXPECT_THROW(toWString(_bstr_t()), std::invalid_argument);
    // EXPECT_THROW sees only the exception's type, so a second call catches it to compare the
    // message.
    try {
        toWString(_bstr_t());
        FAIL() << "expected std::invalid_argument";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Cannot convert null _bstr_t to std::wstring");
    }
    EXPECT_EQ(toWStringOrEmpty(_bstr_t()), L"");
    EXPECT_EQ(toAnsi(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(fromAnsi(static_cast<const char*>(nullptr)), L"");
}

TEST(TextConversion, BstrConversionsKeepEmbeddedNuls)
{
    // The length has to come from the BSTR itself: a conversion that stopped at the first NUL
    // would return just "a".
    const _bstr_t s = toBstr(std::wstring(L"a\0b", 3));
    EXPECT_EQ(s.length(), 3u);
    EXPECT_EQ(toWString(s), std::wstring(L"a\0b", 3));
    EXPECT_EQ(toUtf8(s), std::string("a\0b", 3));
}

TEST(TextConversion, AnsiIsUtf8)
{
    // The literal is split before "e" because a hex escape takes in every hex digit that follows
    // it, and "\x9Fe" would be read as a single escape.
    EXPECT_EQ(toAnsi(L"Grüße"), "Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(fromAnsi(std::string("Gr\xC3\xBC\xC3\x9F" "e")), L"Grüße");
}

TEST(TextConversion, BstrLeft)
{
    const _bstr_t s(L"abcdef");
    // Counts of 10 and 6 both cover all six characters, so no new string may be allocated.
    EXPECT_EQ(bstrLeft(s, 10).GetBSTR(), s.GetBSTR()) << "whole string is shared";
    EXPECT_EQ(bstrLeft(s, 6).GetBSTR(), s.GetBSTR());
    EXPECT_EQ(bstrLeft(s, 3), _bstr_t(L"abc"));
    EXPECT_EQ(bstrLeft(L"xyz", 2), _bstr_t(L"xy"));
    EXPECT_EQ(bstrLeft(L"xyz", 9), _bstr_t(L"xyz"));
}

TEST(TextConversion, ReplaceHelpers)
{
    EXPECT_EQ(replaceChar(_bstr_t(L"a/b/c"), L'/', L'_'), _bstr_t(L"a_b_c"));
    EXPECT_EQ(replaceChar(_bstr_t(), L'/', L'_'), _bstr_t(L""));
    EXPECT_EQ(replaceCharWithText(_bstr_t(L"it's"), L'\'', L"''"), _bstr_t(L"it''s"));
    EXPECT_EQ(replaceCharWithText(_bstr_t(), L'\'', L"''"), _bstr_t(L""));
    // UTF-8: multi-byte characters pass through whole, an empty text stays empty.
    EXPECT_EQ(replaceCharWithText(std::string_view("O'\xc3\x9c''x"), '\'', "''"), "O''\xc3\x9c''''x");
    EXPECT_EQ(replaceCharWithText(std::string_view(), '\'', "''"), "");
}

TEST(TextConversion, SplitBstr)
{
    struct Case {
        const wchar_t* text;
        // A lower bound that pads with empty parts and never cuts: "a;;b" has three parts and gets
        // two more to reach 5, while "a;" keeps both of its parts with a minimum of 1.
        std::size_t minParts;
        std::vector<std::wstring> expected;
    };
    const Case cases[] = {
        {L"a;;b", 5, {L"a", L"", L"b", L"", L""}},
        {L"abc", 0, {L"abc"}},
        {L"", 0, {L""}},
        {L"a;", 1, {L"a", L""}},
    };
    for (const auto& c : cases) {
        std::vector<_bstr_t> parts;
        splitBstr(_bstr_t(c.text), L';', parts, c.minParts);
        // An assertion that ends the test, because the loop below indexes c.expected by the size
        // of parts.
        ASSERT_EQ(parts.size(), c.expected.size()) << toUtf8(c.text);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // Empty and padded parts must be allocated strings too, not null ones.
            EXPECT_FALSE(!parts[i]);
            EXPECT_EQ(toWString(parts[i]), c.expected[i]);
        }
    }
    std::vector<_bstr_t> parts;
    splitBstr(_bstr_t(), L';', parts, 0);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].length(), 0u);
}

TEST(TextConversion, ReplaceControlChars)
{
    // Tab, line feed and carriage return stay, while the vertical tab and 0x01 each become '#'.
    // The text ends at the first NUL, so "gone" is dropped although the length covers it. The
    // split literal keeps "f" out of the \x01 escape.
    const _bstr_t input = toBstr(std::wstring(L"a\tb\nc\rd\ve\x01" L"f\0gone", 17));
    EXPECT_EQ(replaceControlChars(input), _bstr_t(L"a\tb\nc\rd#e#f"));
    const _bstr_t empty(L"");
    EXPECT_EQ(replaceControlChars(empty).GetBSTR(), empty.GetBSTR());
    EXPECT_TRUE(!replaceControlChars(_bstr_t()));
}

TEST(TextConversion, ToUpperCoversUnicode)
{
    // ÿ (U+00FF) maps to Ÿ (U+0178), which lies outside Latin-1, and ß stays because it has no
    // one-character upper case in this mapping.
    EXPECT_EQ(toUpperBstr(_bstr_t(L"abc_äöü_éß_ÿ_ω")), _bstr_t(L"ABC_ÄÖÜ_Éß_Ÿ_Ω"));
    EXPECT_TRUE(!toUpperBstr(_bstr_t()));
}

TEST(TextConversion, CurrentLocalTimeForm)
{
    const std::string text = toUtf8(currentLocalTimeBstr());
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))) << text;
}

TEST(TextConversion, LocalTimeOfAGivenInstant)
{
    const zl::abap::testing::ProcessTimeZone zone("America/New_York");
    // 00:30 UTC on 18 May is 20:30 on 17 May in New York, four hours behind in summer, so both the
    // date and the hour have to change.
    const std::chrono::sys_seconds instant{std::chrono::sys_days{std::chrono::year{2024} / 5 / 18} + std::chrono::minutes{30}};
    // If the zone had not taken effect, the comparison below would say nothing about local time,
    // so the test stops here.
    ASSERT_TRUE(zone.localDiffersFromUtc(std::chrono::system_clock::to_time_t(instant)));
    EXPECT_EQ(toUtf8(localTimeBstr(instant)), "2024-05-17 20:30:00");
}

TEST(TextConversion, HashBstr)
{
    struct Case {
        _bstr_t text;
        std::uint64_t hash;
    };
    // Null and empty hash differently: null gives 0, empty gives the FNV-1a starting value. The
    // last row has the hash of "ab" because hashing ends at the first NUL.
    const Case cases[] = {
        {_bstr_t(), 0},
        {_bstr_t(L""), 0xcbf29ce484222325ull},
        {_bstr_t(L"ab"), 0xab40d7820d408076ull},
        {_bstr_t(L"NAME"), 0x87d84db5a16ac462ull},
        // FNV-1a over the UTF-16LE bytes 61 00 3D D8 00 DE, computed independently.
        {_bstr_t(L"a\U0001F600"), 0xb4129cc795d4617full},
        {toBstr(std::wstring(L"ab\0zz", 5)), 0xab40d7820d408076ull},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hashBstr(c.text), c.hash) << toUtf8(c.text);
}

TEST(TextConversion, HexDecode)
{
    struct Case {
        std::string_view hex;
        std::expected<std::vector<std::byte>, HexDecodeError> result;
    };
    // Signs and blanks, which number parsers such as strtol accept, must be refused, and a bad
    // digit after a good byte ("00g0") fails the whole text.
    const Case cases[] = {
        {"0aFF", std::vector{std::byte{0x0A}, std::byte{0xFF}}},
        {"", std::vector<std::byte>{}},
        {"abc", std::unexpected(HexDecodeError::InvalidHexLength)},
        {"zz", std::unexpected(HexDecodeError::InvalidHexCharacter)},
        {" 1", std::unexpected(HexDecodeError::InvalidHexCharacter)},
        {"+1", std::unexpected(HexDecodeError::InvalidHexCharacter)},
        {"-1", std::unexpected(HexDecodeError::InvalidHexCharacter)},
        {"00g0", std::unexpected(HexDecodeError::InvalidHexCharacter)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hexDecode(c.hex), c.result) << c.hex;
    EXPECT_EQ(hexDecodeErrorName(HexDecodeError::InvalidHexLength), "InvalidHexLength");
    EXPECT_EQ(hexDecodeErrorName(HexDecodeError::InvalidBufferLength), "InvalidBufferLength");
}

TEST(TextConversion, HexEncodeIsLowerCaseAndReadsBack)
{
    EXPECT_EQ(hexEncode({}), "");
    const std::vector<std::byte> bytes{std::byte{0x00}, std::byte{0x0A}, std::byte{0x9F}, std::byte{0xFF}};
    EXPECT_EQ(hexEncode(bytes), "000a9fff");
    std::vector<std::byte> every(256);
    for (std::size_t i = 0; i < every.size(); ++i)
        every[i] = static_cast<std::byte>(i);
    const std::string hex = hexEncode(every);
    // The round trip alone would not notice upper-case output, since hexDecode reads both cases.
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(hexDecode(hex), every);
}

TEST(TextConversion, BstrInFormatStrings)
{
    EXPECT_EQ(fmt::format(L"[{:>6}]", _bstr_t(L"abc")), L"[   abc]");
    EXPECT_EQ(fmt::format(L"[{:.2}]", _bstr_t(L"abc")), L"[ab]");
    EXPECT_EQ(fmt::format(L"[{}]", _bstr_t()), L"[]");
    // The width 3 comes from the argument list, and text is left-aligned unless the format says
    // otherwise.
    EXPECT_EQ(fmt::format(L"[{:{}}]", _bstr_t(L"x"), 3), L"[x  ]");
    EXPECT_EQ(fmt::format("[{}]", _bstr_t(L"Grüße")), "[Gr\xC3\xBC\xC3\x9F" "e]");
}
