/*
 * Checks the field conversion mainly against bytes written out as hex. bytesOf decodes the hex,
 * FieldInRow places the result between filler bytes and describes it with a MetadataRow, and its
 * methods call the conversion with the partner flags. Refusals go through errorText, which turns
 * an exception into its message so that success and failure compare as plain strings. Further
 * tests cover the length bounds and the two text formatters. The last test takes its rows from the
 * simulated system's encoder instead, so offsets and lengths come from a table layout.
 */
#include "rfccpp/RfcFieldValue.h"

#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/RfcBounds.h"
#include "sapsim/Dictionary.h"
#include "util/TextConversion.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace zl::abap::rfccpp;

namespace {

// Stands for the two partner flags of the conversion: Unicode and Ebcdic set one flag each, and
// SingleByte leaves both false.
enum class Partner { SingleByte, Unicode, Ebcdic };

// Reads two hex digits per byte and skips blanks between them, so the digits must come in pairs.
// An empty text gives no bytes, which the tests use for a field of length zero.
std::vector<std::uint8_t> bytesOf(std::string_view hex)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

// Describes a single field by hand. The offset and length are stored unchecked, so that the extent
// tests can pass negative or oversized ones.
MetadataRow fieldRow(const wchar_t* intType, const wchar_t* dataType, std::int32_t offset, std::int32_t length,
                     std::int32_t decimals = 0)
{
    MetadataRow row;
    row.fieldName = L"FIELD";
    row.intType = intType;
    row.dataType = dataType;
    row.offset = offset;
    row.length = length;
    row.decimals = decimals;
    // The conversion goes by typeLetter and dataTypeCode, which are not assigned here, so derive
    // has to run after the type texts are set.
    row.derive(false);
    return row;
}

// The field bytes sit between filler bytes, so a read outside the field shows.
struct FieldInRow {
    // Owns the bytes that value and key read; the field's offset and length refer to this vector.
    std::vector<std::uint8_t> row;
    MetadataRow field;

    FieldInRow(const wchar_t* intType, const wchar_t* dataType, std::string_view hex, std::int32_t decimals = 0)
    {
        const auto bytes = bytesOf(hex);
        // Three filler bytes come first, which is why the field is described with offset 3. An
        // offset that was ignored or wrong would bring EE into the result.
        row = {0xEE, 0xEE, 0xEE};
        row.insert(row.end(), bytes.begin(), bytes.end());
        row.insert(row.end(), {0xEE, 0xEE});
        // The length comes from the number of hex bytes, so a case sets its field length simply by
        // how many bytes it lists.
        field = fieldRow(intType, dataType, 3, static_cast<std::int32_t>(bytes.size()), decimals);
    }

    // Copies the text into a std::wstring within the same expression, because the view refers to a
    // temporary _bstr_t that is gone when the statement ends.
    std::wstring value(Partner partner) const
    {
        return std::wstring(getRfcFieldValue(row.data(), static_cast<std::int64_t>(row.size()), field,
                                             partner == Partner::Unicode, partner == Partner::Ebcdic)
                                .view());
    }
    // Same row and flags as value, but through the key conversion, so the two results can be
    // compared for the same bytes.
    std::wstring key(Partner partner) const
    {
        return std::wstring(getRfcKeyValue(row.data(), static_cast<std::int64_t>(row.size()), field,
                                           partner == Partner::Unicode, partner == Partner::Ebcdic)
                                .view());
    }
};

// Returns the message of an R3LibException, or "no exception" when the action completes.
// Exceptions of other types are not caught here and make the running test fail.
std::string errorText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const R3LibException& e) {
        return e.what();
    }
    return "no exception";
}

// One conversion to check: the label identifies the case in a failure message, and the remaining
// members feed FieldInRow and the comparison.
struct ValueCase {
    const char* label;
    const wchar_t* intType;
    const wchar_t* dataType;
    // Matters to the conversion just for packed numbers, where it places the decimal point; the
    // other types have 0 here.
    std::int32_t decimals;
    // Bytes in the order they lie in the row, so integers start with their lowest byte: 34 12 is
    // hex 1234, which is 4660.
    const char* hex;
    Partner partner;
    const wchar_t* expected;
};

