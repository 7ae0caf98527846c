/*
 * Converts single fields between their stored bytes and text or integers. The slot's type picks
 * the route in initField, fieldToText and fieldFromText: character kinds go through encodeChars
 * and decodeChars, packed numbers through their own pair, integers through a 64-bit value, and
 * decimal floats through DecFloat. The encoding matters only for character kinds; the other bytes
 * are the same on every system. Output goes straight into the caller's bytes, so a field may
 * already be changed when a conversion throws. No state is kept between calls.
 */
#include "sapsim/FieldCodec.h"

#include "sapsim/DecFloat.h"
#include "sapsim/RfcFailure.h"
#include "win/Unicode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace zl::platform::sapsim {

namespace {

// Byte 16*row + column of code page 0120 to its character.
constexpr std::array<std::uint8_t, 256> kEbcdicToLatin1 = {
    0,   1,   2,   3,   156, 9,   134, 127, 151, 141, 142, 11,  12,  13,  14,  15,  //
    16,  17,  18,  19,  157, 133, 8,   135, 24,  25,  146, 143, 28,  29,  30,  31,  //
    128, 129, 130, 131, 132, 10,  23,  27,  136, 137, 138, 139, 140, 5,   6,   7,   //
    144, 145, 22,  147, 148, 149, 150, 4,   152, 153, 154, 155, 20,  21,  158, 26,  //
    32,  160, 161, 162, 163, 164, 165, 166, 167, 168, 91,  46,  60,  40,  43,  33,  //
    38,  169, 170, 171, 172, 173, 174, 175, 176, 177, 93,  36,  42,  41,  59,  94,  //
    45,  47,  178, 179, 180, 181, 182, 183, 184, 185, 124, 44,  37,  95,  62,  63,  //
    186, 187, 188, 189, 190, 191, 192, 193, 194, 96,  58,  35,  64,  39,  61,  34,  //
    195, 97,  98,  99,  100, 101, 102, 103, 104, 105, 196, 197, 198, 199, 200, 201, //
    202, 106, 107, 108, 109, 110, 111, 112, 113, 114, 203, 204, 205, 206, 207, 208, //
    209, 126, 115, 116, 117, 118, 119, 120, 121, 122, 210, 211, 212, 91,  214, 215, //
    216, 217, 218, 219, 220, 221, 222, 223, 224, 225, 226, 124, 228, 93,  230, 231, //
    123, 65,  66,  67,  68,  69,  70,  71,  72,  73,  232, 233, 234, 235, 236, 237, //
    125, 74,  75,  76,  77,  78,  79,  80,  81,  82,  238, 239, 240, 241, 242, 243, //
    92,  159, 83,  84,  85,  86,  87,  88,  89,  90,  244, 245, 246, 247, 248, 249, //
    48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  250, 251, 252, 253, 254, 255, //
};

constexpr std::uint8_t kEbcdicHash = 0x7B;

// Inverts the table above at compile time. The entries are 16 bits wide so that -1 can stand for a
// character no byte maps to, next to the valid bytes 0 to 255.
constexpr std::array<std::int16_t, 256> makeLatin1ToEbcdic()
{
    std::array<std::int16_t, 256> table{};
    for (auto& entry : table)
        entry = -1;
    for (int b = 255; b >= 0; --b) // descending, so the lower byte wins
        table[kEbcdicToLatin1[static_cast<std::size_t>(b)]] = static_cast<std::int16_t>(b);
    return table;
}
constexpr auto kLatin1ToEbcdic = makeLatin1ToEbcdic();

std::uint8_t blankByte(CharEncoding encoding) { return encoding == CharEncoding::Ebcdic0120 ? 0x40 : 0x20; }

// UTF-16 needs its own loop because a blank is the byte pair 20 00 there. A leftover odd byte is
// set to zero, so the whole span is written in either case.
void fillBlanks(Bytes bytes, CharEncoding encoding)
{
    if (encoding == CharEncoding::Utf16le) {
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            bytes[i] = 0x20;
            bytes[i + 1] = 0;
        }
        if (bytes.size() % 2)
            bytes.back() = 0;
    } else {
        std::fill(bytes.begin(), bytes.end(), blankByte(encoding));
    }
}

// Also true for an empty text, which lets fieldFromText use it on whatever did not fit.
bool allBlank(std::wstring_view text)
{
    return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c == L' '; });
}

