#pragma once
// A row processor: readTableWithProc hands it every row of a table read.
#include "util/ILogger.h"

#include <memory>

namespace zl::abap::table {

class IRowProc {
public:
    // A null logger ends the process.
    explicit IRowProc(std::shared_ptr<util::ILogger> logger);
    virtual ~IRowProc() = default;
    IRowProc(const IRowProc&) = delete;
    IRowProc& operator=(const IRowProc&) = delete;

    // After each open of the table.
    virtual void begin() = 0;
    // For each row; the table holds it as its current row.
    virtual void processRow() = 0;
    // Asked before a full chunk is read: false skips that chunk (endChunk still follows).
    virtual bool takeNext() = 0;
    // After every full chunk.
    virtual void endChunk() = 0;
    // A processor that wants the read to end after the current row.
    virtual bool stopRequested() { return false; }
    virtual bool stopOverridden() { return false; }

protected:
    std::shared_ptr<util::ILogger> logger_;
};

} // namespace zl::abap::table