// Expected texts and bytes are written by hand from the formats' definitions.
const ValueCase kValueCases[] = {
    // Characters from a single-byte partner.
    {"char trailing blanks", L"C", L"CHAR", 0, "41 42 43 20 20", Partner::SingleByte, L"ABC"},
    {"char all blanks", L"C", L"CHAR", 0, "20 20 20", Partner::SingleByte, L""},
    {"char controls", L"C", L"CHAR", 0, "41 09 42 00 0A 0D 7F 85", Partner::SingleByte, L"A B#####"},
    {"char utf-8 kept", L"C", L"CHAR", 0, "C3 A4 20", Partner::SingleByte, L"\u00E4"},
    {"lchr nul and blanks", L"C", L"LCHR", 0, "41 42 00 20 20", Partner::SingleByte, L"AB#"},
    {"lchr all blanks", L"C", L"LCHR", 0, "20 20", Partner::SingleByte, L" "},
    {"varc", L"C", L"VARC", 0, "00 41", Partner::SingleByte, L"#A"},
    {"numc", L"N", L"NUMC", 0, "30 30 31 32 33", Partner::SingleByte, L"00123"},
    {"dats", L"D", L"DATS", 0, "32 30 32 34 30 31 33 31", Partner::SingleByte, L"2024-01-31"},
    {"dats zeros", L"D", L"DATS", 0, "30 30 30 30 30 30 30 30", Partner::SingleByte, L"0000-00-00"},
    {"dats non-digit", L"D", L"DATS", 0, "32 30 32 34 30 31 33 41", Partner::SingleByte, L"2024013A"},
    {"dats blank", L"D", L"DATS", 0, "20 20 20 20 20 20 20 20", Partner::SingleByte, L""},
    {"tims", L"T", L"TIMS", 0, "31 32 33 34 35 36", Partner::SingleByte, L"12:34:56"},
    {"tims short", L"T", L"TIMS", 0, "31 32 33 34 20 20", Partner::SingleByte, L"1234"},
    {"tims non-digit", L"T", L"TIMS", 0, "31 32 41 42 35 36", Partner::SingleByte, L""},
    // Characters from a Unicode partner (UTF-16LE).
    {"uc char", L"C", L"CHAR", 0, "41 00 42 00 20 00", Partner::Unicode, L"AB"},
    {"uc char non-bmp", L"C", L"CHAR", 0, "3D D8 00 DE 41 00 20 00", Partner::Unicode, L"\U0001F600A"},
    {"uc char ends at nul", L"C", L"CHAR", 0, "41 00 00 00 42 00", Partner::Unicode, L"A"},
    {"uc char umlaut", L"C", L"CHAR", 0, "E4 00 DF 00", Partner::Unicode, L"\u00E4\u00DF"},
    {"uc char all blanks", L"C", L"CHAR", 0, "20 00 20 00", Partner::Unicode, L""},
    {"uc lchr nul", L"C", L"LCHR", 0, "41 00 00 00 20 00", Partner::Unicode, L"A#"},
    {"uc lchr all blanks", L"C", L"LCHR", 0, "20 00 20 00", Partner::Unicode, L" "},
    {"uc dats", L"D", L"DATS", 0, "32 00 30 00 32 00 34 00 30 00 32 00 32 00 39 00", Partner::Unicode,
     L"2024-02-29"},
    {"uc tims", L"T", L"TIMS", 0, "30 00 39 00 33 00 30 00 30 00 35 00", Partner::Unicode, L"09:30:05"},
    // EBCDIC 0120.
    {"ebcdic char", L"C", L"CHAR", 0, "C8 C5 D3 D3 D6 40 40", Partner::Ebcdic, L"HELLO"},
    {"ebcdic all blanks", L"C", L"CHAR", 0, "40 40 40", Partner::Ebcdic, L" "},
    {"ebcdic trailing nul", L"C", L"CHAR", 0, "C1 00 40", Partner::Ebcdic, L"A"},
    {"ebcdic brackets and bars", L"C", L"CHAR", 0, "4A 5A 6A AD BD BB", Partner::Ebcdic, L"[]|[]|"},
    {"ebcdic lower case and digits", L"C", L"CHAR", 0, "81 89 91 A9 F0 F9", Partner::Ebcdic, L"aijz09"},
    {"ebcdic punctuation", L"C", L"CHAR", 0, "5F A1 C0 D0 E0 79 7B 7C", Partner::Ebcdic, L"^~{}\\`#@"},
    {"ebcdic upper half", L"C", L"CHAR", 0, "41 E1 FA FF", Partner::Ebcdic, L"\u00A0\u009F\u00FA\u00FF"},
    {"ebcdic controls", L"C", L"CHAR", 0, "04 15 25 C1", Partner::Ebcdic, L"\u009C\u0085\u000AA"},
    {"ebcdic lchr nul", L"C", L"LCHR", 0, "C1 00 40 40", Partner::Ebcdic, L"A#"},
    {"ebcdic lchr all blanks", L"C", L"LCHR", 0, "40 40", Partner::Ebcdic, L" "},
    {"ebcdic dats", L"D", L"DATS", 0, "F2 F0 F2 F4 F0 F1 F3 F1", Partner::Ebcdic, L"2024-01-31"},
    {"ebcdic tims", L"T", L"TIMS", 0, "F2 F3 F5 F9 F5 F9", Partner::Ebcdic, L"23:59:59"},
    // Integers, little-endian.
    {"int4 -1", L"I", L"INT4", 0, "FF FF FF FF", Partner::SingleByte, L"-1"},
    {"int4 42", L"I", L"INT4", 0, "2A 00 00 00", Partner::Unicode, L"42"},
    {"int4 min", L"I", L"INT4", 0, "00 00 00 80", Partner::SingleByte, L"-2147483648"},
    {"int2 -1", L"I", L"INT2", 0, "FF FF", Partner::SingleByte, L"-1"},
    {"int1 255", L"I", L"INT1", 0, "FF", Partner::SingleByte, L"255"},
    {"int8 -2", L"8", L"INT8", 0, "FE FF FF FF FF FF FF FF", Partner::SingleByte, L"-2"},
    {"int8 min", L"8", L"INT8", 0, "00 00 00 00 00 00 00 80", Partner::Unicode, L"-9223372036854775808"},
    {"p 64-bit", L"p", L"INT8", 0, "01 01 00 00 00 00 00 00", Partner::SingleByte, L"257"},
    {"b int1", L"b", L"INT1", 0, "07", Partner::SingleByte, L"7"},
    {"s int2", L"s", L"INT2", 0, "FF 7F", Partner::SingleByte, L"32767"},
    {"b other type", L"b", L"INT8", 0, "07", Partner::SingleByte, L"UNKNOWN TYPE. Datatype=INT8, Inttype=b len=1"},
    // X by dictionary type.
    {"raw", L"X", L"RAW", 0, "00 AB FF", Partner::Unicode, L"00ABFF"},
    {"lraw", L"X", L"LRAW", 0, "0F F0", Partner::SingleByte, L"0FF0"},
    {"raw int4", L"X", L"INT4", 0, "FE FF FF FF", Partner::SingleByte, L"-2"},
    {"raw int2", L"X", L"INT2", 0, "00 80", Partner::SingleByte, L"-32768"},
    {"raw int1", L"X", L"INT1", 0, "80", Partner::SingleByte, L"128"},
    {"raw prec", L"X", L"PREC", 0, "34 12", Partner::SingleByte, L"4660"},
    {"raw other", L"X", L"CHAR", 0, "34 12", Partner::SingleByte, L"UNKNOWN TYPE. Datatype=CHAR, Inttype=X len=2"},
    // Binary floating point.
    {"float 1.5", L"F", L"FLTP", 0, "00 00 00 00 00 00 F8 3F", Partner::SingleByte, L"1.5000000000000000E+00"},
    {"float -2", L"F", L"FLTP", 0, "00 00 00 00 00 00 00 C0", Partner::SingleByte, L"-2.0000000000000000E+00"},
    {"float 0", L"F", L"FLTP", 0, "00 00 00 00 00 00 00 00", Partner::SingleByte, L"0.0000000000000000E+00"},
    {"float 1e100", L"F", L"FLTP", 0, "7D C3 94 25 AD 49 B2 54", Partner::SingleByte, L"1.0000000000000000E+100"},
    // Packed decimals.
    {"packed -1.23", L"P", L"DEC", 2, "12 3D", Partner::SingleByte, L"-1.23"},
    {"packed 0.50", L"P", L"DEC", 2, "00 05 0C", Partner::SingleByte, L"0.50"},
    {"packed zero", L"P", L"DEC", 0, "00 0C", Partner::SingleByte, L"0"},
    {"packed negative zero", L"P", L"DEC", 0, "00 0D", Partner::SingleByte, L"0"},
    {"packed zero decimals", L"P", L"DEC", 2, "00 0C", Partner::SingleByte, L"0.00"},
    {"packed integer", L"P", L"DEC", 0, "12 34 5C", Partner::SingleByte, L"12345"},
    {"packed all decimals", L"P", L"DEC", 1, "5C", Partner::SingleByte, L"0.5"},
    {"packed negative fraction", L"P", L"DEC", 3, "99 9D", Partner::SingleByte, L"-0.999"},
    {"packed sign F", L"P", L"CURR", 1, "00 12 3F", Partner::Ebcdic, L"12.3"},
    {"packed 19 bytes", L"P", L"DEC", 0, "12 34 56 78 90 12 34 56 78 90 12 34 56 78 90 12 34 56 7D",
     Partner::SingleByte, L"-1234567890123456789012345678901234567"},
    // decimal64 (DPD), least significant byte first.
    {"decfloat16 1.5", L"a", L"D16D", 0, "15 00 00 00 00 00 34 22", Partner::SingleByte, L"1.5"},
    {"decfloat16 0", L"a", L"D16D", 0, "00 00 00 00 00 00 38 22", Partner::SingleByte, L"0"},
    {"decfloat16 -1.5", L"a", L"D16D", 0, "15 00 00 00 00 00 34 A2", Partner::Unicode, L"-1.5"},
    {"decfloat16 exponent", L"a", L"D16D", 0, "15 00 00 00 00 00 5C 22", Partner::SingleByte, L"1.5E+10"},
    {"decfloat16 NaN", L"a", L"D16D", 0, "00 00 00 00 00 00 00 7C", Partner::SingleByte, L"NaN"},
    {"decfloat16 infinity", L"a", L"D16D", 0, "00 00 00 00 00 00 00 78", Partner::SingleByte, L"Infinity"},
    {"decfloat16 -infinity", L"a", L"D16D", 0, "00 00 00 00 00 00 00 F8", Partner::SingleByte, L"-Infinity"},
    // decimal128 (DPD).
    {"decfloat34 0", L"e", L"D34D", 0, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 08 22", Partner::SingleByte, L"0"},
    {"decfloat34 1.5", L"e", L"D34D", 0, "15 00 00 00 00 00 00 00 00 00 00 00 00 C0 07 22", Partner::SingleByte,
     L"1.5"},
    {"decfloat34 -1.5", L"e", L"D34D", 0, "15 00 00 00 00 00 00 00 00 00 00 00 00 C0 07 A2", Partner::Unicode,
     L"-1.5"},
    {"decfloat34 exponent", L"e", L"D34D", 0, "01 00 00 00 00 00 00 00 00 00 00 00 00 00 03 22",
     Partner::SingleByte, L"1E-20"},
    {"decfloat34 NaN", L"e", L"D34D", 0, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 7C", Partner::SingleByte,
     L"NaN"},
    {"decfloat34 -infinity", L"e", L"D34D", 0, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F8",
     Partner::SingleByte, L"-Infinity"},
    // Types without a rule.
    {"string", L"g", L"STRG", 0, "00 00 00 00 00 00 00 00", Partner::Unicode,
     L"UNKNOWN TYPE. Datatype=STRG, Inttype=g len=8"},
    {"empty type", L"", L"", 0, "00", Partner::SingleByte, L"UNKNOWN TYPE. Datatype=, Inttype= len=1"},
};

} // namespace