std::wstring widen(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

// Numbers are parsed with byte-based functions, so their text is narrowed first. Anything outside
// ASCII, such as a full-width digit, is refused here and not replaced.
std::string narrowAscii(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        if (c < 0 || c > 0x7F)
            throw RfcFailure::conversion(L"non-ASCII character in a numeric value");
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// The result points into the argument. Callers that pass a temporary string copy the result within
// the same expression, before the temporary is gone.
std::string_view trimBlanks(std::string_view s)
{
    const auto first = s.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Copies the bytes instead of casting the pointer, because a field may sit at an address that is
// not aligned for T. It reads sizeof(T) bytes, so the span must hold at least that many.
template <typename T> T loadLe(ConstBytes bytes)
{
    T value{};
    std::memcpy(&value, bytes.data(), sizeof value);
    return value; // the hosts we build for are little-endian
}

template <typename T> void storeLe(Bytes bytes, T value) { std::memcpy(bytes.data(), &value, sizeof value); }

static_assert(std::endian::native == std::endian::little, "field layouts assume a little-endian host");

// Throws std::invalid_argument and not RfcFailure: a wrong length comes from the field's
// description, not from the value being converted.
void checkLength(const FieldSlot& slot, unsigned expected)
{
    if (slot.length != expected)
        throw std::invalid_argument("field length does not fit its kind");
}

std::wstring hexText(ConstBytes bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::wstring out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(static_cast<wchar_t>(kDigits[b >> 4]));
        out.push_back(static_cast<wchar_t>(kDigits[b & 0xF]));
    }
    return out;
}

int hexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    return -1;
}

// Takes pairs of digits in either case and fills the rest of the field with zeros: "AB" in a
// three-byte field gives AB 00 00. Blanks are not trimmed and count as wrong digits, and an empty
// text clears the field.
void hexToBytes(std::wstring_view text, Bytes bytes)
{
    if (text.size() % 2)
        throw RfcFailure::conversion(L"odd number of hex digits");
    if (text.size() / 2 > bytes.size())
        throw RfcFailure::bufferTooSmall(L"byte value longer than the field");
    std::fill(bytes.begin(), bytes.end(), 0);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            throw RfcFailure::conversion(L"not a hex digit");
        bytes[i / 2] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
}

// Blank text counts as 0. The result covers the full 64-bit range; fieldFromInt then narrows it to
// the field's own range.
std::int64_t parseInteger(std::wstring_view text)
{
    const std::string s(trimBlanks(narrowAscii(text)));
    std::int64_t value = 0;
    if (s.empty())
        return 0;
    // std::from_chars accepts a minus sign but no plus sign, so a plus is stepped over.
    const char* begin = s.data() + (s.front() == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, s.data() + s.size(), value);
    if (ec == std::errc::result_out_of_range)
        throw RfcFailure::conversion(L"integer out of range");
    // The parse must use up the whole text, otherwise "12x" would be read as 12.
    if (ec != std::errc{} || end != s.data() + s.size())
        throw RfcFailure::conversion(L"not an integer");
    return value;
}

// Right-aligns the digits and pads with zeros: "42" becomes 0042 in a field of four characters.
// Blank text gives all zeros.
void setNumText(std::wstring_view text, Bytes bytes, CharEncoding encoding)
{
    std::string digits(trimBlanks(narrowAscii(text)));
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw RfcFailure::conversion(L"NUM value with a character other than a digit");
    // The width is counted in characters, so a field of 8 bytes takes 4 digits in UTF-16 and 8 in
    // the single-byte encodings.
    const std::size_t width = bytes.size() / bytesPerChar(encoding);
    // Leading zeros go before the length check, so "000123" still fits a field of four as 0123. A
    // value of zeros only becomes empty here and is padded again below.
    const auto firstNonZero = digits.find_first_not_of('0');
    digits = firstNonZero == std::string::npos ? std::string() : digits.substr(firstNonZero);
    if (digits.size() > width)
        throw RfcFailure::bufferTooSmall(L"NUM value longer than the field");
    encodeChars(widen(std::string(width - digits.size(), '0') + digits), bytes, encoding);
}

} // namespace

CharEncoding encodingOfCodepage(std::string_view codepage)
{
    if (codepage == "4103")
        return CharEncoding::Utf16le;
    if (codepage == "1100")
        return CharEncoding::Latin1;
    if (codepage == "0120")
        return CharEncoding::Ebcdic0120;
    throw std::invalid_argument("unsupported SAP code page " + std::string(codepage) +
                                " (supported: 4103, 1100, 0120)");
}

