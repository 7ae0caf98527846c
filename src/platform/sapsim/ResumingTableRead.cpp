#include "sapsim/ResumingTableRead.h"

#include "sapsim/Dictionary.h"

namespace zl::platform::sapsim {

namespace {

const wchar_t* const kExhausted = L"DONE_DONE_UniqueValue";

std::wstring trimmed(std::wstring text)
{
    text.erase(text.find_last_not_of(L' ') + 1);
    return text;
}

std::wstring quoted(const std::wstring& value)
{
    std::wstring out = L"'";
    for (const wchar_t c : value)
        out += c == L'\'' ? std::wstring(L"''") : std::wstring(1, c);
    return out + L"'";
}

} // namespace

ResumingTableRead::ResumingTableRead(Session& session, std::wstring table, std::int64_t batch,
                                     std::vector<std::wstring> columns, std::wstring module)
    : session_(session), table_(std::move(table)), batch_(batch), columns_(std::move(columns)),
      description_(session.functionDescription(module))
{
}

std::vector<std::wstring> ResumingTableRead::resumeLines()
{
    std::vector<std::wstring> lines{L"( "};
    for (std::size_t i = 0; i < last_.size(); ++i) {
        const bool fixed = previous_[i] == last_[i] || i < keyLevel_;
        const wchar_t* op = fixed ? L"EQ" : previous_[i] == kExhausted ? L"GT" : L"GE";
        lines.push_back((i ? L" AND " : L"") + (L"( " + keys_[i].name + L" " + op + L" " + quoted(last_[i]) + L" )"));
        if (!fixed)
            break;
        if (i >= keyLevel_)
            ++keyLevel_;
    }
    lines.push_back(L" )");
    return lines;
}

std::vector<std::wstring> ResumingTableRead::keyValues(const std::string& row) const
{
    std::vector<std::wstring> values;
    const auto encoding = session_.attributes().encoding();
    for (const auto& k : keys_) {
        const ConstBytes bytes(reinterpret_cast<const std::uint8_t*>(row.data()) + k.offset, k.slot.length);
        values.push_back(trimmed(fieldToText(k.slot, bytes, encoding)));
    }
    return values;
}

bool ResumingTableRead::next()
{
    if (done_)
        return false;
    const bool first = calls_ == 0;
    call_ = std::make_unique<FunctionData>(description_);
    Record& scalars = call_->scalars();
    scalars.setText(L"TABLE_NAME", table_);
    scalars.setText(L"CALL_FLAG", first ? L"F" : L" ");
    scalars.setText(L"BATCH_SIZE", std::to_wstring(batch_));
    if (lastRow_) {
        call_->structure(L"LAST_ROW").assign(*lastRow_);
        call_->markSupplied(L"LAST_ROW");
    }
    for (const auto& column : columns_) {
        Record& row = call_->table(L"KEY_SELECTION_TAB").appendRow();
        row.setText(L"SELNAME", L"FLDS");
        row.setText(L"SIGN", L"I");
        row.setText(L"OPTION", L"EQ");
        row.setText(L"LOW", column);
    }
    if (!first)
        for (const auto& line : resumeLines())
            call_->table(L"WHERE_CLAUSE_TAB").appendRow().setText(L"LINE", line);
    ++calls_;
    session_.invoke(*call_);

    rows_.clear();
    rcode_ = static_cast<int>(scalars.getInt(L"RCODE"));
    if (rcode_ != 0) {
        done_ = true;
        return true;
    }
    Table& header = call_->table(L"SYS_HDRTAB");
    const auto rowLength = static_cast<std::size_t>(header.row(0).getInt(L"TABLEN"));
    if (first) {
        const bool clientDependent = header.row(0).getTrimmed(L"CLIDEP") == L"X";
        const Table& namtab = call_->table(L"SYS_NAMTAB");
        for (std::size_t i = 0; i < namtab.rowCount(); ++i) {
            const Record& f = namtab.row(i);
            const auto offset = static_cast<unsigned>(f.getInt(L"FOFFSET"));
            if (f.getTrimmed(L"KEYFLAG") != L"X" || (clientDependent && offset == 0))
                continue;
            const FieldSlot slot{rfcTypeOf(f.getTrimmed(L"INTTYPE").at(0)), static_cast<unsigned>(f.getInt(L"INTLEN")),
                                 static_cast<unsigned>(f.getInt(L"DECIMALS"))};
            keys_.push_back({f.getTrimmed(L"FIELDNAME"), slot, offset});
        }
    }
    Table& lines = call_->table(L"SYS1_" + scalars.getTrimmed(L"RTAB_NAME"));
    for (std::size_t i = 0; i < lines.rowCount(); ++i)
        rows_.push_back(lines.row(i).getBytes(L"LINE").substr(0, rowLength));
    skipped_ += scalars.getInt(L"SKIPPED_ROWS");
    if (!rows_.empty()) {
        lastRow_.emplace(call_->structure(L"LAST_ROW").typeRef());
        lastRow_->assign(call_->structure(L"LAST_ROW"));
        previous_ = keyValues(rows_.size() > 1 ? rows_[rows_.size() - 2] : rows_.back());
        last_ = keyValues(rows_.back());
    }
    if (static_cast<std::int64_t>(rows_.size()) == batch_)
        return true;
    if (keyLevel_ == 0 || last_.empty()) {
        done_ = true;
        return true;
    }
    --keyLevel_;
    previous_[keyLevel_] = kExhausted;
    return true;
}

} // namespace zl::platform::sapsim
