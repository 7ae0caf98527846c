/*
 * Converts between decimal text and DPD bytes through the string routines of libdecnumber. Both
 * widths share the templates encode and decode; the public functions only pick the struct, the
 * context kind and the library routine. No state is kept between calls.
 */
#include "sapsim/DecFloat.h"

#include "sapsim/RfcFailure.h"

#include <cstring>

extern "C" {
#include <decContext.h>
}

// The DPD conversions are exported by libdecnumber.a but declared only in a
// header that does not compile on its own, so they are declared here.
extern "C" {
struct ZlDpd64 {
    std::uint8_t bytes[8];
};
struct ZlDpd128 {
    std::uint8_t bytes[16];
};
ZlDpd64* __dpd64FromString(ZlDpd64*, const char*, decContext*);
char* __dpd64ToString(const ZlDpd64*, char*);
ZlDpd128* __dpd128FromString(ZlDpd128*, const char*, decContext*);
char* __dpd128ToString(const ZlDpd128*, char*);
}

namespace zl::platform::sapsim {

namespace {

template <typename Dpd, typename From>
void fromString(Dpd& out, std::string_view text, int kind, From from)
{
    decContext context;
    // Sets precision and exponent range for the width and clears the traps, so that a bad text
    // sets a status bit instead of raising a signal.
    decContextDefault(&context, kind);
    // A string_view need not end in a zero character, which the C routine relies on.
    const std::string terminated(text);
    from(&out, terminated.c_str(), &context);
    if (context.status & DEC_Conversion_syntax)
        throw RfcFailure::conversion(L"not a decimal floating point number");
}

} // namespace

namespace {

template <typename Dpd, typename From> auto encode(std::string_view text, int kind, From from)
{
    Dpd value{};
    fromString(value, text, kind, from);
    std::array<std::uint8_t, sizeof value.bytes> bytes{};
    std::memcpy(bytes.data(), value.bytes, bytes.size());
    return bytes;
}

template <typename Dpd, typename To> std::string decode(const std::uint8_t* bytes, To to)
{
    Dpd value{};
    std::memcpy(value.bytes, bytes, sizeof value.bytes);
    // The longest decimal128 text takes 43 characters with its terminator, so 64 are enough for
    // both widths.
    char text[64] = {};
    to(&value, text);
    return text;
}

} // namespace

std::array<std::uint8_t, 8> encodeDecFloat16(std::string_view text)
{
    return encode<ZlDpd64>(text, DEC_INIT_DECIMAL64, __dpd64FromString);
}

std::array<std::uint8_t, 16> encodeDecFloat34(std::string_view text)
{
    return encode<ZlDpd128>(text, DEC_INIT_DECIMAL128, __dpd128FromString);
}

std::string decodeDecFloat16(const std::uint8_t* bytes) { return decode<ZlDpd64>(bytes, __dpd64ToString); }

std::string decodeDecFloat34(const std::uint8_t* bytes) { return decode<ZlDpd128>(bytes, __dpd128ToString); }

} // namespace zl::platform::sapsim
