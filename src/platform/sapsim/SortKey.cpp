#include "sapsim/SortKey.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zl::platform::sapsim {

namespace {

// Exponents are stored biased and fixed-width so that they compare as text.
constexpr long kExponentBias = 50000;
constexpr long kMaxScale = 99999;
// Mantissa ends: below every digit for positive numbers, above every digit
// for negative ones (whose digits are complemented), so no key is a prefix of another.
constexpr char kPositiveEnd = '.';
constexpr char kNegativeEnd = '~';

std::size_t codePoints(std::string_view utf8)
{
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string_view trimBlanks(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool allDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string padded(std::string text, std::size_t width, char fill, bool left)
{
    const std::size_t have = codePoints(text);
    if (have < width)
        text.insert(left ? 0 : text.size(), width - have, fill);
    return text;
}

std::string upperHex(std::string_view text, std::size_t bytes)
{
    std::string hex(trimBlanks(text));
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return padded(std::move(hex), 2 * bytes, '0', false);
}

// A binary float as it is delivered ("%.16E"), so that "0.1" and the
// delivered text of its double compare equal.
std::string canonicalFloat(std::string_view text)
{
    const std::string copy(trimBlanks(text));
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (copy.empty() || end != copy.c_str() + copy.size())
        return copy;
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.16E", value);
    return buffer;
}

} // namespace

bool isNumericInttype(wchar_t inttype)
{
    return inttype == L'I' || inttype == L'b' || inttype == L's' || inttype == L'8' || inttype == L'P' ||
           inttype == L'F' || inttype == L'a' || inttype == L'e';
}

std::optional<std::string> decimalSortKey(std::string_view number)
{
    std::string_view text = trimBlanks(number);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Digits and the position of the decimal point within them.
    std::string digits;
    long pointAt = -1;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        } else if (c == '.' && pointAt < 0) {
            pointAt = static_cast<long>(digits.size());
        } else {
            break;
        }
    }
    long exponent = 0;
    if (i < text.size()) {
        if ((text[i] != 'E' && text[i] != 'e') || digits.empty())
            return std::nullopt;
        std::string_view rest = text.substr(i + 1);
        const bool negativeExponent = !rest.empty() && rest.front() == '-';
        if (!rest.empty() && (rest.front() == '-' || rest.front() == '+'))
            rest.remove_prefix(1);
        if (rest.empty() || rest.size() > 6 || !allDigits(rest))
            return std::nullopt;
        exponent = std::strtol(std::string(rest).c_str(), nullptr, 10) * (negativeExponent ? -1 : 1);
    } else if (digits.empty() && (pointAt >= 0 || !text.empty())) {
        return std::nullopt; // "." or junk
    }
    if (pointAt < 0)
        pointAt = static_cast<long>(digits.size());
    // value = 0.<mantissa> * 10^(pointAt + exponent - leadingZeros)
    const auto firstNonZero = digits.find_first_not_of('0');
    if (firstNonZero == std::string::npos)
        return std::string("1");
    std::string mantissa = digits.substr(firstNonZero);
    mantissa.erase(mantissa.find_last_not_of('0') + 1);
    const long scale = pointAt - static_cast<long>(firstNonZero) + exponent + kExponentBias;
    if (scale < 0 || scale > kMaxScale)
        return std::nullopt;
    char head[8];
    std::snprintf(head, sizeof head, "%05ld", negative ? kMaxScale - scale : scale);
    if (!negative)
        return "2" + std::string(head) + mantissa + kPositiveEnd;
    for (char& c : mantissa)
        c = static_cast<char>('9' - (c - '0'));
    return "0" + std::string(head) + mantissa + kNegativeEnd;
}

std::string sortKeyOf(const DictField& field, std::string_view text)
{
    if (isNumericInttype(field.inttype)) {
        if (auto key = decimalSortKey(field.inttype == L'F' ? canonicalFloat(text) : std::string(text)))
            return *key;
        return "~" + std::string(text) + kNegativeEnd; // no number: after all numbers
    }
    if (field.inttype == L'X')
        return upperHex(text, field.leng);
    if (field.inttype == L'N') {
        const std::string_view digits = trimBlanks(text);
        if (allDigits(digits)) {
            const auto nonZero = digits.find_first_not_of('0');
            return padded(std::string(nonZero == std::string_view::npos ? std::string_view() : digits.substr(nonZero)),
                          field.leng, '0', true);
        }
    }
    return padded(std::string(text), field.leng, ' ', false);
}

bool hasFieldWidth(const DictField& field, std::string_view key)
{
    if (isNumericInttype(field.inttype))
        return true;
    return field.inttype == L'X' ? key.size() == 2 * field.leng : codePoints(key) == field.leng;
}

int compareSortKeys(std::string_view a, std::string_view b)
{
    const std::size_t common = std::min(a.size(), b.size());
    if (const int c = a.substr(0, common).compare(b.substr(0, common)); c != 0)
        return c;
    const std::string_view rest = a.size() > common ? a.substr(common) : b.substr(common);
    const int sign = a.size() > common ? 1 : -1;
    for (const char c : rest)
        if (c != ' ')
            return static_cast<unsigned char>(c) < ' ' ? -sign : sign;
    return 0;
}

} // namespace zl::platform::sapsim
