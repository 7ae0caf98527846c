// Field access by name and by index.
#include "sapnwrfc/Handles.h"

#include <algorithm>
#include <cstdio>
#include <limits>

using namespace zl::platform::sapnwrfc;
using zl::platform::sapsim::RfcFailure;
namespace sapsim = zl::platform::sapsim;

namespace {

// A field named by the caller, or given by its index (for a function: the
// index of its parameter).
struct Selector {
    // Null when the field is chosen by index, but a caller may also pass a null name, so byIndex
    // and not this pointer decides which member counts.
    const SAP_UC* name;
    unsigned index;
    bool byIndex;
};
Selector byName(const SAP_UC* name) { return {name, 0, false}; }
Selector byIndex(unsigned index) { return {nullptr, index, true}; }

// Turns a selector into a field index of the target's record. Names are looked up in the record;
// an index is taken directly for a plain record and translated first for a function.
std::size_t fieldOf(const FieldTarget& target, const Selector& s)
{
    if (!s.byIndex)
        return target.record->fieldIndex(nameOf(s.name));
    if (!target.function) {
        target.record->field(s.index); // range check
        return s.index;
    }
    // A function's index counts its parameters, tables and structures included, while the record's
    // fields stand for the scalar ones, so the two numbers can differ. A parameter that is no
    // scalar has no field and is refused.
    const auto field = target.function->description().scalarField(s.index);
    if (!field)
        throw RfcFailure::invalidParameter(L"parameter index " + std::to_wstring(s.index) +
                                           L" is no scalar parameter");
    return *field;
}

// Common frame of the getters: resolves the container, then the field, and runs op on them inside
// guarded. Op runs before this returns, so the lambdas below can capture their arguments by
// reference.
template <typename Op> RFC_RC readField(DATA_CONTAINER_HANDLE container, Selector s, RFC_ERROR_INFO* errorInfo, Op op)
{
    return guarded(errorInfo, [&] {
        const FieldTarget target = fieldTargetOf(container);
        op(*target.record, fieldOf(target, s));
    });
}

// As readField, and a function's parameter counts as supplied afterwards.
template <typename Op> RFC_RC writeField(DATA_CONTAINER_HANDLE container, Selector s, RFC_ERROR_INFO* errorInfo, Op op)
{
    return guarded(errorInfo, [&] {
        const FieldTarget target = fieldTargetOf(container);
        const std::size_t field = fieldOf(target, s);
        // Op has to succeed first: if it throws, the marking below is skipped and a rejected value
        // does not make the parameter count as supplied.
        op(*target.record, field);
        if (target.function) {
            // Goes the opposite way to fieldOf, from the field back to its parameter, because
            // markSupplied wants the parameter's name. Working from the field serves selection by
            // name and by index alike.
            const auto& d = target.function->description();
            target.function->markSupplied(d.parameters()[d.scalarParameter(field)].name);
        }
    });
}

// Lets a null pointer through only with length 0, where nothing is read or written. Callers that
// handle a single value pass 1, so null is refused there.
template <typename T> T* buffer(T* p, unsigned length)
{
    if (!p && length)
        throw RfcFailure::invalidParameter(L"buffer is null");
    return p;
}

// Takes exactly length characters and looks for no terminator, so a value need not end in a zero,
// and zeros inside it are kept.
std::wstring valueOf(const SAP_UC* value, unsigned length) { return {buffer(value, length), length}; }

// Characters blank-padded (and, for character fields, cut) to the buffer;
// other texts must fit.
void getChars(const sapsim::Record& record, std::size_t field, RFC_CHAR* out, unsigned length)
{
    buffer(out, length);
    const std::wstring text = record.getText(field);
    // Cutting a number, date or other such text would change its meaning, so it is an error. A
    // character field holding ABCDE yields ABC in a buffer of three, while a five-character number
    // fails.
    if (!sapsim::isCharLike(record.field(field).type) && text.size() > length)
        throw RfcFailure::bufferTooSmall(L"the value of '" + record.field(field).name + L"' needs " +
                                         std::to_wstring(text.size()) + L" characters");
    const std::size_t n = std::min<std::size_t>(text.size(), length);
    std::copy_n(text.begin(), n, out);
    // Fills the rest with blanks and writes no terminator: AB in a buffer of five becomes AB and
    // three blanks. The caller must go by the buffer length.
    std::fill(out + n, out + length, L' ');
}

void getNum(const sapsim::Record& record, std::size_t field, RFC_NUM* out, unsigned length)
{
    // Reading is stricter than writing: setNum also accepts character fields, but this does not.
    if (record.field(field).type != sapsim::RfcType::Num)
        throw RfcFailure::conversion(L"'" + record.field(field).name + L"' is not a NUM field");
    buffer(out, length);
    const std::wstring text = record.getText(field);
    if (text.size() > length)
        throw RfcFailure::bufferTooSmall(L"the buffer is shorter than '" + record.field(field).name + L"'");
    // Right-aligns the digits behind zeros: 42 in a buffer of five gives 5 - 2 = 3 zeros, then 42,
    // so 00042. The size test above must come first, or the unsigned difference would wrap.
    std::fill(out, out + (length - text.size()), L'0');
    std::copy(text.begin(), text.end(), out + (length - text.size()));
}

void setNum(sapsim::Record& record, std::size_t field, const RFC_NUM* value, unsigned length)
{
    const auto type = record.field(field).type;
    if (type != sapsim::RfcType::Num && type != sapsim::RfcType::Char)
        throw RfcFailure::conversion(L"'" + record.field(field).name + L"' is not a NUM field");
    const std::wstring text = valueOf(value, length);
    // Accepts the digits 0 to 9 alone, so signs, blanks and decimal points are refused. An empty
    // value passes, since there is no character to reject.
    if (!std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        throw RfcFailure::conversion(L"a NUM value holds only digits");
    record.setText(field, text);
}

// Reads the field as 64 bits and then checks it against the caller's range, both ends included, so
// that a later narrowing cast cannot change the number. For a 32-bit RFC_INT, a stored 3000000000
// is an error and not a negative result.
std::int64_t getInteger(const sapsim::Record& record, std::size_t field, std::int64_t lo, std::int64_t hi)
{
    const std::int64_t value = record.getInt(field);
    if (value < lo || value > hi)
        throw RfcFailure::conversion(L"the value of '" + record.field(field).name + L"' does not fit");
    return value;
}

void getInt32(const sapsim::Record& record, std::size_t field, RFC_INT* value)
{
    *buffer(value, 1) = static_cast<RFC_INT>(
        getInteger(record, field, std::numeric_limits<RFC_INT>::min(), std::numeric_limits<RFC_INT>::max()));
}

void getBytes(const sapsim::Record& record, std::size_t field, SAP_RAW* out, unsigned length)
{
    buffer(out, length);
    const std::string bytes = record.getBytes(field);
    // Bytes are not cut to fit, whatever the field's type, in contrast to the character fields in
    // getChars.
    if (bytes.size() > length)
        throw RfcFailure::bufferTooSmall(L"the buffer is shorter than '" + record.field(field).name + L"'");
    std::copy(bytes.begin(), bytes.end(), out);
    // Zeroes the rest of the buffer: three bytes read into five leave two zero bytes at the end.
    // The actual length is not reported, so the caller cannot tell this padding from stored zeros.
    std::fill(out + bytes.size(), out + length, SAP_RAW{0});
}

void setBytes(sapsim::Record& record, std::size_t field, const SAP_RAW* value, unsigned length)
{
    buffer(value, length);
    // The string serves as a plain byte holder. Passing the length explicitly keeps zero bytes in
    // the value, which a conversion from a terminated string would stop at.
    record.setBytes(field, std::string(reinterpret_cast<const char*>(value), length));
}

// STRING fields as stored; other fields as their text without trailing blanks.
std::wstring stringOf(const sapsim::Record& record, std::size_t field)
{
    std::wstring text = record.getText(field);
    if (record.field(field).type != sapsim::RfcType::String)
        text.erase(text.find_last_not_of(L' ') + 1);
    return text;
}

// NUM and character fields are left out on purpose of the test: they may hold digits, but they
// count as text, and the float functions refuse them.
bool isNumeric(sapsim::RfcType t)
{
    using sapsim::RfcType;
    return t == RfcType::Float || t == RfcType::Bcd || t == RfcType::DecF16 || t == RfcType::DecF34 ||
           sapsim::isIntegerKind(t);
}

// Called before a float is read or written, so that a type mismatch is reported as a conversion
// error naming the field, before its text is parsed or replaced.
void requireNumeric(const sapsim::Record& record, std::size_t field)
{
    if (!isNumeric(record.field(field).type))
        throw RfcFailure::conversion(L"'" + record.field(field).name + L"' is not a number field");
}

} // namespace

RFC_RC RfcGetChars(DATA_CONTAINER_HANDLE container, const SAP_UC* name, RFC_CHAR* buffer, unsigned bufferLength,
                   RFC_ERROR_INFO* errorInfo)
{
    return readField(container, byName(name), errorInfo,
                     [&](const sapsim::Record& r, std::size_t f) { getChars(r, f, buffer, bufferLength); });
}

RFC_RC RfcGetCharsByIndex(DATA_CONTAINER_HANDLE container, unsigned index, RFC_CHAR* buffer, unsigned bufferLength,
                          RFC_ERROR_INFO* errorInfo)
{
    return readField(container, byIndex(index), errorInfo,
                     [&](const sapsim::Record& r, std::size_t f) { getChars(r, f, buffer, bufferLength); });
}

RFC_RC RfcSetChars(DATA_CONTAINER_HANDLE container, const SAP_UC* name, const RFC_CHAR* value, unsigned valueLength,
                   RFC_ERROR_INFO* errorInfo)
{
    // The length is the caller's count of characters, not of bytes; a null value is accepted only
    // with length 0 and then sets an empty text.
    return writeField(container, byName(name), errorInfo,
                      [&](sapsim::Record& r, std::size_t f) { r.setText(f, valueOf(value, valueLength)); });
}

RFC_RC RfcSetCharsByIndex(DATA_CONTAINER_HANDLE container, unsigned index, const RFC_CHAR* value,
                          unsigned valueLength, RFC_ERROR_INFO* errorInfo)
{
    return writeField(container, byIndex(index), errorInfo,
                      [&](sapsim::Record& r, std::size_t f) { r.setText(f, valueOf(value, valueLength)); });
}

RFC_RC RfcGetNum(DATA_CONTAINER_HANDLE container, const SAP_UC* name, RFC_NUM* buffer, unsigned bufferLength,
                 RFC_ERROR_INFO* errorInfo)
{
    return readField(container, byName(name), errorInfo,
                     [&](const sapsim::Record& r, std::size_t f) { getNum(r, f, buffer, bufferLength); });
}

RFC_RC RfcGetNumByIndex(DATA_CONTAINER_HANDLE container, unsigned index, RFC_NUM* buffer, unsigned bufferLength,
                        RFC_ERROR_INFO* errorInfo)
{
    return readField(container, byIndex(index), errorInfo,
                     [&](const sapsim::Record& r, std::size_t f) { getNum(r, f, buffer, bufferLength); });
}

RFC_RC RfcSetNum(DATA_CONTAINER_HANDLE container, const SAP_UC* name, const RFC_NUM* value, unsigned valueLength,
                 RFC_ERROR_INFO* errorInfo)
{
    return writeField(container, byName(name), errorInfo,
                      [&](sapsim::Record& r, std::size_t f) { setNum(r, f, value, valueLength); });
}

RFC_RC RfcSetNumByIndex(DATA_CONTAINER_HANDLE container, unsigned index, const RFC_NUM* value, unsigned valueLength,
                        RFC_ERROR_INFO* errorInfo)
{
    return writeField(container, byIndex(index), errorInfo,
                      [&](sapsim::Record& r, std::size_t f) { setNum(r, f, value, valueLength); });
}

RFC_RC RfcGetInt(DATA_CONTAINER_HANDLE container, const SAP_UC* name, RFC_INT* value, RFC_ERROR_INFO* errorInfo)
{
    return readField(container, byName(name), errorInfo,
                     [&](const sapsim::Record& r, std::size_t f) { getInt32(r, f, value); });
}

RFC_RC RfcGetIntByIndex(DATA_CONTAINER_HANDLE container, unsigned index, RFC_INT* value, RFC_ERROR_INFO* errorInfo)
{
    return readField(container, byIndex(index), errorInfo,
                     [&](const sapsim::Record& r, std::size_t f) { getInt32(r, f, value); });
}

RFC_RC RfcSetInt(DATA_CONTAINER_HANDLE container, const SAP_UC* name, RFC_INT value, RFC_ERROR_INFO* errorInfo)
{
    // No range test is made here, unlike in RfcGetInt; whether the number fits the field is left
    // to setInt.
    return writeField(container, byName(name), errorInfo,
                      [&](sapsim::Record& r, std::size_t f) { r.setInt(f, value); });
}

RFC_RC RfcSetIntByIndex(DATA_CONTAINER_HANDLE container, unsigned index, RFC_INT value, RFC_ERROR_INFO* errorInfo)
{
    return writeField(container, byIndex(index), errorInfo,
                      [&](sapsim::Record& r, std::size_t f) { r.setInt(f, value); });
}

RFC_RC RfcGetInt8(DATA_CONTAINER_HANDLE container, const SAP_UC* name, RFC_INT8* value, RFC_ERROR_INFO* errorInfo)
{
    return readField(container, byName(name), errorInfo, [&](const sapsim::Record& r, std::size_t f) {
        *buffer(value, 1) = getInteger(r, f, std::numeric_limits<RFC_INT8>::min(), std::numeric_limits<RFC_INT8>::max());
    });
}

RFC_RC RfcSetInt8(DATA_CONTAINER_HANDLE container, const SAP_UC* name, RFC_INT8 value, RFC_ERROR_INFO* errorInfo)
{
    return writeField(container, byName(name), errorInfo,
                      [&](sapsim::Record& r, std::size_t f) { r.setInt(f, value); });
}

RFC_RC RfcGetBytes(DATA_CONTAINER_HANDLE container, const SAP_UC* name, SAP_RAW* buffer, unsigned bufferLength,
                   RFC_ERROR_INFO* errorInfo)
{
    return readField(container, byName(name), errorInfo,
                     [&](const sapsim::Record& r, std::size_t f) { getBytes(r, f, buffer, bufferLength); });
}

RFC_RC RfcGetBytesByIndex(DATA_CONTAINER_HANDLE container, unsigned index, SAP_RAW* buffer, unsigned bufferLength,
                          RFC_ERROR_INFO* errorInfo)
{
    return readField(container, byIndex(index), errorInfo,
                     [&](const sapsim::Record& r, std::size_t f) { getBytes(r, f, buffer, bufferLength); });
}

RFC_RC RfcSetBytes(DATA_CONTAINER_HANDLE container, const SAP_UC* name, const SAP_RAW* value, unsigned valueLength,
                   RFC_ERROR_INFO* errorInfo)
{
    return writeField(container, byName(name), errorInfo,
                      [&](sapsim::Record& r, std::size_t f) { setBytes(r, f, value, valueLength); });
}

RFC_RC RfcSetBytesByIndex(DATA_CONTAINER_HANDLE container, unsigned index, const SAP_RAW* value,
                          unsigned valueLength, RFC_ERROR_INFO* errorInfo)
{
    return writeField(container, byIndex(index), errorInfo,
                      [&](sapsim::Record& r, std::size_t f) { setBytes(r, f, value, valueLength); });
}

RFC_RC RfcGetString(DATA_CONTAINER_HANDLE container, const SAP_UC* name, SAP_UC* buffer, unsigned bufferLength,
                    unsigned* stringLength, RFC_ERROR_INFO* errorInfo)
{
    return readField(container, byName(name), errorInfo, [&](const sapsim::Record& r, std::size_t f) {
        const std::wstring text = stringOf(r, f);
        // Stored before the size test, so a caller whose buffer is too small still learns the
        // length and can retry with one character more for the terminator. The pointer is
        // optional.
        if (stringLength)
            *stringLength = static_cast<unsigned>(text.size());
        // The terminator counts: ABC needs a buffer of four, though the reported length is 3. A
        // buffer length of 0 fails here even for an empty string, so the final write below has
        // room.
        if (text.size() + 1 > bufferLength)
            throw RfcFailure::bufferTooSmall(L"the string and its terminator need " +
                                             std::to_wstring(text.size() + 1) + L" characters");
        // The leading colons are needed because the parameter named buffer hides the helper. The
        // length is at least 1 by now, so a null pointer is refused.
        std::copy(text.begin(), text.end(), ::buffer(buffer, bufferLength));
        buffer[text.size()] = L'\0';
    });
}

RFC_RC RfcSetString(DATA_CONTAINER_HANDLE container, const SAP_UC* name, const SAP_UC* value, unsigned valueLength,
                    RFC_ERROR_INFO* errorInfo)
{
    return writeField(container, byName(name), errorInfo,
                      [&](sapsim::Record& r, std::size_t f) { r.setText(f, valueOf(value, valueLength)); });
}

RFC_RC RfcGetStringLength(DATA_CONTAINER_HANDLE container, const SAP_UC* name, unsigned* stringLength,
                          RFC_ERROR_INFO* errorInfo)
{
    // Measures the same trimmed text that RfcGetString copies, so this result plus one is a
    // sufficient buffer length as long as the field does not change in between.
    return readField(container, byName(name), errorInfo, [&](const sapsim::Record& r, std::size_t f) {
        *buffer(stringLength, 1) = static_cast<unsigned>(stringOf(r, f).size());
    });
}

RFC_RC RfcGetFloat(DATA_CONTAINER_HANDLE container, const SAP_UC* name, RFC_FLOAT* value, RFC_ERROR_INFO* errorInfo)
{
    return readField(container, byName(name), errorInfo, [&](const sapsim::Record& r, std::size_t f) {
        // Must come before the parsing, or a character field that happens to hold digits would be
        // read as a number.
        requireNumeric(r, f);
        *buffer(value, 1) = std::stod(r.getText(f));
    });
}

RFC_RC RfcSetFloat(DATA_CONTAINER_HANDLE container, const SAP_UC* name, RFC_FLOAT value, RFC_ERROR_INFO* errorInfo)
{
    return writeField(container, byName(name), errorInfo, [&](sapsim::Record& r, std::size_t f) {
        requireNumeric(r, f);
        char text[40];
        // Seventeen significant digits are enough to get the same double back from its text. The
        // text may look longer than what was typed: 0.1 becomes 0.10000000000000001. The longest
        // results, with sign and exponent, stay well below 40 characters.
        std::snprintf(text, sizeof text, "%.17g", value);
        // Widens the text character by character, which is enough because formatted numbers
        // contain plain ASCII.
        r.setText(f, std::wstring(text, text + std::char_traits<char>::length(text)));
    });
}
