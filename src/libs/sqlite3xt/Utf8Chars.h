#pragma once
// Character stepping, counting and decoding over NUL-terminated UTF-8 as the
// SQL functions define them; tolerant of malformed input.
#include <cstddef>
#include <cstdint>

namespace zl::abap::sqlite3xt::utf8 {

constexpr char32_t kReplacement = 0xFFFD;

inline bool isContinuation(unsigned char byte) noexcept
{
    return (byte & 0xC0) == 0x80;
}

// The next character: one byte on, then past every continuation byte. Never
// moves past the terminating NUL.
inline const unsigned char* next(const unsigned char* p) noexcept
{
    if (*p == 0)
        return p;
    ++p;
    while (isContinuation(*p))
        ++p;
    return p;
}

// The value of the character at `p`; 0 at the terminating NUL. The lead byte
// fixes the length and the following bytes are taken as they are.
char32_t decode(const unsigned char* p) noexcept;

// Characters in `length` bytes: a byte of 0xC0 or above starts a character
// with the continuation bytes after it; every other byte is one character.
std::int64_t count(const unsigned char* text, std::size_t length) noexcept;

} // namespace zl::abap::sqlite3xt::utf8
