#pragma once
// Descriptions of structures, tables and function modules. Descriptions are
// immutable and shared: data containers, clones and SDK handles keep them alive.
#include "sapsim/RfcTypes.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace zl::platform::sapsim {

class TypeDescription;

// `length`: characters for CHAR, NUM, DATE and TIME; bytes for BCD and BYTE;
// ignored for the kinds whose size is fixed.
struct FieldSpec {
    std::wstring name;
    RfcType type = RfcType::Char;
    unsigned length = 0;
    unsigned decimals = 0;
};

// Lengths and offsets in bytes: nuc for one byte per character, uc for two.
struct FieldDescription {
    std::wstring name;
    RfcType type = RfcType::Char;
    unsigned nucLength = 0;
    unsigned nucOffset = 0;
    unsigned ucLength = 0;
    unsigned ucOffset = 0;
    unsigned decimals = 0;

    unsigned length(bool unicode) const { return unicode ? ucLength : nucLength; }
    unsigned offset(bool unicode) const { return unicode ? ucOffset : nucOffset; }
    // Characters of a character-like field.
    unsigned charLength() const { return nucLength; }
};

class TypeDescription {
public:
    // Lays the fields out as the ABAP runtime does: each field aligned to its
    // kind (integers and floats to their size, characters to the character
    // size), the whole rounded up to the largest alignment.
    TypeDescription(std::wstring name, const std::vector<FieldSpec>& fields);

    const std::wstring& name() const { return name_; }
    const std::vector<FieldDescription>& fields() const { return fields_; }
    std::optional<std::size_t> fieldIndex(std::wstring_view name) const;
    unsigned nucLength() const { return nucLength_; }
    unsigned ucLength() const { return ucLength_; }
    unsigned length(bool unicode) const { return unicode ? ucLength_ : nucLength_; }

private:
    std::wstring name_;
    std::vector<FieldDescription> fields_;
    std::unordered_map<std::wstring, std::size_t> index_;
    unsigned nucLength_ = 0;
    unsigned ucLength_ = 0;
};

using TypeRef = std::shared_ptr<const TypeDescription>;

// Bytes a value of the kind occupies (nuc, uc) and its alignment (nuc, uc).
struct KindLayout {
    unsigned nucLength, ucLength, nucAlign, ucAlign;
};
KindLayout kindLayout(RfcType type, unsigned length);

struct ParameterSpec {
    std::wstring name;
    Direction direction = Direction::Import;
    // A scalar field, or the structure / table row type.
    std::variant<FieldSpec, TypeRef> type;
    bool optional = false;
    std::wstring defaultValue;
    std::wstring text;
};

struct ParameterDescription {
    std::wstring name;
    RfcType type = RfcType::Char;
    Direction direction = Direction::Import;
    unsigned nucLength = 0;
    unsigned ucLength = 0;
    unsigned decimals = 0;
    TypeRef typeDesc; // structures and tables
    std::wstring defaultValue;
    std::wstring text;
    bool optional = false;

    bool isScalar() const { return !typeDesc; }
};

class FunctionDescription {
public:
    FunctionDescription(std::wstring name, const std::vector<ParameterSpec>& parameters);

    const std::wstring& name() const { return name_; }
    const std::vector<ParameterDescription>& parameters() const { return parameters_; }
    std::optional<std::size_t> parameterIndex(std::wstring_view name) const;
    // The scalar parameters laid out as one record; its field i is the scalar
    // parameter scalarParameter(i).
    const TypeRef& scalarType() const { return scalarType_; }
    std::size_t scalarParameter(std::size_t scalarField) const { return scalarParams_.at(scalarField); }
    std::optional<std::size_t> scalarField(std::size_t parameter) const;

private:
    std::wstring name_;
    std::vector<ParameterDescription> parameters_;
    std::unordered_map<std::wstring, std::size_t> index_;
    TypeRef scalarType_;
    std::vector<std::size_t> scalarParams_;
};

using FunctionRef = std::shared_ptr<const FunctionDescription>;

} // namespace zl::platform::sapsim
