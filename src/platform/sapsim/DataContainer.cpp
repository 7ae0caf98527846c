/*
 * Holds the data of a function call. A Record keeps its fixed-length fields in one buffer, at the
 * offsets its type gives, and its String and XString values in maps keyed by field index. A Table
 * is a list of such records with a cursor, and FunctionData spreads the parameters over one scalar
 * record, structures and tables. The value accessors go through slot(), which checks the index and
 * refuses nested types before any bytes are touched.
 */
#include "sapsim/DataContainer.h"

#include "sapsim/RfcFailure.h"
#include "win/Unicode.h"

namespace zl::platform::sapsim {

namespace {
// Reading, writing and initialising fields must all use this one encoding, as the buffer does not
// record which was used.
constexpr CharEncoding kRuntimeEncoding = CharEncoding::Utf16le;

bool isVariable(RfcType t) { return t == RfcType::String || t == RfcType::XString; }
} // namespace

// The buffer size is taken from type_, since the parameter has been moved from; type_ must
// therefore be declared before data_. Structure and table fields are passed over because slot()
// throws for them, and variable ones because their values live outside the buffer.
Record::Record(TypeRef type) : type_(std::move(type)), data_(type_->ucLength(), 0)
{
    for (std::size_t i = 0; i < type_->fields().size(); ++i)
        if (!isVariable(type_->fields()[i].type) && type_->fields()[i].type != RfcType::Structure &&
            type_->fields()[i].type != RfcType::Table)
            initField(slot(i), bytes(i), kRuntimeEncoding);
}

std::size_t Record::fieldIndex(std::wstring_view name) const
{
    const auto index = type_->fieldIndex(name);
    if (!index)
        throw RfcFailure::invalidParameter(L"field '" + std::wstring(name) + L"' not found in " + type_->name());
    return *index;
}

const FieldDescription& Record::field(std::size_t index) const
{
    if (index >= type_->fields().size())
        throw RfcFailure::invalidParameter(L"field index " + std::to_wstring(index) + L" out of range in " +
                                           type_->name());
    return type_->fields()[index];
}

// Describes a field for the conversion functions, without its offset. Refusing structures and
// tables here keeps getText(), setText() and the other accessors from treating them as plain
// values.
FieldSlot Record::slot(std::size_t index) const
{
    const auto& f = field(index);
    if (f.type == RfcType::Structure || f.type == RfcType::Table)
        throw RfcFailure::invalidParameter(L"field '" + f.name + L"' is a structure or table");
    return {f.type, f.ucLength, f.decimals};
}

Bytes Record::bytes(std::size_t index)
{
    const auto& f = field(index);
    // A view into data_, not a copy: writing through it changes the record.
    return Bytes(data_).subspan(f.ucOffset, f.ucLength);
}

ConstBytes Record::bytes(std::size_t index) const
{
    const auto& f = field(index);
    return ConstBytes(data_).subspan(f.ucOffset, f.ucLength);
}

std::wstring Record::getText(std::size_t index) const
{
    const FieldSlot s = slot(index);
    if (s.type == RfcType::String) {
        // A string never set has no entry and reads as empty.
        const auto it = strings_.find(index);
        return it == strings_.end() ? std::wstring() : it->second;
    }
    if (s.type == RfcType::XString) {
        const std::string b = getBytes(index);
        std::wstring hex;
        // Two digits for each byte, high half first: the byte 0x3F becomes "3F".
        for (unsigned char c : b) {
            static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
            hex.push_back(kDigits[c >> 4]);
            hex.push_back(kDigits[c & 0xF]);
        }
        return hex;
    }
    return fieldToText(s, bytes(index), kRuntimeEncoding);
}

void Record::setText(std::size_t index, std::wstring_view text)
{
    const FieldSlot s = slot(index);
    if (s.type == RfcType::String) {
        strings_[index] = std::wstring(text);
        return;
    }
    if (s.type == RfcType::XString) {
        // Two hex digits make one byte, so "0AFF" needs a buffer of 2. It is converted as a Byte
        // field of that length, and the stored value is replaced only once the conversion has
        // succeeded.
        std::vector<std::uint8_t> raw(text.size() / 2);
        fieldFromText(FieldSlot{RfcType::Byte, static_cast<unsigned>(raw.size()), 0}, raw, text, kRuntimeEncoding);
        xstrings_[index] = std::string(raw.begin(), raw.end());
        return;
    }
    // Keep the old value when the new one does not convert.
    std::vector<std::uint8_t> staged(s.length);
    fieldFromText(s, staged, text, kRuntimeEncoding);
    // The staged buffer has the field's own length, so this copy fills the field exactly.
    std::copy(staged.begin(), staged.end(), bytes(index).begin());
}

std::int64_t Record::getInt(std::size_t index) const
{
    const FieldSlot s = slot(index);
    if (isIntegerKind(s.type))
        return fieldToInt(s, bytes(index));
    // Character fields are parsed after blanks at both ends are cut, and a blank field counts as
    // 0.
    if (s.type == RfcType::Num || s.type == RfcType::Char) {
        const std::wstring text = getText(index);
        const auto first = text.find_first_not_of(L' ');
        const auto last = text.find_last_not_of(L' ');
        if (first == std::wstring::npos)
            return 0;
        try {
            std::size_t used = 0;
            const std::wstring digits = text.substr(first, last - first + 1);
            const long long value = std::stoll(digits, &used);
            // stoll stops at the first character it cannot use, so the whole text must have been
            // consumed: "12 " gives 12, but "12A" uses 2 of 3 characters and ends in the throw
            // below. Text without digits and numbers out of range arrive there too, as both
            // exceptions derive from logic_error.
            if (used == digits.size())
                return value;
        } catch (const std::logic_error&) {
        }
    }
    throw RfcFailure::conversion(L"field '" + field(index).name + L"' has no integer value");
}

void Record::setInt(std::size_t index, std::int64_t value)
{
    // Fields of other types receive the number as decimal text, under the rules of setText().
    const FieldSlot s = slot(index);
    if (isIntegerKind(s.type))
        fieldFromInt(s, bytes(index), value);
    else
        setText(index, std::to_wstring(value));
}

std::string Record::getBytes(std::size_t index) const
{
    const FieldSlot s = slot(index);
    if (s.type == RfcType::XString) {
        const auto it = xstrings_.find(index);
        return it == xstrings_.end() ? std::string() : it->second;
    }
    if (s.type != RfcType::Byte)
        throw RfcFailure::conversion(L"field '" + field(index).name + L"' is not a byte field");
    // A fixed byte field comes back at full length, padding included: 2 bytes set in a field of 4
    // are read as 4.
    const auto b = bytes(index);
    return std::string(b.begin(), b.end());
}

void Record::setBytes(std::size_t index, std::string_view value)
{
    const FieldSlot s = slot(index);
    if (s.type == RfcType::XString) {
        xstrings_[index] = std::string(value);
        return;
    }
    if (s.type != RfcType::Byte)
        throw RfcFailure::conversion(L"field '" + field(index).name + L"' is not a byte field");
    if (value.size() > s.length)
        throw RfcFailure::bufferTooSmall(L"byte value longer than field '" + field(index).name + L"'");
    auto b = bytes(index);
    // Clearing first keeps the tail of a longer old value from surviving: AA BB CC overwritten
    // with 11 becomes 11 00 00.
    std::fill(b.begin(), b.end(), 0);
    std::copy(value.begin(), value.end(), b.begin());
}

std::wstring Record::getTrimmed(std::wstring_view name) const
{
    std::wstring text = getText(name);
    text.erase(text.find_last_not_of(L' ') + 1);
    return text;
}

void Record::assign(const Record& other)
{
    // Different type objects fit when total length and field count agree; names and field types
    // are not compared. This record keeps its own type_, which goes on deciding how the copied
    // bytes are read.
    if (other.type_ != type_ && (other.type_->ucLength() != type_->ucLength() ||
                                 other.type_->fields().size() != type_->fields().size()))
        throw RfcFailure::conversion(L"structure " + other.type_->name() + L" does not fit " + type_->name());
    data_ = other.data_;
    strings_ = other.strings_;
    xstrings_ = other.xstrings_;
}

Record& Table::row(std::size_t index)
{
    if (index >= rows_.size())
        throw RfcFailure::illegalState(ReturnCode::TableMoveEof, L"row index out of range");
    return rows_[index];
}

// Shares the bounds check of the other overload, which itself changes nothing in the table.
const Record& Table::row(std::size_t index) const { return const_cast<Table*>(this)->row(index); }

Record& Table::appendRow()
{
    rows_.emplace_back(rowType_);
    // The new row becomes the current one.
    cursor_ = rows_.size() - 1;
    return rows_.back();
}

Record& Table::insertRow(std::size_t index)
{
    // An index equal to the row count is allowed and appends.
    if (index > rows_.size())
        throw RfcFailure::illegalState(ReturnCode::TableMoveEof, L"row index out of range");
    auto it = rows_.emplace(rows_.begin() + static_cast<std::ptrdiff_t>(index), rowType_);
    cursor_ = index;
    return *it;
}

void Table::deleteRow(std::size_t index)
{
    if (index >= rows_.size())
        throw RfcFailure::illegalState(ReturnCode::TableMoveEof, L"row index out of range");
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
    // The cursor keeps its index, not its row: with rows A, B, C and the cursor on B, deleting A
    // or B leaves it on C. Only when the index falls past the end does it step back to the last
    // row.
    if (rows_.empty())
        cursor_ = npos;
    else if (cursor_ >= rows_.size())
        cursor_ = rows_.size() - 1;
}

void Table::clear()
{
    rows_.clear();
    cursor_ = npos;
}

void Table::moveTo(std::size_t index)
{
    if (index >= rows_.size())
        throw RfcFailure::illegalState(ReturnCode::TableMoveEof, L"row index beyond the last row");
    cursor_ = index;
}

Record& Table::current()
{
    // The cursor is npos once the table has been emptied, by clear() or by deleting its last row.
    if (cursor_ == npos || cursor_ >= rows_.size())
        throw RfcFailure::illegalState(ReturnCode::IllegalState, L"the table has no current row");
    return rows_[cursor_];
}

FunctionData::FunctionData(FunctionRef description)
    : description_(std::move(description)), scalars_(description_->scalarType()),
      supplied_(description_->parameters().size(), false)
{
    const auto& params = description_->parameters();
    // Both lists are as long as the parameter list, so one parameter index serves them and
    // supplied_ alike. A slot stays null when the parameter is of another kind, which is how
    // structure() and table() recognise a wrong request.
    structures_.resize(params.size());
    tables_.resize(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (params[i].isScalar()) {
            // Defaults go into the scalar record without setting the supplied flag, so supplied()
            // still tells a passed value from a default.
            if (!params[i].defaultValue.empty())
                try {
                    scalars_.setText(params[i].name, params[i].defaultValue);
                } catch (const RfcFailure&) {
                    // a default the field cannot hold stays initial
                }
        } else if (params[i].direction == Direction::Tables) {
            tables_[i] = std::make_unique<Table>(params[i].typeDesc);
        } else {
            structures_[i] = std::make_unique<Record>(params[i].typeDesc);
        }
    }
}

std::size_t FunctionData::parameter(std::wstring_view name) const
{
    const auto index = description_->parameterIndex(name);
    if (!index)
        throw RfcFailure::invalidParameter(L"parameter '" + std::wstring(name) + L"' not found in " +
                                           description_->name());
    return *index;
}

Record& FunctionData::structure(std::wstring_view name)
{
    const std::size_t i = parameter(name);
    if (!structures_[i])
        throw RfcFailure::invalidParameter(L"parameter '" + std::wstring(name) + L"' is not a structure");
    return *structures_[i];
}

Table& FunctionData::table(std::wstring_view name)
{
    const std::size_t i = parameter(name);
    if (!tables_[i])
        throw RfcFailure::invalidParameter(L"parameter '" + std::wstring(name) + L"' is not a table");
    return *tables_[i];
}

bool FunctionData::supplied(std::wstring_view name) const
{
    // An unknown name simply counts as not supplied, whereas markSupplied() throws for it.
    const auto index = description_->parameterIndex(name);
    return index && supplied_[*index];
}

void FunctionData::markSupplied(std::wstring_view name) { supplied_[parameter(name)] = true; }

// These four reach scalar parameters only, and go by the field names of the scalar record. Imports
// and exports share that record, so an export set under a name is what a later import of the same
// name reads.
std::wstring FunctionData::importText(std::wstring_view name) const { return scalars_.getText(name); }
std::int64_t FunctionData::importInt(std::wstring_view name) const { return scalars_.getInt(name); }
void FunctionData::setExport(std::wstring_view name, std::wstring_view text) { scalars_.setText(name, text); }
void FunctionData::setExportInt(std::wstring_view name, std::int64_t value) { scalars_.setInt(name, value); }

} // namespace zl::platform::sapsim
