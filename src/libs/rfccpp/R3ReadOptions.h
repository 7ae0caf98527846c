#pragma once
// Options of one SAP table read, owned by the table that reads and shared by
// pointer with its reader and the reader's table-data call.
namespace zl::abap::rfccpp {

struct R3ReadOptions {
    static constexpr int kDefaultPacketSizeKiB = 80000;
    static constexpr int kDefaultMaxRows = 200000000;

    // DEBUG_MODE "X" for the table-data and row-count calls.
    bool debugMode = false;
    // Target size of one batch; used only while batchRows is 0.
    int packetSizeKiB = kDefaultPacketSizeKiB;
    // The most rows one read delivers.
    int maxRows = kDefaultMaxRows;
    // Rows per table-data call; 0 lets the reader derive it from the row length.
    int batchRows = 0;
};

inline constexpr long long kMaxBatchRows = 2000000000;

// Rows per batch for a packet size and a row-length class: the quotient
// rounded down to whole thousands, else whole hundreds, else itself, at least 1.
constexpr int deriveBatchRows(int packetSizeKiB, int rowLengthClass)
{
    if (packetSizeKiB <= 0 || rowLengthClass <= 0)
        return 1;
    long long q = static_cast<long long>(packetSizeKiB) * 1024 / rowLengthClass;
    if (q > kMaxBatchRows)
        q = kMaxBatchRows;
    if (q >= 1000)
        return static_cast<int>(q / 1000 * 1000);
    if (q >= 100)
        return static_cast<int>(q / 100 * 100);
    return q > 0 ? static_cast<int>(q) : 1;
}

} // namespace zl::abap::rfccpp
