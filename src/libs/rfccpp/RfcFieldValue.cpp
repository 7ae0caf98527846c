/*
 * Turns the raw bytes of one table field into text. getRfcFieldValue checks that the field lies
 * inside the row, forms a view of its bytes and passes it to fieldText, where the type letter
 * picks the converter. getRfcKeyValue takes the same path and then reduces the result for
 * comparison. A length that does not fit its type ends in an R3LibException. The two formatters at
 * the end start from ready text instead of row bytes.
 */
#include "rfccpp/RfcFieldValue.h"

#include "rfccpp/DecNumberDpd.h"
#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/RfcBounds.h"
#include "rfccpp/RfcCharText.h"
#include "util/TextConversion.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <fmt/xchar.h>

namespace zl::abap::rfccpp {

namespace {

// Compared with two characters per byte plus two, and one more for a decimal point: 19 bytes
// without decimals give exactly 40, with decimals 41, which is refused.
constexpr std::int64_t kMaxBcdText = 40;

// Builds the value from the highest byte down, so neither the host's byte order nor the row's
// alignment matters: 01 01 gives 257. The caller must have checked that sizeof(T) bytes are there.
template <typename T> T readLittleEndian(FieldBytes bytes)
{
    std::make_unsigned_t<T> value = 0;
    for (std::size_t i = sizeof(T); i-- > 0;)
        value = static_cast<std::make_unsigned_t<T>>((value << 8) | bytes[i]);
    return static_cast<T>(value);
}

[[noreturn]] void throwBadLength(const MetadataRow& field, std::wstring_view typeWord)
{
    throw R3LibException(fmt::format(L"Bad length in field {}, type {}, Inttype {}. Length = {}", field.fieldName,
                                     typeWord, field.typeLetter, field.length));
}

// Fixed-width reads need at least `width` bytes; `exact` refuses longer fields too.
void requireWidth(const MetadataRow& field, std::size_t width, std::wstring_view typeWord, bool exact)
{
    // A negative length would turn into a huge number here; getRfcFieldValue has the extent check
    // refuse it first.
    const auto length = static_cast<std::size_t>(field.length);
    if (length < width || (exact && length != width))
        throwBadLength(field, typeWord);
}

std::wstring unknownType(const MetadataRow& field)
{
    return fmt::format(L"UNKNOWN TYPE. Datatype={}, Inttype={} len={}", field.dataType, field.intType, field.length);
}

// One byte is read as unsigned, the wider ones as signed: FF gives 255, but FF FF gives -1.
std::wstring integerOfWidth(FieldBytes bytes, std::size_t width)
{
    switch (width) {
    case 4:
        return std::to_wstring(readLittleEndian<std::int32_t>(bytes));
    case 2:
        return std::to_wstring(readLittleEndian<std::int16_t>(bytes));
    default:
        return std::to_wstring(readLittleEndian<std::uint8_t>(bytes));
    }
}

// Type I and dictionary type PREC: the length picks the integer.
std::wstring integerByLength(const MetadataRow& field, FieldBytes bytes)
{
    if (field.length != 4 && field.length != 2 && field.length != 1)
        throwBadLength(field, L"Integer");
    return integerOfWidth(bytes, static_cast<std::size_t>(field.length));
}

// Types X, b and s: the dictionary type picks the integer.
std::optional<std::wstring> integerByDataType(const MetadataRow& field, FieldBytes bytes)
{
    std::size_t width = 0;
    switch (field.dataTypeCode) {
    case kDataTypeInt4:
        width = 4;
        break;
    case kDataTypeInt2:
        width = 2;
        break;
    case kDataTypeInt1:
        width = 1;
        break;
    default:
        return std::nullopt;
    }
    // This is a minimum, so a longer field passes and its first `width` bytes give the number.
    requireWidth(field, width, L"Integer", false);
    return integerOfWidth(bytes, width);
}

std::wstring hexText(FieldBytes bytes)
{
    static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text;
    text.reserve(bytes.size() * 2);
    for (const auto byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::wstring doubleText(FieldBytes bytes)
{
    const auto bits = readLittleEndian<std::uint64_t>(bytes);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    char text[64];
    // Sixteen places after the point make 17 significant digits, enough to tell any two doubles
    // apart.
    std::snprintf(text, sizeof text, "%16.16E", value);
    return util::fromUtf8(text);
}

// Copies sizeof(Dpd) bytes in the order they arrive, least significant first, so the caller must
// check the width before. Large or small exponents come out in scientific form, such as 1.5E+10.
template <typename Dpd, auto toNumber> std::wstring decimalFloatText(FieldBytes bytes)
{
    Dpd value{};
    std::memcpy(value.bytes, bytes.data(), sizeof value.bytes);
    decNumber number;
    toNumber(&value, &number);
    char text[DECNUMDIGITS + 14 + 16]; // decNumberToString writes at most digits + 14
    decNumberToString(&number, text);
    return util::fromUtf8(text);
}

std::wstring xTypeText(const MetadataRow& field, FieldBytes bytes)
{
    // The integer types go first, so an X field of type INT4 becomes a number and not hex digits.
    if (auto text = integerByDataType(field, bytes))
        return *text;
    switch (field.dataTypeCode) {
    case kDataTypeRaw:
    case kDataTypeLraw:
        return hexText(bytes);
    case kDataTypePrec:
        return integerByLength(field, bytes);
    default:
        return unknownType(field);
    }
}

// Checks for digits but not for a calendar date: 00000000 becomes 0000-00-00, and 2024013A is
// returned unchanged.
std::wstring dateText(std::wstring text)
{
    if (text.size() == 8 && std::ranges::all_of(text, [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        return text.substr(0, 4) + L'-' + text.substr(4, 2) + L'-' + text.substr(6, 2);
    return text;
}

// A non-digit empties the result, unlike in dateText, while digits of another length stay as they
// are: 1234 remains 1234.
std::wstring timeText(std::wstring text)
{
    if (!std::ranges::all_of(text, [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        return {};
    if (text.size() == 6)
        return text.substr(0, 2) + L':' + text.substr(2, 2) + L':' + text.substr(4, 2);
    return text;
}

std::wstring fieldText(FieldBytes bytes, const MetadataRow& field, bool unicodePartner, bool ebcdicPartner)
{
    switch (field.typeLetter) {
    case L'8':
        requireWidth(field, 8, L"INT8", true);
        return std::to_wstring(readLittleEndian<std::int64_t>(bytes));
    case L'C':
        if (field.dataTypeCode == kDataTypeLongChar)
            return longCharFieldText(bytes, unicodePartner, ebcdicPartner);
        return charFieldText(bytes, unicodePartner, ebcdicPartner);
    case L'D':
        return dateText(charFieldText(bytes, unicodePartner, ebcdicPartner));
    case L'F':
        requireWidth(field, 8, L"Double", true);
        return doubleText(bytes);
    case L'I':
        return integerByLength(field, bytes);
    case L'N':
        return charFieldText(bytes, unicodePartner, ebcdicPartner);
    case L'P':
        // No requireWidth here, because getRfcBcdValue checks the length itself.
        return getRfcBcdValue(bytes.data(), field.length, field.decimals);
    case L'T':
        return timeText(charFieldText(bytes, unicodePartner, ebcdicPartner));
    case L'X':
        return xTypeText(field, bytes);
    case L'a':
        requireWidth(field, 8, L"Double16", true);
        return decimalFloatText<ZlDecimal64Dpd, __dpd64ToNumber>(bytes);
    case L'b':
    case L's':
        if (auto text = integerByDataType(field, bytes))
            return *text;
        return unknownType(field);
    case L'e':
        requireWidth(field, 16, L"Double34", true);
        return decimalFloatText<ZlDecimal128Dpd, __dpd128ToNumber>(bytes);
    case L'p':
        // Accepts more than eight bytes, where type 8 insists on exactly eight.
        requireWidth(field, 8, L"INT8", false);
        return std::to_wstring(readLittleEndian<std::int64_t>(bytes));
    default:
        return unknownType(field);
    }
}

// True for an empty text as well, so the callers compare the size first.
bool isAsciiDigits(const std::string& text)
{
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

_bstr_t getRfcFieldValue(const std::uint8_t* row, std::int64_t rowLength, const MetadataRow& field,
                         bool unicodePartner, bool ebcdicPartner)
{
    // A null row counts as zero bytes long, so a field of one byte or more is refused before the
    // pointer is used. The check must stay ahead of the view, since the converters read by the
    // field's length.
    validateFieldExtent(row ? rowLength : 0, field.offset, field.length);
    const FieldBytes bytes(row ? row + field.offset : row, static_cast<std::size_t>(field.length));
    return util::toBstr(fieldText(bytes, field, unicodePartner, ebcdicPartner));
}

_bstr_t getRfcKeyValue(const std::uint8_t* row, std::int64_t rowLength, const MetadataRow& field,
                       bool unicodePartner, bool ebcdicPartner)
{
    _bstr_t value = getRfcFieldValue(row, rowLength, field, unicodePartner, ebcdicPartner);
    // Compares the whole text, so " A" keeps its leading blank.
    if (value.view() == L" ")
        return util::toBstr(std::wstring{});
    // Takes out the separators that fieldText put in: 2024-01-31 becomes 20240131.
    if (field.typeLetter == L'D' || field.typeLetter == L'T') {
        std::wstring digits;
        for (const wchar_t c : value.view())
            if (c >= L'0' && c <= L'9')
                digits += c;
        return util::toBstr(digits);
    }
    return value;
}

std::wstring getRfcBcdValue(const std::uint8_t* bytes, std::int64_t length, std::int64_t decimals)
{
    if (length < 1 || 2 * length + 2 + (decimals > 0 ? 1 : 0) > kMaxBcdText)
        throw R3LibException(L"RFC BCD length is out of bounds");
    const std::int64_t digitCount = 2 * length - 1; // the last nibble is the sign
    if (decimals < 0 || decimals > digitCount)
        throw R3LibException(L"RFC BCD decimals are out of bounds");

    // Even positions take the high nibble, odd ones the low. For 12 3D with two decimals the
    // digits are "123" and the sign is D; one integer digit remains, which gives "-1.23".
    std::wstring digits;
    digits.reserve(static_cast<std::size_t>(digitCount));
    for (std::int64_t i = 0; i < digitCount; ++i) {
        const std::uint8_t byte = bytes[i / 2];
        digits += static_cast<wchar_t>(L'0' + ((i % 2 == 0) ? byte >> 4 : byte & 0x0F));
    }
    const bool negative = (bytes[length - 1] & 0x0F) == 0x0D;

    const std::size_t integerDigits = static_cast<std::size_t>(digitCount - decimals);
    std::wstring integerPart = digits.substr(0, integerDigits);
    const std::wstring fraction = digits.substr(integerDigits);
    // For zeros alone the search returns npos, and min turns that into the full size, so the whole
    // part is erased.
    integerPart.erase(0, std::min(integerPart.find_first_not_of(L'0'), integerPart.size()));
    if (integerPart.empty())
        integerPart = L"0"; // the zero before the point stays, and zero is "0", never ""
    std::wstring text = integerPart;
    if (!fraction.empty())
        text += L'.' + fraction;
    // Looks at the digits before and after the point, so 00 0D gives "0" without a minus while
    // -0.999 keeps its sign.
    const bool zero = digits.find_first_not_of(L'0') == std::wstring::npos;
    if (negative && !zero)
        text.insert(0, 1, L'-');
    return text;
}

std::string formatDatsValue(const std::string& text)
{
    if (text.size() != 8 || !isAsciiDigits(text))
        return {};
    // After the digit check stoi cannot throw, and it reads base ten, so "08" is 8.
    const int year = std::stoi(text.substr(0, 4));
    const unsigned month = static_cast<unsigned>(std::stoi(text.substr(4, 2)));
    const unsigned day = static_cast<unsigned>(std::stoi(text.substr(6, 2)));
    if (!std::chrono::year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}}.ok())
        return {}; // no calendar date, e.g. 00000000 or month 13
    return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

// Hours, minutes and seconds are not range-checked: 996099 gives 99:60:99.
std::string formatTimsValue(const std::string& text)
{
    if (text.size() != 6 || !isAsciiDigits(text))
        return {};
    return fmt::format("{:02}:{:02}:{:02}", std::stoi(text.substr(0, 2)), std::stoi(text.substr(2, 2)),
                       std::stoi(text.substr(4, 2)));
}

} // namespace zl::abap::rfccpp
