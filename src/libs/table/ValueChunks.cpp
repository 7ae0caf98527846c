#include "ValueChunks.h"

#include "DSTable.h"
#include "sqlite3xt/IRecSet.h"
#include "IRowProc.h"
#include "rfccpp/Select.h"
#include "util/ILogger.h"

#include <gsl/util>
#include <unordered_set>

namespace zl::abap::table {

namespace {

// What a selection adds to a read besides its texts.
constexpr int kSelectOverhead = 36;
// What one IN-list value adds besides the field name and the value.
constexpr int kValueOverhead = 16;

int baseSize(const rfccpp::SelectList* selects)
{
    int size = 0;
    if (selects)
        for (const rfccpp::Select* select : *selects)
            size += static_cast<int>(select->m_Type.length() + select->m_Low.length() + select->m_High.length()) +
                    kSelectOverhead;
    return size;
}

} // namespace

void readInValueChunks(IRowProc& proc, util::ILogger& logger, const rfccpp::SelectList* selects,
                       const _bstr_t* field, const std::vector<_bstr_t>* values, int* groups,
                       const std::function<void(const std::vector<_bstr_t>& chunk)>& readChunk)
{
    if (groups)
        *groups = 0;
    const auto read = [&](const std::vector<_bstr_t>& chunk) {
        readChunk(chunk);
        if (groups)
            ++*groups;
    };

    const int base = baseSize(selects);
    int size = base;
    std::vector<_bstr_t> chunk;
    if (field && values && field->length() != 0) {
        logger.debug(L"ReadWithProc col: {}", field->view());
        std::unordered_set<_bstr_t> seen;
        for (const _bstr_t& value : *values) {
            if (seen.insert(value).second) {
                const int length = static_cast<int>(field->length() + value.length());
                if (size + length + kValueOverhead >= kChunkSizeBound && !chunk.empty()) {
                    if (proc.takeNext())
                        read(chunk);
                    proc.endChunk();
                    chunk.clear();
                    size = base;
                }
                chunk.push_back(value);
                size += length + kValueOverhead;
            }
            logger.checkForAbort();
        }
    }
    read(chunk);
}

ChunkSelections::ChunkSelections(const rfccpp::SelectList* selects)
{
    if (selects)
        for (const rfccpp::Select* select : *selects)
            base_.push_back(*select);
}

ChunkSelections::~ChunkSelections() = default;

void ChunkSelections::applyTo(DSTable& table, const _bstr_t* field, const std::vector<_bstr_t>& chunk) const
{
    table.clearSelects();
    for (const rfccpp::Select& select : base_)
        table.addSelect(select.m_Type, select.m_Option, select.m_Low, select.m_High, select.m_IncludeExclude);
    if (field && field->length() != 0)
        for (const _bstr_t& value : chunk)
            table.addSelect(*field, L"EQ", value, L"", L"I");
}

void readTableInValueChunks(DSTable& table, IRowProc& proc, util::ILogger& logger, const rfccpp::SelectList* selects,
                            const _bstr_t* field, const std::vector<_bstr_t>* values, int* groups,
                            StopQueries stopQueries)
{
    const ChunkSelections base(selects);
    const auto stopAfterRow = [&] {
        return stopQueries == StopQueries::Honoured && proc.stopRequested() && !proc.stopOverridden();
    };
    readInValueChunks(proc, logger, selects, field, values, groups, [&](const std::vector<_bstr_t>& chunk) {
        IRecSet recordSet(&table);
        // Before the record set goes, on every way out.
        const auto cleanUp = gsl::finally([&table] {
            table.clearSelects();
            table.release();
        });
        base.applyTo(table, field, chunk);
        table.OpenForRead(&recordSet, OPEN_TBL_SELECT, stopAfterRow() ? 1 : 0);
        proc.begin();
        while (!table.isEof()) {
            proc.processRow();
            logger.checkForAbort();
            if (stopAfterRow())
                break;
            table.getNextRow();
        }
    });
}

} // namespace zl::abap::table