unsigned bytesPerChar(CharEncoding encoding) { return encoding == CharEncoding::Utf16le ? 2 : 1; }

// Replaces a character that the code page lacks with the hash sign, so the function has no failure
// case. The range test comes first because the table has only 256 entries.
std::uint8_t ebcdicFromChar(char32_t c)
{
    if (c > 0xFF || kLatin1ToEbcdic[c] < 0)
        return kEbcdicHash;
    return static_cast<std::uint8_t>(kLatin1ToEbcdic[c]);
}

char32_t ebcdicToChar(std::uint8_t b) { return kEbcdicToLatin1[b]; }

// Writes as many characters as fit and returns how many elements of the text were used. It does
// not report a value that is too long; the caller has to compare the result with the text, as
// fieldFromText does. Characters the single-byte encodings cannot hold become a hash sign.
std::size_t encodeChars(std::wstring_view text, Bytes bytes, CharEncoding encoding)
{
    // Filling first means a short text needs no padding afterwards, and an early stop leaves
    // blanks behind the last character.
    fillBlanks(bytes, encoding);
    std::size_t used = 0, pos = 0;
    for (; used < text.size(); ++used) {
        const auto c = static_cast<char32_t>(text[used]);
        if (encoding == CharEncoding::Utf16le) {
            // One wide character may need two UTF-16 units. They are written together or not at
            // all: with 2 bytes left, a character of 4 bytes ends the loop, so no half pair is
            // stored.
            const std::u16string units = wideToUtf16(std::wstring_view(&text[used], 1));
            if (pos + 2 * units.size() > bytes.size())
                break;
            for (char16_t u : units) {
                bytes[pos++] = static_cast<std::uint8_t>(u & 0xFF);
                bytes[pos++] = static_cast<std::uint8_t>(u >> 8);
            }
        } else {
            if (pos >= bytes.size())
                break;
            bytes[pos++] = encoding == CharEncoding::Ebcdic0120 ? ebcdicFromChar(c)
                           : c <= 0xFF                        ? static_cast<std::uint8_t>(c)
                                                              : static_cast<std::uint8_t>('#');
        }
    }
    return used;
}

// Decodes the whole span and keeps trailing blanks; trimming is up to the caller.
std::wstring decodeChars(ConstBytes bytes, CharEncoding encoding)
{
    switch (encoding) {
    case CharEncoding::Utf16le:
        return utf16leBytesToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // The bytes are unsigned, so values from 0x80 up widen to the characters 0x80 to 0xFF without
    // a sign.
    case CharEncoding::Latin1: return {bytes.begin(), bytes.end()};
    case CharEncoding::Ebcdic0120: {
        std::wstring out;
        out.reserve(bytes.size());
        for (std::uint8_t b : bytes)
            out.push_back(static_cast<wchar_t>(ebcdicToChar(b)));
        return out;
    }
    }
    return {};
}

// Stores two digits per byte and the sign in the last half byte, D for minus and C otherwise.
// "-12.5" with 2 decimals in 3 bytes becomes the digits 1250, then 01250 with the sign behind, so
// the bytes are 01 25 0D. The decimal point is not stored, so reading needs the same number of
// decimals. The span must have at least one byte, and blank text counts as zero.
void encodePacked(std::wstring_view text, Bytes bytes, unsigned decimals)
{
    std::string s(trimBlanks(narrowAscii(text)));
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.erase(0, 1);
    } else if (!s.empty() && s.back() == '-') { // ABAP writes the sign after the number
        negative = true;
        s.pop_back();
    }
    const auto point = s.find('.');
    std::string whole = s.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : s.substr(point + 1);
    const auto isDigits = [](const std::string& d) {
        return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Signs were taken off above, so any other character left in either part is an error. A lone
    // point is refused as well.
    if (!isDigits(whole) || !isDigits(fraction) || (whole.empty() && fraction.empty() && !s.empty()))
        throw RfcFailure::conversion(L"not a packed number");
    // Surplus places are dropped only when they are zeros: with 2 decimals "1.500" is stored as
    // 1.50, while "1.505" throws and is not rounded.
    if (fraction.size() > decimals) {
        if (fraction.find_first_not_of('0', decimals) != std::string::npos)
            throw RfcFailure::conversion(L"more decimal places than the field holds");
        fraction.resize(decimals);
    }
    // Padding the fraction to full length puts the implied point at a fixed place, so whole and
    // fraction can be joined into one digit string.
    fraction.append(decimals - fraction.size(), '0');
    std::string digits = whole + fraction;
    // Leading zeros must not count against the capacity. For a value of zeros only the search
    // finds nothing, and the minimum makes the call erase all of them.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    // One half byte belongs to the sign, so 3 bytes hold 5 digits.
    const std::size_t capacity = bytes.size() * 2 - 1;
    if (digits.size() > capacity)
        throw RfcFailure::bufferTooSmall(L"packed number too large for the field");
    digits.insert(0, capacity - digits.size(), '0');
    // Zero always gets the plus sign, so "-0" and "0" have the same bytes. The sign is appended as
    // the raw value 12 or 13, which the nibble function below passes through because it is no
    // digit character.
    digits.push_back(static_cast<char>(negative && digits.find_first_not_of('0') != std::string::npos ? 0xD : 0xC));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto nibble = [&](std::size_t k) {
            const char d = digits[k];
            return static_cast<std::uint8_t>(d >= '0' && d <= '9' ? d - '0' : d);
        };
        bytes[i] = static_cast<std::uint8_t>(nibble(2 * i) << 4 | nibble(2 * i + 1));
    }
}

