#pragma once
// SAP delivers DECFLOAT16/34 in the DPD encoding. libdecnumber exports its
// DPD conversions but declares them only in a header that does not compile
// on its own (its decimal64ToNumber reads BID), so they are declared here.
#ifndef DECNUMDIGITS
#define DECNUMDIGITS 34 // enough for decimal128
#endif
extern "C" {
#include <decContext.h>
#include <decNumber.h>
}
#include <cstdint>

static_assert(DECNUMDIGITS >= 34, "decNumber must hold a decimal128 coefficient");

extern "C" {
// Bytes in the order decNumber reads them (least significant first on x86).
struct ZlDecimal64Dpd {
    std::uint8_t bytes[8];
};
struct ZlDecimal128Dpd {
    std::uint8_t bytes[16];
};
decNumber* __dpd64ToNumber(const ZlDecimal64Dpd* value, decNumber* number);
decNumber* __dpd128ToNumber(const ZlDecimal128Dpd* value, decNumber* number);
}
