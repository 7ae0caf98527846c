#pragma once
// Unicode transcoding between UTF-8, UTF-16 and wide text. On Linux wchar_t is
// 32 bits, so wide text holds code points; it stands for the UTF-16 text of
// the Windows interfaces. Malformed input is replaced by U+FFFD, never refused.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zl::platform {

constexpr char32_t kReplacementChar = 0xFFFD;

// A high surrogate directly followed by a low one in wide text is read as one
// character (text that came from UTF-16 units); lone surrogates and values
// beyond U+10FFFF become U+FFFD.
std::string wideToUtf8(std::wstring_view text);
// Invalid sequences become U+FFFD, one per maximal ill-formed subpart.
std::wstring utf8ToWide(std::string_view text);
// Offset of the first byte that does not belong to well-formed UTF-8 (overlongs,
// surrogates and values past U+10FFFF included); none for valid text.
std::optional<std::size_t> firstInvalidUtf8(std::string_view text);

std::u16string wideToUtf16(std::wstring_view text);
// Surrogate pairs combine into one character; lone surrogates become U+FFFD.
std::wstring utf16ToWide(std::u16string_view text);
// Decodes UTF-16LE bytes; an odd trailing byte becomes U+FFFD.
std::wstring utf16leBytesToWide(std::string_view bytes);
std::string wideToUtf16leBytes(std::wstring_view text);

} // namespace zl::platform