// Covers the type letters that have a rule, and two that have none. Blank fields differ by kind: a
// CHAR of blanks gives an empty text from a single-byte or Unicode partner but one blank from an
// EBCDIC partner, and LCHR gives one blank for all three. The key conversion relies on that lone
// blank.
TEST(GetRfcFieldValue, ConvertsEveryTypeLetter)
{
    for (const auto& c : kValueCases) {
        // For "packed 0.50" the bytes 00 05 0C hold the digits 00050. With two decimals they split
        // into 000 and 50, the zeros shrink to a single one, and the text is 0.50.
        const FieldInRow field(c.intType, c.dataType, c.hex, c.decimals);
        EXPECT_EQ(field.value(c.partner), c.expected) << c.label;
    }
}

// Shows what the key conversion changes and what it leaves alone. Dates and times lose their
// separators, and a lone blank becomes empty, while a packed number keeps its sign and decimal
// point.
TEST(GetRfcKeyValue, BlankBecomesEmptyAndDatesKeepDigits)
{
    struct Case {
        const wchar_t* intType;
        const wchar_t* dataType;
        const char* hex;
        Partner partner;
        const wchar_t* expected;
    };
    // The blank LCHR and the blank EBCDIC field both arrive as one blank and end up empty. In 20
    // 41 the blank is part of a longer text and stays.
    const Case cases[] = {
        {L"C", L"LCHR", "20 20", Partner::SingleByte, L""},
        {L"C", L"CHAR", "40 40", Partner::Ebcdic, L""},
        {L"C", L"CHAR", "41 20", Partner::SingleByte, L"A"},
        {L"C", L"LCHR", "20 41", Partner::SingleByte, L" A"},
        {L"D", L"DATS", "32 30 32 34 30 31 33 31", Partner::SingleByte, L"20240131"},
        {L"D", L"DATS", "F0 F0 F0 F0 F0 F0 F0 F0", Partner::Ebcdic, L"00000000"},
        {L"T", L"TIMS", "31 00 32 00 33 00 34 00 35 00 36 00", Partner::Unicode, L"123456"},
        {L"P", L"DEC", "12 3D", Partner::SingleByte, L"-12.3"},
    };
    for (const auto& c : cases) {
        // The packed case needs one decimal, so 12 3D reads as -12.3. Building a std::wstring
        // makes this a comparison of characters instead of pointers.
        const FieldInRow field(c.intType, c.dataType, c.hex, c.intType == std::wstring(L"P") ? 1 : 0);
        EXPECT_EQ(field.key(c.partner), c.expected) << c.hex;
    }
}

