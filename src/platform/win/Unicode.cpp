/*
 * Converts text between wide strings, UTF-8, UTF-16 and little-endian UTF-16 bytes. A wide
 * character holds a whole code point, so results beyond U+FFFF need a 32-bit wchar_t; surrogate
 * pairs in wide input are joined all the same. Wide input runs through one code point walker into
 * an encoder, while the UTF-8 converter and the validity check share one decoder. Converters do
 * not report ill-formed input but put kReplacementChar in its place.
 */
#include "Unicode.h"

namespace zl::platform {
namespace {

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
// Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
char32_t combine(char32_t hi, char32_t lo) { return 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00); }

// Calls `emit` with each code point of wide text, pairing surrogates.
template <typename Emit> void forEachCodePoint(std::wstring_view text, Emit emit)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The step through uint32_t turns a negative wchar_t into a large value, which the check
        // against 0x10FFFF then catches.
        auto c = static_cast<char32_t>(static_cast<std::uint32_t>(text[i]));
        // The bounds test comes before the look at the next character, so a high surrogate at the
        // end of the text falls through to the replacement.
        if (isHighSurrogate(c) && i + 1 < text.size() &&
            isLowSurrogate(static_cast<char32_t>(static_cast<std::uint32_t>(text[i + 1])))) {
            emit(combine(c, static_cast<char32_t>(text[i + 1])));
            // The low half is consumed already; without this it would be emitted again as a lone
            // surrogate.
            ++i;
        } else if (isHighSurrogate(c) || isLowSurrogate(c) || c > 0x10FFFF) {
            emit(kReplacementChar);
        } else {
            emit(c);
        }
    }
}

// Does not check cp: forEachCodePoint has already replaced lone surrogates and values past
// U+10FFFF.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // The 16 bits are split 4, 6 and 6: U+20AC becomes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void appendUtf16(std::u16string& out, char32_t cp)
{
    if (cp >= 0x10000) {
        // Leaves 20 bits for the two halves: 0x1F600 becomes 0xF600, whose upper ten bits are 0x3D
        // and lower ten 0x200, giving D83D DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// The outcome of one decoding step. The length is at least 1 even for invalid input, so loops that
// advance by it always end.
struct Utf8Sequence {
    char32_t codePoint = 0;
    std::size_t length = 1; // bytes consumed; an invalid sequence covers its maximal ill-formed subpart
    bool valid = false;
};

// Decodes the sequence starting at in[i] (i < in.size()).
Utf8Sequence decodeUtf8At(std::string_view in, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(in[i]);
    if (lead < 0x80)
        return {lead, 1, true};
    // C0 and C1 could only start overlong forms, F5 and above lie past U+10FFFF, and 80 to BF are
    // continuation bytes; all of them get -1 and count as one invalid byte.
    const int trail = lead >= 0xC2 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2
                    : lead >= 0xF0 && lead <= 0xF4 ? 3 : -1;
    if (trail < 0)
        return {};
    // Keeps the payload bits of the lead: the mask is 0x1F, 0x0F or 0x07 for one, two or three
    // trailing bytes.
    char32_t cp = lead & (0x3F >> trail);
    int seen = 0;
    for (; seen < trail && i + 1 + seen < in.size(); ++seen) {
        const auto cc = static_cast<unsigned char>(in[i + 1 + seen]);
        unsigned lo = 0x80, hi = 0xBF;
        if (seen == 0) { // exclude overlongs, surrogates and values past U+10FFFF
            if (lead == 0xE0) lo = 0xA0;
            else if (lead == 0xED) hi = 0x9F;
            else if (lead == 0xF0) lo = 0x90;
            else if (lead == 0xF4) hi = 0x8F;
        }
        // The byte that does not fit is left out of the length and decoded next as a possible
        // lead: E2 82 41 gives an invalid sequence of two bytes, then "A".
        if (cc < lo || cc > hi)
            break;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Also reached when the input ends in the middle of a sequence.
    if (seen < trail)
        return {0, static_cast<std::size_t>(1 + seen), false};
    return {cp, static_cast<std::size_t>(1 + trail), true};
}

} // namespace

std::string wideToUtf8(std::wstring_view text)
{
    std::string out;
    // Exact for ASCII only; other characters take more bytes and let the string grow.
    out.reserve(text.size());
    forEachCodePoint(text, [&](char32_t cp) { appendUtf8(out, cp); });
    return out;
}

std::wstring utf8ToWide(std::string_view in)
{
    std::wstring out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        const Utf8Sequence sequence = decodeUtf8At(in, i);
        // One wide character for each sequence, so a broken sequence of several bytes yields a
        // single replacement.
        out.push_back(static_cast<wchar_t>(sequence.valid ? sequence.codePoint : kReplacementChar));
        i += sequence.length;
    }
    return out;
}

std::optional<std::size_t> firstInvalidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Sequence sequence = decodeUtf8At(text, i);
        // Gives the offset where the bad sequence starts, not the byte that broke it: for "ab"
        // followed by E2 82 41 it is 2.
        if (!sequence.valid)
            return i;
        i += sequence.length;
    }
    return std::nullopt;
}

std::u16string wideToUtf16(std::wstring_view text)
{
    std::u16string out;
    out.reserve(text.size());
    forEachCodePoint(text, [&](char32_t cp) { appendUtf16(out, cp); });
    return out;
}

std::wstring utf16ToWide(std::u16string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        // Pairs are joined as in forEachCodePoint, but a 16-bit unit cannot exceed U+10FFFF, so
        // that check is not needed.
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            out.push_back(static_cast<wchar_t>(combine(c, text[i + 1])));
            ++i;
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            out.push_back(static_cast<wchar_t>(kReplacementChar));
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
    }
    return out;
}

std::wstring utf16leBytesToWide(std::string_view bytes)
{
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // The condition stops before an odd last byte. The casts to unsigned char keep bytes from 0x80
    // up from being sign-extended into the other half.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    std::wstring out = utf16ToWide(units);
    // An odd last byte is half a unit, so it shows as one replacement character at the end.
    if (bytes.size() % 2)
        out.push_back(static_cast<wchar_t>(kReplacementChar));
    return out;
}

std::string wideToUtf16leBytes(std::wstring_view text)
{
    const std::u16string units = wideToUtf16(text);
    std::string out;
    out.reserve(units.size() * 2);
    for (char16_t u : units) {
        // Low byte first by arithmetic, so the result is the same on a machine of either byte
        // order; no byte order mark is added.
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

} // namespace zl::platform