// Puts the sign in front and always shows all decimal places: 01 25 0D with 2 decimals gives
// "-12.50". encodePacked reads this form back.
std::wstring decodePacked(ConstBytes bytes, unsigned decimals)
{
    std::string digits;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        digits.push_back(static_cast<char>('0' + (bytes[i] >> 4)));
        if (i + 1 < bytes.size())
            digits.push_back(static_cast<char>('0' + (bytes[i] & 0xF)));
    }
    const bool negative = !bytes.empty() && (bytes.back() & 0xF) == 0xD;
    // There may be more decimals than digits. One byte 5C with 3 decimals yields the digit 5,
    // which is padded to 0005 and read as "0.005"; the extra zero gives the whole part its one
    // digit.
    if (decimals >= digits.size())
        digits.insert(0, decimals - digits.size() + 1, '0');
    std::string whole = digits.substr(0, digits.size() - decimals);
    // Stops before the last character, so that zero keeps a single 0 ahead of the point.
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
    std::string text = (negative ? "-" : "") + whole;
    if (decimals > 0)
        text += "." + digits.substr(digits.size() - decimals);
    return widen(text);
}

// Writes the value a field has before anything is assigned: zeros as characters for NUM, date and
// time, blanks for CHAR, a numeric zero for numbers, and zero bytes for the rest.
void initField(const FieldSlot& slot, Bytes bytes, CharEncoding encoding)
{
    switch (slot.type) {
    case RfcType::Num:
    case RfcType::Date:
    case RfcType::Time: encodeChars(std::wstring(bytes.size() / bytesPerChar(encoding), L'0'), bytes, encoding); break;
    case RfcType::Char: fillBlanks(bytes, encoding); break;
    // Zero bytes would lack a valid sign; the encoded zero of a three-byte field is 00 00 0C.
    case RfcType::Bcd: encodePacked(L"0", bytes, slot.decimals); break;
    case RfcType::DecF16: {
        // Eight zero bytes are a zero with the lowest exponent, which prints as 0E-398. Encoding
        // the text gives a plain 0.
        const auto zero = encodeDecFloat16("0");
        std::copy(zero.begin(), zero.end(), bytes.begin());
        break;
    }
    case RfcType::DecF34: {
        const auto zero = encodeDecFloat34("0");
        std::copy(zero.begin(), zero.end(), bytes.begin());
        break;
    }
    default: std::fill(bytes.begin(), bytes.end(), 0);
    }
}

bool isIntegerKind(RfcType type)
{
    return type == RfcType::Int || type == RfcType::Int1 || type == RfcType::Int2 || type == RfcType::Int8;
}

// The one-byte integer is unsigned, 0 to 255, while the wider ones are signed.
std::int64_t fieldToInt(const FieldSlot& slot, ConstBytes bytes)
{
    switch (slot.type) {
    case RfcType::Int1: return bytes[0];
    case RfcType::Int2: return loadLe<std::int16_t>(bytes);
    case RfcType::Int: return loadLe<std::int32_t>(bytes);
    case RfcType::Int8: return loadLe<std::int64_t>(bytes);
    default: throw RfcFailure::conversion(L"not an integer field");
    }
}

