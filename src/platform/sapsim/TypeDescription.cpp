/*
 * Computes where each field of a structure lies, for one-byte and two-byte characters in the same
 * pass, so that both layouts are ready when asked for. kindLayout gives the size and alignment of
 * a single value, and TypeDescription chains these into offsets and a total length.
 * FunctionDescription takes scalar sizes from kindLayout and structured sizes from the referenced
 * type, then lays its scalars out as one record through TypeDescription. Both constructors build a
 * name index beside their vector and refuse duplicate names, so a name leads to one position.
 */
#include "sapsim/TypeDescription.h"

#include <algorithm>
#include <stdexcept>

namespace zl::platform::sapsim {

std::string_view rfcTypeName(RfcType t)
{
    switch (t) {
    case RfcType::Char: return "CHAR";
    case RfcType::Date: return "DATE";
    case RfcType::Bcd: return "BCD";
    case RfcType::Time: return "TIME";
    case RfcType::Byte: return "BYTE";
    case RfcType::Table: return "TABLE";
    case RfcType::Num: return "NUM";
    case RfcType::Float: return "FLOAT";
    case RfcType::Int: return "INT";
    case RfcType::Int2: return "INT2";
    case RfcType::Int1: return "INT1";
    case RfcType::Structure: return "STRUCTURE";
    case RfcType::DecF16: return "DECF16";
    case RfcType::DecF34: return "DECF34";
    case RfcType::String: return "STRING";
    case RfcType::XString: return "XSTRING";
    case RfcType::Int8: return "INT8";
    }
    // A value outside the cases gets a name here, whereas kindLayout throws for it.
    return "UNKNOWN";
}

// `length` counts for CHAR, NUM, BCD and BYTE; the other kinds ignore it.
KindLayout kindLayout(RfcType type, unsigned length)
{
    switch (type) {
    case RfcType::Char:
    case RfcType::Num:
    case RfcType::Date:
    case RfcType::Time: {
        // A DATE is 8 characters whatever `length` says, giving 8 bytes, or 16 with two-byte
        // characters aligned to 2.
        const unsigned chars = type == RfcType::Date ? 8u : type == RfcType::Time ? 6u : length;
        return {chars, 2 * chars, 1, 2};
    }
    case RfcType::Bcd:
    case RfcType::Byte: return {length, length, 1, 1};
    case RfcType::Int1: return {1, 1, 1, 1};
    case RfcType::Int2: return {2, 2, 2, 2};
    case RfcType::Int: return {4, 4, 4, 4};
    case RfcType::Int8:
    case RfcType::Float:
    case RfcType::DecF16: return {8, 8, 8, 8};
    case RfcType::DecF34: return {16, 16, 16, 16};
    // As a field, each of these takes 8 bytes whatever its content. A structure or table parameter
    // doesn't come through here: FunctionDescription uses its type's own lengths.
    case RfcType::String:
    case RfcType::XString:
    case RfcType::Structure:
    case RfcType::Table: return {8, 8, 8, 8};
    }
    throw std::invalid_argument("unknown field kind");
}

namespace {
// Integer division drops the remainder: 5 aligned to 4 is (5 + 3) / 4 * 4 = 8, and 8 stays 8.
// `align` must not be zero.
unsigned alignUp(unsigned value, unsigned align) { return (value + align - 1) / align * align; }
} // namespace

// CHAR 3, INT, CHAR 1 shows the two layouts. With one-byte characters the offsets are 0, 4 and 8
// and the end, 9, is rounded up to 12; with two-byte characters they are 0, 8 and 12 and the end,
// 14, becomes 16.
TypeDescription::TypeDescription(std::wstring name, const std::vector<FieldSpec>& fields) : name_(std::move(name))
{
    unsigned nucAlignMax = 1, ucAlignMax = 1, nuc = 0, uc = 0;
    fields_.reserve(fields.size());
    for (const auto& spec : fields) {
        if (index_.contains(spec.name))
            throw std::invalid_argument("duplicate field in type description");
        const KindLayout k = kindLayout(spec.type, spec.length);
        FieldDescription f{spec.name, spec.type, k.nucLength, alignUp(nuc, k.nucAlign), k.ucLength,
                           alignUp(uc, k.ucAlign), spec.decimals};
        nuc = f.nucOffset + f.nucLength;
        uc = f.ucOffset + f.ucLength;
        nucAlignMax = std::max(nucAlignMax, k.nucAlign);
        ucAlignMax = std::max(ucAlignMax, k.ucAlign);
        // The index entry comes first because it reads f.name, which the move below empties, and
        // because size() is still the position the field will get.
        index_.emplace(f.name, fields_.size());
        fields_.push_back(std::move(f));
    }
    // The rounding keeps fields aligned in every row when rows follow one another. Without fields
    // the length is 0.
    nucLength_ = alignUp(nuc, nucAlignMax);
    ucLength_ = alignUp(uc, ucAlignMax);
}

std::optional<std::size_t> TypeDescription::fieldIndex(std::wstring_view name) const
{
    const auto it = index_.find(std::wstring(name));
    if (it == index_.end())
        return std::nullopt;
    return it->second;
}

FunctionDescription::FunctionDescription(std::wstring name, const std::vector<ParameterSpec>& parameters)
    : name_(std::move(name))
{
    std::vector<FieldSpec> scalars;
    for (const auto& spec : parameters) {
        if (index_.contains(spec.name))
            throw std::invalid_argument("duplicate parameter in function description");
        ParameterDescription p;
        p.name = spec.name;
        p.direction = spec.direction;
        p.optional = spec.optional;
        p.defaultValue = spec.defaultValue;
        p.text = spec.text;
        if (const auto* field = std::get_if<FieldSpec>(&spec.type)) {
            // A TABLES parameter is described by its row type, so a single field is refused.
            if (spec.direction == Direction::Tables)
                throw std::invalid_argument("a table parameter needs a row type");
            const KindLayout k = kindLayout(field->type, field->length);
            p.type = field->type;
            p.nucLength = k.nucLength;
            p.ucLength = k.ucLength;
            p.decimals = field->decimals;
            // Both vectors grow together, which ties field i of the scalar record to parameter
            // scalarParams_[i]. For a scalar, a structure and a scalar, scalarParams_ is {0, 2}.
            scalarParams_.push_back(parameters_.size());
            scalars.push_back(FieldSpec{spec.name, field->type, field->length, field->decimals});
        } else {
            // The reference must not be null, as its lengths are read right below.
            p.typeDesc = std::get<TypeRef>(spec.type);
            p.type = spec.direction == Direction::Tables ? RfcType::Table : RfcType::Structure;
            p.nucLength = p.typeDesc->nucLength();
            p.ucLength = p.typeDesc->ucLength();
        }
        index_.emplace(p.name, parameters_.size());
        parameters_.push_back(std::move(p));
    }
    // Made even when there are no scalars, so scalarType() never returns null; the record then has
    // length 0.
    scalarType_ = std::make_shared<const TypeDescription>(name_, scalars);
}

std::optional<std::size_t> FunctionDescription::parameterIndex(std::wstring_view name) const
{
    const auto it = index_.find(std::wstring(name));
    if (it == index_.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::size_t> FunctionDescription::scalarField(std::size_t parameter) const
{
    // The reverse of scalarParameter: with scalarParams_ {0, 2}, parameter 2 gives field 1 and
    // parameter 1, a structure, gives nothing.
    const auto it = std::find(scalarParams_.begin(), scalarParams_.end(), parameter);
    if (it == scalarParams_.end())
        return std::nullopt;
    return static_cast<std::size_t>(it - scalarParams_.begin());
}

} // namespace zl::platform::sapsim
