#pragma once
// Data of a function call as the runtime holds it: records (structures and
// table rows) in the two-byte-per-character layout, tables with a cursor, and
// the parameters of one function call. Handlers of the simulated function
// modules and the SDK layer both work on these.
#include "sapsim/FieldCodec.h"
#include "sapsim/TypeDescription.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zl::platform::sapsim {

class Record {
public:
    explicit Record(TypeRef type);

    const TypeDescription& type() const { return *type_; }
    const TypeRef& typeRef() const { return type_; }

    // Field lookups throw RfcFailure (invalid parameter) for an unknown name or index.
    std::size_t fieldIndex(std::wstring_view name) const;
    const FieldDescription& field(std::size_t index) const;

    // Characters of character-like fields come untrimmed at the full field length.
    std::wstring getText(std::size_t index) const;
    void setText(std::size_t index, std::wstring_view text);
    std::int64_t getInt(std::size_t index) const;
    void setInt(std::size_t index, std::int64_t value);
    // BYTE fields at their length, XSTRING fields as stored.
    std::string getBytes(std::size_t index) const;
    void setBytes(std::size_t index, std::string_view bytes);

    std::wstring getText(std::wstring_view name) const { return getText(fieldIndex(name)); }
    void setText(std::wstring_view name, std::wstring_view text) { setText(fieldIndex(name), text); }
    // Text with trailing blanks removed.
    std::wstring getTrimmed(std::wstring_view name) const;
    std::int64_t getInt(std::wstring_view name) const { return getInt(fieldIndex(name)); }
    void setInt(std::wstring_view name, std::int64_t value) { setInt(fieldIndex(name), value); }
    std::string getBytes(std::wstring_view name) const { return getBytes(fieldIndex(name)); }
    void setBytes(std::wstring_view name, std::string_view bytes) { setBytes(fieldIndex(name), bytes); }

    // Copies all values of a record of the same layout.
    void assign(const Record& other);

private:
    FieldSlot slot(std::size_t index) const;
    Bytes bytes(std::size_t index);
    ConstBytes bytes(std::size_t index) const;

    TypeRef type_;
    std::vector<std::uint8_t> data_;
    std::map<std::size_t, std::wstring> strings_;
    std::map<std::size_t, std::string> xstrings_;
};

class Table {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    explicit Table(TypeRef rowType) : rowType_(std::move(rowType)) {}

    const TypeRef& rowType() const { return rowType_; }
    std::size_t rowCount() const { return rows_.size(); }
    Record& row(std::size_t index);
    const Record& row(std::size_t index) const;
    // The new row becomes the current row.
    Record& appendRow();
    Record& insertRow(std::size_t index);
    void deleteRow(std::size_t index);
    void clear();

    std::size_t cursor() const { return cursor_; }
    // Throws RfcFailure (table move end) for an index beyond the last row.
    void moveTo(std::size_t index);
    // Throws RfcFailure (illegal state) when there is no current row.
    Record& current();

private:
    TypeRef rowType_;
    std::deque<Record> rows_;
    std::size_t cursor_ = npos;
};

// The parameters of one function call.
class FunctionData {
public:
    explicit FunctionData(FunctionRef description);

    const FunctionDescription& description() const { return *description_; }
    const FunctionRef& descriptionRef() const { return description_; }

    // Scalar parameters (imports, exports, changing) as one record.
    Record& scalars() { return scalars_; }
    const Record& scalars() const { return scalars_; }
    // Throw RfcFailure (invalid parameter) for a name that is not such a parameter.
    Record& structure(std::wstring_view name);
    Table& table(std::wstring_view name);

    // Whether the caller set the parameter (scalars and structures).
    bool supplied(std::wstring_view name) const;
    void markSupplied(std::wstring_view name);

    // Shorthands for handlers.
    std::wstring importText(std::wstring_view name) const;
    std::int64_t importInt(std::wstring_view name) const;
    void setExport(std::wstring_view name, std::wstring_view text);
    void setExportInt(std::wstring_view name, std::int64_t value);

private:
    std::size_t parameter(std::wstring_view name) const;

    FunctionRef description_;
    Record scalars_;
    std::vector<std::unique_ptr<Record>> structures_;
    std::vector<std::unique_ptr<Table>> tables_;
    std::vector<bool> supplied_;
};

} // namespace zl::platform::sapsim