// Checks the range before the narrowing cast, which would otherwise drop high bits: 256 in a
// one-byte field would turn into 0. The eight-byte kind needs no check because it takes any 64-bit
// value.
void fieldFromInt(const FieldSlot& slot, Bytes bytes, std::int64_t value)
{
    const auto inRange = [&](std::int64_t lo, std::int64_t hi) {
        if (value < lo || value > hi)
            throw RfcFailure::conversion(L"integer out of the field's range");
    };
    switch (slot.type) {
    case RfcType::Int1: inRange(0, 255); bytes[0] = static_cast<std::uint8_t>(value); break;
    case RfcType::Int2: inRange(-32768, 32767); storeLe(bytes, static_cast<std::int16_t>(value)); break;
    case RfcType::Int:
        inRange(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
        storeLe(bytes, static_cast<std::int32_t>(value));
        break;
    case RfcType::Int8: storeLe(bytes, value); break;
    default: throw RfcFailure::conversion(L"not an integer field");
    }
}

// Gives the text at full field width for character kinds and hex digits in upper case for bytes.
// STRING and XSTRING throw, which is why the row functions of the dictionary skip them.
std::wstring fieldToText(const FieldSlot& slot, ConstBytes bytes, CharEncoding encoding)
{
    switch (slot.type) {
    case RfcType::Char:
    case RfcType::Num:
    case RfcType::Date:
    case RfcType::Time: return decodeChars(bytes, encoding);
    case RfcType::Bcd: return decodePacked(bytes, slot.decimals);
    case RfcType::Int1:
    case RfcType::Int2:
    case RfcType::Int:
    case RfcType::Int8: return std::to_wstring(fieldToInt(slot, bytes));
    case RfcType::Float: {
        checkLength(slot, 8);
        char text[40];
        // One digit before the point and 16 after it make 17 significant digits, enough to get the
        // same double back when the text is parsed.
        std::snprintf(text, sizeof text, "%.16E", loadLe<double>(bytes));
        return widen(text);
    }
    case RfcType::DecF16: checkLength(slot, 8); return widen(decodeDecFloat16(bytes.data()));
    case RfcType::DecF34: checkLength(slot, 16); return widen(decodeDecFloat34(bytes.data()));
    case RfcType::Byte: return hexText(bytes);
    default: throw RfcFailure::conversion(L"the field has no fixed-size text form");
    }
}

// The counterpart of fieldToText. For the number kinds a blank text means zero. Date and time are
// stored as given, without a check that they hold digits.
void fieldFromText(const FieldSlot& slot, Bytes bytes, std::wstring_view text, CharEncoding encoding)
{
    switch (slot.type) {
    case RfcType::Char:
    case RfcType::Date:
    case RfcType::Time: {
        const std::size_t used = encodeChars(text, bytes, encoding);
        // Only blanks may be cut off: "AB  " fits a field of two characters, "ABC" throws. By then
        // the field already holds the part that fitted.
        if (!allBlank(text.substr(used)))
            throw RfcFailure::bufferTooSmall(L"value longer than the field");
        return;
    }
    case RfcType::Num: setNumText(text, bytes, encoding); return;
    case RfcType::Bcd: encodePacked(text, bytes, slot.decimals); return;
    case RfcType::Int1:
    case RfcType::Int2:
    case RfcType::Int:
    case RfcType::Int8: fieldFromInt(slot, bytes, parseInteger(text)); return;
    case RfcType::Float: {
        checkLength(slot, 8);
        const std::string s(trimBlanks(narrowAscii(text)));
        double value = 0;
        if (!s.empty()) {
            // The whole text has to be a number, so a trailing unit or a second number is refused,
            // and so is a value outside the range of double.
            const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
            if (ec != std::errc{} || end != s.data() + s.size())
                throw RfcFailure::conversion(L"not a floating point number");
        }
        storeLe(bytes, value);
        return;
    }
    case RfcType::DecF16: {
        const std::string s(trimBlanks(narrowAscii(text)));
        // The decimal parser refuses an empty text, so a blank value is passed on as "0".
        const auto value = encodeDecFloat16(s.empty() ? "0" : s);
        std::copy(value.begin(), value.end(), bytes.begin());
        return;
    }
    case RfcType::DecF34: {
        const std::string s(trimBlanks(narrowAscii(text)));
        const auto value = encodeDecFloat34(s.empty() ? "0" : s);
        std::copy(value.begin(), value.end(), bytes.begin());
        return;
    }
    case RfcType::Byte: hexToBytes(text, bytes); return;
    default: throw RfcFailure::conversion(L"the field has no fixed-size text form");
    }
}

} // namespace zl::platform::sapsim
