#pragma once
// Decimal floating point in the DPD encoding of IEEE 754-2008 (decimal64 for
// DECFLOAT16, decimal128 for DECFLOAT34), through IBM decNumber as shipped by
// libdfp. Bytes are in the order decNumber's conversions read them.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zl::platform::sapsim {

// Throws RfcFailure (conversion) when the text is no decimal number.
std::array<std::uint8_t, 8> encodeDecFloat16(std::string_view text);
std::array<std::uint8_t, 16> encodeDecFloat34(std::string_view text);
std::string decodeDecFloat16(const std::uint8_t* bytes);
std::string decodeDecFloat34(const std::uint8_t* bytes);

} // namespace zl::platform::sapsim
