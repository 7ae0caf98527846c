// Hex and text conversions of outside bytes: hex secrets, UTF-8 and UTF-16
// texts, ANSI code-page texts.
#include "util/TextConversion.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    using namespace zl::abap::util;
    (void)hexDecode(bytes);
    // The hex decoding above stands outside any handler, so a throw there counts as a failure,
    // while these conversions may refuse their input.
    try {
        const std::wstring wide = fromUtf8(bytes);
        (void)toUtf8(wide);
        (void)toUtf16(wide);
        (void)toUpperWide(wide);
    } catch (const std::exception&) {
    }
    try {
        (void)toUtf8(fromAnsi(std::string(bytes)));
    } catch (const std::exception&) {
    }
    // An odd last byte is dropped: five bytes give two units, which keeps the index 2 * i + 1
    // inside the input.
    std::u16string utf16(size / 2, u'\0');
    // Low byte first: 0x41 0x00 becomes U+0041. Unpaired surrogates can arise and are passed on.
    for (std::size_t i = 0; i < utf16.size(); ++i)
        utf16[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    try {
        const std::wstring wide = fromUtf16(utf16);
        (void)toAnsi(wide);
        (void)toUtf8(wide);
    } catch (const std::exception&) {
    }
    return 0;
}
