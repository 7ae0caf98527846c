#pragma once
// Reads a table through the table-data modules in batches the way the
// agent's batched reader does: after a full batch the next one fixes the
// leading key fields on which the batch's last two rows agree and continues
// with GE from the last row's value of the first field where they differ,
// handing LAST_ROW back; after a short batch it steps one key field back and
// continues with GT. For tests and benchmarks of the modules.
#include "sapsim/Session.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zl::platform::sapsim {

class ResumingTableRead {
public:
    // `columns`: the column subset (FLDS rows); empty for whole rows.
    ResumingTableRead(Session& session, std::wstring table, std::int64_t batch, std::vector<std::wstring> columns = {},
                      std::wstring module = L"/CORVA/RFC_GET_TABLE_DATA2");

    // Runs the next call; false when the read had ended. A non-zero RCODE
    // ends the read after its call; failures of the call are thrown.
    bool next();

    // The last call and the rows it delivered (bytes at the delivered row length).
    FunctionData& lastCall() { return *call_; }
    int rcode() const { return rcode_; }
    const std::vector<std::string>& rows() const { return rows_; }
    std::int64_t skippedRows() const { return skipped_; }
    std::int64_t calls() const { return calls_; }

private:
    std::vector<std::wstring> resumeLines();
    std::vector<std::wstring> keyValues(const std::string& row) const;

    Session& session_;
    std::wstring table_;
    std::int64_t batch_;
    std::vector<std::wstring> columns_;
    FunctionRef description_;
    std::unique_ptr<FunctionData> call_;
    std::optional<Record> lastRow_;
    struct KeyField {
        std::wstring name;
        FieldSlot slot;
        unsigned offset;
    };
    std::vector<KeyField> keys_;
    std::vector<std::wstring> previous_, last_;
    std::size_t keyLevel_ = 0;
    bool done_ = false;
    int rcode_ = 0;
    std::vector<std::string> rows_;
    std::int64_t skipped_ = 0, calls_ = 0;
};

} // namespace zl::platform::sapsim
