/*
 * Turns the raw bytes of a character field into wide text along one of three paths: EBCDIC bytes
 * go through the table, two-byte units are joined low byte first, and single bytes are cleaned and
 * then read as UTF-8. Both public functions test for EBCDIC first, so that flag wins when both are
 * set. They differ in how they treat NULs and other control characters and in what trimming may
 * remove.
 */
#include "rfccpp/RfcCharText.h"

#include "rfccpp/RfcBounds.h"
#include "util/TextConversion.h"

#include <array>
#include <vector>

namespace zl::abap::rfccpp {

namespace {

// Code page 0120: the character code of byte 16 * row + column.
constexpr std::array<std::uint8_t, 256> kEbcdic0120 = {
    0,   1,   2,   3,   156, 9,   134, 127, 151, 141, 142, 11,  12,  13,  14,  15,  // 0x00
    16,  17,  18,  19,  157, 133, 8,   135, 24,  25,  146, 143, 28,  29,  30,  31,  // 0x10
    128, 129, 130, 131, 132, 10,  23,  27,  136, 137, 138, 139, 140, 5,   6,   7,   // 0x20
    144, 145, 22,  147, 148, 149, 150, 4,   152, 153, 154, 155, 20,  21,  158, 26,  // 0x30
    32,  160, 161, 162, 163, 164, 165, 166, 167, 168, 91,  46,  60,  40,  43,  33,  // 0x40
    38,  169, 170, 171, 172, 173, 174, 175, 176, 177, 93,  36,  42,  41,  59,  94,  // 0x50
    45,  47,  178, 179, 180, 181, 182, 183, 184, 185, 124, 44,  37,  95,  62,  63,  // 0x60
    186, 187, 188, 189, 190, 191, 192, 193, 194, 96,  58,  35,  64,  39,  61,  34,  // 0x70
    195, 97,  98,  99,  100, 101, 102, 103, 104, 105, 196, 197, 198, 199, 200, 201, // 0x80
    202, 106, 107, 108, 109, 110, 111, 112, 113, 114, 203, 204, 205, 206, 207, 208, // 0x90
    209, 126, 115, 116, 117, 118, 119, 120, 121, 122, 210, 211, 212, 91,  214, 215, // 0xA0
    216, 217, 218, 219, 220, 221, 222, 223, 224, 225, 226, 124, 228, 93,  230, 231, // 0xB0
    123, 65,  66,  67,  68,  69,  70,  71,  72,  73,  232, 233, 234, 235, 236, 237, // 0xC0
    125, 74,  75,  76,  77,  78,  79,  80,  81,  82,  238, 239, 240, 241, 242, 243, // 0xD0
    92,  159, 83,  84,  85,  86,  87,  88,  89,  90,  244, 245, 246, 247, 248, 249, // 0xE0
    48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  250, 251, 252, 253, 254, 255, // 0xF0
};

constexpr std::uint8_t kEbcdicBlank = 0x40;
// Row 7, column 11 of the table holds 35, the code of '#', so a NUL replaced by this byte before
// the mapping comes out as '#'.
constexpr std::uint8_t kEbcdicHash = 0x7B;

std::u16string utf16Units(FieldBytes field)
{
    // An odd last byte is dropped: 5 bytes give 2 units. The length is checked before the string
    // is allocated.
    const std::size_t units = field.size() / 2;
    validateAllocLen(static_cast<std::int64_t>(units));
    std::u16string text(units, u'\0');
    for (std::size_t i = 0; i < units; ++i)
        text[i] = static_cast<char16_t>(field[2 * i] | (field[2 * i + 1] << 8));
    return text;
}

std::wstring mapEbcdic(FieldBytes bytes)
{
    std::wstring text(bytes.size(), L'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        text[i] = ebcdicChar(bytes[i]);
    return text;
}

// Drops trailing `blank`s; with `keepFirst` the first character always stays.
template <typename Text> void trimTrailing(Text& text, typename Text::value_type blank, bool keepFirst)
{
    // With keepFirst three blanks shrink to one; an empty text stays empty, because the loop needs
    // n above keep.
    const std::size_t keep = keepFirst ? 1 : 0;
    std::size_t n = text.size();
    while (n > keep && text[n - 1] == blank)
        --n;
    text.resize(n);
}

char singleByteChar(std::uint8_t byte)
{
    // The tab must be tested first, since the range test below would turn it into '#'. Bytes 0x7F
    // to 0x9F become '#', those from 0xA0 up pass unchanged.
    if (byte == '\t')
        return ' ';
    if (byte < 0xA0 && (byte < 0x20 || byte > 0x7E))
        return '#'; // NUL, line breaks and every other control character
    return static_cast<char>(byte);
}

} // namespace

wchar_t ebcdicChar(std::uint8_t byte) { return static_cast<wchar_t>(kEbcdic0120[byte]); }

std::wstring charFieldText(FieldBytes field, bool unicodePartner, bool ebcdicPartner)
{
    if (ebcdicPartner) {
        // Trailing NULs and blanks go in any mixture: C1 C2 00 40 00 becomes "AB". A NUL inside
        // the text is mapped and does not end it.
        std::size_t n = field.size();
        while (n > 1 && (field[n - 1] == 0x00 || field[n - 1] == kEbcdicBlank))
            --n;
        return mapEbcdic(field.first(n));
    }
    if (unicodePartner) {
        std::u16string units = utf16Units(field);
        // Cutting before trimming also removes blanks in front of the NUL: "AB  ", NUL, "XY" ends
        // as "AB".
        if (const auto nul = units.find(u'\0'); nul != std::u16string::npos)
            units.resize(nul);
        trimTrailing(units, u' ', false);
        return util::fromUtf16(units);
    }
    std::string bytes(field.size(), '\0');
    for (std::size_t i = 0; i < field.size(); ++i)
        bytes[i] = singleByteChar(field[i]);
    // Tabs have become blanks by now, so trailing ones go too, while trailing NULs have become '#'
    // and stay.
    trimTrailing(bytes, ' ', false);
    return util::fromUtf8(bytes);
}

std::wstring longCharFieldText(FieldBytes field, bool unicodePartner, bool ebcdicPartner)
{
    if (ebcdicPartner) {
        std::vector<std::uint8_t> bytes(field.begin(), field.end());
        for (auto& byte : bytes)
            if (byte == 0x00)
                byte = kEbcdicHash;
        trimTrailing(bytes, kEbcdicBlank, true);
        return mapEbcdic(bytes);
    }
    if (unicodePartner) {
        std::u16string units = utf16Units(field);
        for (auto& unit : units)
            if (unit == u'\0')
                unit = u'#';
        trimTrailing(units, u' ', true);
        return util::fromUtf16(units);
    }
    // NUL is the one control character replaced here; tabs and line breaks stay, unlike in
    // charFieldText.
    std::string bytes(field.begin(), field.end());
    for (auto& byte : bytes)
        if (byte == '\0')
            byte = '#';
    trimTrailing(bytes, ' ', true);
    return util::fromUtf8(bytes);
}

} // namespace zl::abap::rfccpp