// Checks the whole message, because it names the field, the type word of the converter, the type
// letter and the length found.
TEST(GetRfcFieldValue, RefusesFieldsShorterThanTheirType)
{
    struct Case {
        const wchar_t* intType;
        const wchar_t* dataType;
        const char* hex;
        const char* expected;
    };
    // Type 8 is refused with nine bytes as well as with four, since its width must match exactly.
    // Three bytes fit none of the integer widths 4, 2 and 1. The empty hex gives a field of length
    // zero, which passes the extent check and is then stopped by the width check.
    const Case cases[] = {
        {L"8", L"INT8", "00 00 00 00", "Bad length in field FIELD, type INT8, Inttype 8. Length = 4"},
        {L"8", L"INT8", "00 00 00 00 00 00 00 00 00", "Bad length in field FIELD, type INT8, Inttype 8. Length = 9"},
        {L"F", L"FLTP", "00 00 00 00", "Bad length in field FIELD, type Double, Inttype F. Length = 4"},
        {L"I", L"INT4", "00 00 00", "Bad length in field FIELD, type Integer, Inttype I. Length = 3"},
        {L"a", L"D16D", "00 00 00 00", "Bad length in field FIELD, type Double16, Inttype a. Length = 4"},
        {L"e", L"D34D", "00 00 00 00 00 00 00 00", "Bad length in field FIELD, type Double34, Inttype e. Length = 8"},
        {L"p", L"INT8", "00 00 00 00", "Bad length in field FIELD, type INT8, Inttype p. Length = 4"},
        {L"X", L"INT4", "00 00", "Bad length in field FIELD, type Integer, Inttype X. Length = 2"},
        {L"X", L"PREC", "00 00 00", "Bad length in field FIELD, type Integer, Inttype X. Length = 3"},
        {L"b", L"INT2", "00", "Bad length in field FIELD, type Integer, Inttype b. Length = 1"},
        {L"s", L"INT1", "", "Bad length in field FIELD, type Integer, Inttype s. Length = 0"},
    };
    for (const auto& c : cases) {
        const FieldInRow field(c.intType, c.dataType, c.hex);
        // The converted value is dropped, as these cases are about the message alone.
        EXPECT_EQ(errorText([&] { field.value(Partner::SingleByte); }), c.expected) << c.hex;
    }
}

