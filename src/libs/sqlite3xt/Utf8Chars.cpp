#include "Utf8Chars.h"

namespace zl::abap::sqlite3xt::utf8 {

namespace {
struct SequenceShape {
    int length;
    std::int64_t offset;  // what the multiply-and-add leaves of the marker bits
    std::int64_t minimum; // smaller values are overlong
};

bool sequenceShape(unsigned char lead, SequenceShape& shape) noexcept
{
    if (lead >= 0xC0 && lead <= 0xDF)
        shape = {2, 0x3080, 0x80};
    else if (lead >= 0xE0 && lead <= 0xEF)
        shape = {3, 0xE2080, 0x800};
    else if (lead >= 0xF0 && lead <= 0xF7)
        shape = {4, 0x3C82080, 0x10000};
    else
        return false;
    return true;
}
} // namespace

char32_t decode(const unsigned char* p) noexcept
{
    const unsigned char lead = *p;
    if (lead < 0x80)
        return lead;
    SequenceShape shape;
    if (!sequenceShape(lead, shape))
        return kReplacement;
    // Signed, so following bytes that are no continuation bytes cannot wrap
    // a too-small value around into a large one.
    std::int64_t value = lead;
    for (int i = 1; i < shape.length; ++i) {
        if (p[i] == 0)
            return kReplacement; // cut short by the end of the text
        value = value * 64 + p[i];
    }
    value -= shape.offset;
    if (value < shape.minimum || (value >= 0xD800 && value <= 0xDFFF) || value == 0xFFFE || value == 0xFFFF)
        return kReplacement;
    return static_cast<char32_t>(value);
}

std::int64_t count(const unsigned char* text, std::size_t length) noexcept
{
    std::int64_t characters = 0;
    for (std::size_t i = 0; i < length; ++characters) {
        if (text[i++] >= 0xC0)
            while (i < length && isContinuation(text[i]))
                ++i;
    }
    return characters;
}

} // namespace zl::abap::sqlite3xt::utf8
