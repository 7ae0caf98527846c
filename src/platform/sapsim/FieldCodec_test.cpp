/*
 * Pins down how single fields and whole table rows are turned into bytes and back. Two
 * parameterised suites drive the codec from tables: one compares exact bytes and the text read
 * back, the other expects an RfcFailure with a given return code. The remaining tests cover edges
 * that one table row cannot show, and then the row encoder and the DD03L description, which depend
 * on the same character widths. No state is shared between tests.
 */
#include "sapsim/Dictionary.h"
#include "sapsim/FieldCodec.h"
#include "sapsim/RfcFailure.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zl::platform::sapsim;

namespace {

using ByteVector = std::vector<std::uint8_t>;

// The buffer starts as slot.length zero bytes, so bytes that should be blanks or digits match only
// if fieldFromText writes them. An RfcFailure passes through to the caller.
ByteVector encode(const FieldSlot& slot, std::wstring_view text, CharEncoding encoding = CharEncoding::Utf16le)
{
    ByteVector bytes(slot.length);
    fieldFromText(slot, bytes, text, encoding);
    return bytes;
}

// `decoded` may differ from `text`, because the field pads or normalises what it stores: "0.5" in
// a field with two decimals reads back as "0.50".
struct EncodingCase {
    const char* what;
    FieldSlot slot;
    const wchar_t* text;
    CharEncoding encoding;
    ByteVector expected;
    const wchar_t* decoded; // text read back
};

class FieldEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(FieldEncoding, WritesTheExpectedBytesAndReadsThemBack)
{
    const auto& c = GetParam();
    const ByteVector bytes = encode(c.slot, c.text, c.encoding);
    EXPECT_EQ(bytes, c.expected) << c.what;
    EXPECT_EQ(fieldToText(c.slot, bytes, c.encoding), c.decoded) << c.what;
}

const auto U16 = CharEncoding::Utf16le;

// The packed bytes follow from digits plus a sign nibble: 0.50 with two decimals is the digits
// 00050 and C, hence 00 05 0C. INT4 16909060 is 0x01020304, stored lowest byte first.
INSTANTIATE_TEST_SUITE_P(
    ByKind, FieldEncoding,
    ::testing::Values(
        EncodingCase{"packed -1.23", {RfcType::Bcd, 2, 2}, L"-1.23", U16, {0x12, 0x3D}, L"-1.23"},
        EncodingCase{"packed 0.50", {RfcType::Bcd, 3, 2}, L"0.5", U16, {0x00, 0x05, 0x0C}, L"0.50"},
        EncodingCase{"packed zero", {RfcType::Bcd, 1, 0}, L"0", U16, {0x0C}, L"0"},
        EncodingCase{"packed trailing minus", {RfcType::Bcd, 2, 0}, L"12-", U16, {0x01, 0x2D}, L"-12"},
        EncodingCase{"INT1 255", {RfcType::Int1, 1, 0}, L"255", U16, {0xFF}, L"255"},
        EncodingCase{"INT2 -1", {RfcType::Int2, 2, 0}, L"-1", U16, {0xFF, 0xFF}, L"-1"},
        EncodingCase{"INT4", {RfcType::Int, 4, 0}, L"16909060", U16, {0x04, 0x03, 0x02, 0x01}, L"16909060"},
        EncodingCase{"INT8 -2", {RfcType::Int8, 8, 0}, L"-2", U16,
                     {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, L"-2"},
        EncodingCase{"UTF-16LE with a non-BMP character", {RfcType::Char, 8, 0}, L"A\U0001F600", U16,
                     {0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x20, 0x00}, L"A\U0001F600 "},
        EncodingCase{"decimal64 1.5", {RfcType::DecF16, 8, 0}, L"1.5", U16,
                     {0x15, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x22}, L"1.5"},
        EncodingCase{"binary float", {RfcType::Float, 8, 0}, L"1.5", U16,
                     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F}, L"1.5000000000000000E+00"},
        EncodingCase{"NUM right-aligned", {RfcType::Num, 8, 0}, L"42", U16,
                     {0x30, 0, 0x30, 0, 0x34, 0, 0x32, 0}, L"0042"},
        EncodingCase{"RAW", {RfcType::Byte, 3, 0}, L"0aFF", U16, {0x0A, 0xFF, 0x00}, L"0AFF00"},
        EncodingCase{"Latin-1", {RfcType::Char, 3, 0}, L"\u00e9\u20ac", CharEncoding::Latin1, {0xE9, '#', ' '},
                     L"\u00e9# "},
        EncodingCase{"EBCDIC 0120 picks the lower byte for [", {RfcType::Char, 4, 0}, L"A1[",
                     CharEncoding::Ebcdic0120, {0xC1, 0xF1, 0x4A, 0x40}, L"A1[ "}));

TEST(Utf16, ASurrogatePairIsNeverSplitAtTheFieldEnd)
{
    // Four bytes hold two UTF-16 units. 'A' takes one and the emoji needs two, so only 'A' is
    // written, the count is 1 and the last unit becomes a blank.
    ByteVector bytes(4);
    EXPECT_EQ(encodeChars(L"A\U0001F600", bytes, U16), 1u);
    EXPECT_EQ(bytes, (ByteVector{0x41, 0x00, 0x20, 0x00}));
}

TEST(DecFloat, Decimal128RoundTripsThroughDpd)
{
    // The value is 12345 times ten to the 8th, negated. The positive exponent makes the text
    // scientific, so the same number comes back as -1.2345E+12.
    const ByteVector bytes = encode({RfcType::DecF34, 16, 0}, L"-123.45E+10");
    EXPECT_EQ(fieldToText({RfcType::DecF34, 16, 0}, bytes, U16), L"-1.2345E+12");
}

TEST(Ebcdic, SecondByteOfADoubleMappedCharacterDecodesToo)
{
    EXPECT_EQ(ebcdicToChar(0xAD), U'[');
    EXPECT_EQ(ebcdicToChar(0x4A), U'[');
    EXPECT_EQ(ebcdicFromChar(U'['), 0x4A);
    EXPECT_EQ(ebcdicFromChar(U'\u20ac'), 0x7B); // no byte: '#'
}

struct RejectCase {
    const char* what;
    FieldSlot slot;
    const wchar_t* text;
    ReturnCode rc;
};

class FieldRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(FieldRejects, ValuesTheFieldCannotHold)
{
    const auto& c = GetParam();
    ByteVector bytes(c.slot.length);
    // FAIL() leaves the test body when no exception came. Only RfcFailure is caught, so an
    // exception of another type fails the case as well.
    try {
        fieldFromText(c.slot, bytes, c.text, U16);
        FAIL() << c.what;
    } catch (const RfcFailure& f) {
        EXPECT_EQ(f.rc(), c.rc) << c.what;
        EXPECT_EQ(f.group(), ErrorGroup::ExternalRuntimeFailure) << c.what;
    }
}

// Lengths are bytes: a CHAR field of 4 holds two UTF-16 characters, so "ABC" would lose one. A
// packed byte holds one digit beside the sign, so "12" does not fit. Lost decimals count as a
// conversion failure, not as a short buffer.
INSTANTIATE_TEST_SUITE_P(
    ByKind, FieldRejects,
    ::testing::Values(RejectCase{"CHAR too long", {RfcType::Char, 4, 0}, L"ABC", ReturnCode::BufferTooSmall},
                    RejectCase{"NUM with a letter", {RfcType::Num, 8, 0}, L"12A", ReturnCode::ConversionFailure},
                    RejectCase{"NUM too long", {RfcType::Num, 4, 0}, L"123", ReturnCode::BufferTooSmall},
                    RejectCase{"INT1 above 255", {RfcType::Int1, 1, 0}, L"256", ReturnCode::ConversionFailure},
                    RejectCase{"INT4 text", {RfcType::Int, 4, 0}, L"12x", ReturnCode::ConversionFailure},
                    RejectCase{"packed too large", {RfcType::Bcd, 1, 0}, L"12", ReturnCode::BufferTooSmall},
                    RejectCase{"packed decimals lost", {RfcType::Bcd, 2, 1}, L"1.25", ReturnCode::ConversionFailure},
                    RejectCase{"decfloat syntax", {RfcType::DecF16, 8, 0}, L"1.2.3", ReturnCode::ConversionFailure},
                    RejectCase{"odd hex", {RfcType::Byte, 2, 0}, L"ABC", ReturnCode::ConversionFailure}));

TEST(FieldCodec, TrailingBlanksBeyondACharFieldAreNotALoss)
{
    EXPECT_EQ(encode({RfcType::Char, 4, 0}, L"AB   "), (ByteVector{0x41, 0, 0x42, 0}));
}

// Three characters take 6 bytes in UTF-16 and 3 in the single-byte code pages. The integer needs a
// multiple of four, so it starts at 8 or at 4, with zero bytes in the gap. The expected strings
// give their length because they contain NUL bytes.
TEST(RowLayout, AlignsIntegersAfterCharactersPerCodePage)
{
    const TableDefinition t{L"ZT", false, {{L"K", true, L'C', L"CHAR", 3, 0, {}}, {L"I", false, L'I', L"INT4", 10, 0, {}}}};
    const std::vector<std::wstring> values{L"AB", L"1"};
    EXPECT_EQ(encodeRow(tableLayout(t, CharEncoding::Utf16le), values),
              std::string("A\0B\0 \0\0\0\x01\0\0\0", 12));
    EXPECT_EQ(encodeRow(tableLayout(t, CharEncoding::Latin1), values), std::string("AB \0\x01\0\0\0", 8));
    EXPECT_EQ(encodeRow(tableLayout(t, CharEncoding::Ebcdic0120), values), std::string("\xC1\xC2\x40\0\x01\0\0\0", 8));
    const auto layout = tableLayout(t, CharEncoding::Utf16le);
    EXPECT_EQ(decodeRow(layout, encodeRow(layout, values)), (std::vector<std::wstring>{L"AB ", L"1"}));
}

TEST(RowLayout, MissingValuesStayInitial)
{
    const TableDefinition t{L"ZT", false, {{L"K", true, L'C', L"CHAR", 1, 0, {}}, {L"D", false, L'D', L"DATS", 8, 0, {}}}};
    // Only the first field gets a value; the date keeps its initial eight zero digits.
    EXPECT_EQ(encodeRow(tableLayout(t, CharEncoding::Latin1), {L"X"}), "X00000000");
}

TEST(Dd03l, DescribesLengthsInTheSystemsLayout)
{
    // Row 2 describes the third TADIR field. Its INTLEN counts bytes, so 40 characters give 80 in
    // UTF-16 and 40 in Latin-1.
    const auto tadir = *standardTable(L"TADIR");
    const auto rows = dd03lRows(tadir, CharEncoding::Utf16le);
    ASSERT_EQ(rows.size(), tadir.fields.size());
    const auto dd = *standardTable(L"DD03L");
    EXPECT_EQ(rows[2][*dd.fieldIndex(L"FIELDNAME")], L"OBJ_NAME");
    EXPECT_EQ(rows[2][*dd.fieldIndex(L"INTLEN")], L"80");
    EXPECT_EQ(rows[2][*dd.fieldIndex(L"KEYFLAG")], L"X");
    EXPECT_EQ(dd03lRows(tadir, CharEncoding::Latin1)[2][*dd.fieldIndex(L"INTLEN")], L"40");
}

} // namespace