// Calls the packed conversion directly, so the bounds are checked without a row or a field
// description.
TEST(GetRfcBcdValue, RefusesLengthsAndDecimalsOutOfBounds)
{
    // Twenty bytes back even the longest length tried below. Every digit is 1, and the last
    // nibble, also 1, counts as a positive sign.
    const std::vector<std::uint8_t> bytes(20, 0x11);
    struct Case {
        std::int64_t length;
        std::int64_t decimals;
        const char* expected;
    };
    // The length limit is 2 * length + 2, plus 1 with decimals, and must not exceed 40. So 19
    // bytes pass without decimals (40) and fail with one (41), and 20 bytes fail (42). The
    // decimals may use up all digits but no more: 2 bytes hold three digits, so 3 passes and 4
    // fails, and 18 bytes hold 35.
    const Case cases[] = {
        {-1, 0, "RFC BCD length is out of bounds"},
        {0, 0, "RFC BCD length is out of bounds"},
        {19, 1, "RFC BCD length is out of bounds"},
        {20, 0, "RFC BCD length is out of bounds"},
        {2, 4, "RFC BCD decimals are out of bounds"},
        {2, -1, "RFC BCD decimals are out of bounds"},
        {19, 0, "no exception"},
        {18, 35, "no exception"},
        {2, 3, "no exception"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorText([&] { getRfcBcdValue(bytes.data(), c.length, c.decimals); }), c.expected)
            << c.length << " " << c.decimals;
    // All three digits go after the point here, so the integer part is empty and the zero before
    // the point has to be added.
    EXPECT_EQ(getRfcBcdValue(bytes.data(), 2, 3), L"0.111");
}

// The field must start at or after the row's first byte and end no later than its last; otherwise
// the conversion has to fail before it looks at the type.
TEST(GetRfcFieldValue, ChecksTheFieldExtentBeforeReading)
{
    const std::vector<std::uint8_t> row(17, 0x20);
    // The row length is passed separately from the vector, so a case can state a shorter row than
    // the memory behind it.
    const auto read = [&](std::int32_t offset, std::int32_t length, std::int64_t rowLength) {
        return errorText([&] { getRfcFieldValue(row.data(), rowLength, fieldRow(L"C", L"CHAR", offset, length), false, false); });
    };
    // Bytes 10 to 17 would be needed, but the row ends with byte 16: 10 + 8 is one more than 17.
    EXPECT_EQ(read(10, 8, 17), "RFC metadata field extent is out of bounds");
    // An offset past the end is refused even for a field of no bytes, whereas offset 17, the end
    // itself, is accepted below.
    EXPECT_EQ(read(18, 0, 17), "RFC metadata field extent is out of bounds");
    // The end, -1 + 2 = 1, lies inside the row, so a check of the end alone would let this pass.
    EXPECT_EQ(read(-1, 2, 17), "RFC metadata field extent is out of bounds");
    EXPECT_EQ(read(0, -1, 17), "RFC metadata field extent is out of bounds");
    EXPECT_EQ(read(0, 1, 0), "RFC metadata field extent is out of bounds");
    // The field ends exactly with the row, 9 + 8 = 17, the largest extent that still fits.
    EXPECT_EQ(read(9, 8, 17), "no exception");
    EXPECT_EQ(read(17, 0, 17), "no exception");
    // The stated length of 17 does not count when the row is null: the row is then taken as empty,
    // so one byte is already too many.
    EXPECT_EQ(errorText([] { getRfcFieldValue(nullptr, 17, fieldRow(L"C", L"CHAR", 0, 1), false, false); }),
              "RFC metadata field extent is out of bounds");
    // A fixed-width type sitting at the row's end must not read beyond it.
    EXPECT_EQ(errorText([&] { getRfcFieldValue(row.data(), 17, fieldRow(L"8", L"INT8", 13, 4), false, false); }),
              "Bad length in field FIELD, type INT8, Inttype 8. Length = 4");
}

// Pins both limits at their edges: 65000 is accepted and 65001 refused for rows as well as for
// allocations. A row needs at least one byte.
TEST(RfcBounds, RowAndAllocationLengths)
{
    EXPECT_EQ(errorText([] { validateRowLength(0); }), "RFC table row length is out of bounds");
    EXPECT_EQ(errorText([] { validateRowLength(65001); }), "RFC table row length is out of bounds");
    EXPECT_EQ(errorText([] { validateRowLength(-5); }), "RFC table row length is out of bounds");
    EXPECT_EQ(errorText([] { validateRowLength(1); }), "no exception");
    EXPECT_EQ(errorText([] { validateRowLength(65000); }), "no exception");
    EXPECT_EQ(errorText([] { validateAllocLen(65001); }), "RFC metadata allocation length is out of bounds");
    EXPECT_EQ(errorText([] { validateAllocLen(-1); }), "RFC metadata allocation length is out of bounds");
    EXPECT_EQ(errorText([] { validateAllocLen(65000); }), "no exception");
}

// Shows that the allocation limit applies to characters of a Unicode field, not to its bytes.
TEST(GetRfcFieldValue, RefusesUnicodeFieldsAboveTheAllocationBound)
{
    // 130002 bytes are 65001 characters of two bytes, one above the limit of 65000. The field
    // fills the row exactly, so the extent check passes and the refusal comes from the character
    // conversion.
    const std::vector<std::uint8_t> row(130002, 0x00);
    for (const auto* dataType : {L"CHAR", L"LCHR"})
        EXPECT_EQ(errorText([&] { getRfcFieldValue(row.data(), 130002, fieldRow(L"C", dataType, 0, 130002), true, false); }),
                  "RFC metadata allocation length is out of bounds");
    // 130000 bytes are exactly 65000 characters, the longest field that still converts.
    EXPECT_EQ(errorText([&] { getRfcFieldValue(row.data(), 130000, fieldRow(L"C", L"CHAR", 0, 130000), true, false); }),
              "no exception");
}

// Stricter than the conversion of a D field: 00000000 gives an empty text here, but 0000-00-00
// there.
TEST(FormatDatsValue, CalendarDatesOnly)
{
    // "2024 131" shows why digits are checked before the numbers are read: stoi skips a leading
    // blank, so " 1" would count as month 1 and the text would pass as 31 January. 20230229 has
    // eight digits but fails because 2023 is no leap year.
    const std::pair<const char*, const char*> cases[] = {
        {"20240131", "2024-01-31"}, {"20240229", "2024-02-29"}, {"2024-01-31", ""}, {"00000000", ""},
        {"20241301", ""},           {"20240100", ""},           {"20230229", ""},   {"2024013", ""},
        {"202401311", ""},          {"", ""},                   {"2024013A", ""},   {"2024 131", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(formatDatsValue(text), expected) << text;
}

TEST(FormatTimsValue, SixDigitsWithoutRangeCheck)
{
    // "12:345" has the right size but a colon among its digits, so size alone is not enough.
    // 996099 is formatted like a real time, since the parts are not compared with a clock's
    // limits.
    const std::pair<const char*, const char*> cases[] = {
        {"093005", "09:30:05"}, {"235959", "23:59:59"}, {"996099", "99:60:99"}, {"12345", ""},
        {"1234567", ""},        {"12AB56", ""},         {"12:345", ""},         {"", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(formatTimsValue(text), expected) << text;
}

// Rows laid out by the simulated system: the offsets and lengths the dictionary
// gives lead to the same texts for every code page.
TEST(GetRfcFieldValue, ReadsRowsAsTheSimulatedSystemLaysThemOut)
{
    namespace sim = zl::platform::sapsim;
    // The order of the fields counts: the values and expected texts below are matched to them by
    // index, so a new field needs an entry at the same place in both lists.
    sim::TableDefinition table{L"ZFIXTURE", true, {}};
    table.fields = {
        {L"MANDT", true, L'C', L"CLNT", 3},  {L"NAME", true, L'C', L"CHAR", 10}, {L"DAY", false, L'D', L"DATS", 8},
        {L"TIME", false, L'T', L"TIMS", 6},  {L"COUNT", false, L'I', L"INT4", 10}, {L"SMALL", false, L's', L"INT2", 5},
        {L"BIG", false, L'8', L"INT8", 19},  {L"AMOUNT", false, L'P', L"DEC", 7, 2}, {L"RATE", false, L'F', L"FLTP", 16},
        {L"RAW", false, L'X', L"RAW", 3},    {L"DF16", false, L'a', L"D16D", 16},  {L"DF34", false, L'e', L"D34D", 34},
        {L"NUM", false, L'N', L"NUMC", 4},
    };
    // Several values would expose a wrong width or table: 300 does not fit in one byte, and
    // -5000000000 does not fit in 32 bits. Brackets and the bar have two EBCDIC bytes each in the
    // cases above, and whichever the encoder writes must read back as the same character.
    const std::vector<std::wstring> values = {L"100",   L"Z[A]|B", L"20240229", L"235959", L"-7",  L"300",
                                              L"-5000000000", L"-12.50", L"1.5", L"00ABFF", L"-1.5", L"1E-20", L"0042"};
    // Differs from the input in three places: the date and time gain separators, and the float is
    // written with sixteen decimals and an exponent. The amount keeps its trailing zero, because
    // the field has two decimals.
    const std::vector<std::wstring> expected = {L"100",   L"Z[A]|B", L"2024-02-29", L"23:59:59", L"-7",  L"300",
                                                L"-5000000000", L"-12.50", L"1.5000000000000000E+00", L"00ABFF",
                                                L"-1.5", L"1E-20", L"0042"};
    // The same expected texts serve the three encodings, so a difference caused by the partner's
    // code page fails the test.
    for (const auto encoding : {sim::CharEncoding::Utf16le, sim::CharEncoding::Latin1, sim::CharEncoding::Ebcdic0120}) {
        const auto layout = sim::tableLayout(table, encoding);
        const std::string row = sim::encodeRow(layout, values);
        // The EBCDIC flag follows from the encoding, while the Unicode flag is taken from the
        // layout; both must describe the row as it was encoded.
        const bool ebcdic = encoding == sim::CharEncoding::Ebcdic0120;
        for (std::size_t i = 0; i < table.fields.size(); ++i) {
            const auto& described = layout.type->fields()[i];
            MetadataRow field;
            field.fieldName = table.fields[i].name.c_str();
            field.intType = std::wstring(1, table.fields[i].inttype).c_str();
            field.dataType = table.fields[i].datatype.c_str();
            // Offset and length both depend on the Unicode flag, as characters then take two bytes
            // and move the fields behind them. Passing different flags here and to the conversion
            // would read the wrong bytes.
            field.offset = static_cast<std::int32_t>(described.offset(layout.unicode));
            field.length = static_cast<std::int32_t>(described.length(layout.unicode));
            field.decimals = static_cast<std::int32_t>(table.fields[i].decimals);
            // Runs once the type texts are in place, as in fieldRow, because the conversion
            // chooses its rule by the derived codes.
            field.derive(table.clientDependent);
            // The encoder returns the row as a std::string, so its characters are viewed as
            // unsigned bytes. The string outlives the call, and its size is the row length for the
            // extent check.
            const auto text = getRfcFieldValue(reinterpret_cast<const std::uint8_t*>(row.data()),
                                               static_cast<std::int64_t>(row.size()), field, layout.unicode, ebcdic);
            EXPECT_EQ(std::wstring(text.view()), expected[i]) << zl::abap::util::toUtf8(table.fields[i].name);
        }
    }
}
