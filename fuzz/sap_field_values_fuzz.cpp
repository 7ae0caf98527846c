// One field of a table row as a SAP system delivers it: the leading bytes
// choose the ABAP type, the field's place and the partner, the rest is the row.
#include "rfccpp/MetadataRow.h"
#include "rfccpp/RfcCharText.h"
#include "rfccpp/RfcDateTime.h"
#include "rfccpp/RfcFieldValue.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace {

// A leading byte modulo the array size picks the entry, so adding, removing or reordering entries
// changes which type a saved input selects.
constexpr std::array<const wchar_t*, 14> kTypes = {L"8", L"C", L"D", L"F", L"I", L"N", L"P",
                                                   L"T", L"X", L"a", L"b", L"s", L"e", L"p"};
constexpr std::array<const wchar_t*, 10> kDataTypes = {L"CHAR", L"INT1", L"INT2", L"INT4", L"INT8",
                                                       L"RAW",  L"LRAW", L"PREC", L"LCHR", L"VARC"};
constexpr std::size_t kHeader = 6;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Bytes 0 to 5 are all read below, so a shorter input has nothing to choose with; exactly six
    // bytes give an empty row.
    if (size < kHeader)
        return 0;
    using namespace zl::abap::rfccpp;
    const std::uint8_t* row = data + kHeader;
    const auto rowLength = static_cast<std::int64_t>(size - kHeader);

    MetadataRow field;
    field.fieldName = L"F";
    field.intType = kTypes[data[0] % kTypes.size()];
    field.dataType = kDataTypes[data[1] % kDataTypes.size()];
    // Offsets and lengths may lie outside the row: the reader must refuse them.
    field.offset = static_cast<std::int8_t>(data[2]);
    // The signed cast lets one byte give -128 to 127: 0xFF becomes a length of -1.
    field.length = static_cast<std::int8_t>(data[3]);
    field.decimals = static_cast<std::int8_t>(data[4]);
    // The bits of byte 5 are independent: 5 means a key field and a Unicode partner, and 3 sets
    // both partner flags at once.
    field.keyFlag = (data[5] & 4) ? L"X" : L"";
    field.derive((data[5] & 8) != 0);
    const bool unicodePartner = (data[5] & 1) != 0;
    const bool ebcdicPartner = (data[5] & 2) != 0;

    // Each reader has its own try block, so a refusal by one does not keep the next from running
    // on the same row.
    try {
        (void)getRfcFieldValue(row, rowLength, field, unicodePartner, ebcdicPartner);
    } catch (const std::exception&) {
    }
    try {
        (void)getRfcKeyValue(row, rowLength, field, unicodePartner, ebcdicPartner);
    } catch (const std::exception&) {
    }
    // Takes the whole row as the number, whatever offset and length were chosen.
    try {
        (void)getRfcBcdValue(row, rowLength, field.decimals);
    } catch (const std::exception&) {
    }
    // No handler from here on: these conversions must take any bytes, and an exception leaving
    // them ends the run as a failure.
    const FieldBytes bytes(row, static_cast<std::size_t>(rowLength));
    (void)charFieldText(bytes, unicodePartner, ebcdicPartner);
    (void)longCharFieldText(bytes, unicodePartner, ebcdicPartner);
    const std::string text(reinterpret_cast<const char*>(row), static_cast<std::size_t>(rowLength));
    (void)formatDatsValue(text);
    (void)formatTimsValue(text);
    (void)parseRfcDateTime(text);
    return 0;
}
