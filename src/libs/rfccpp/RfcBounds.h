#pragma once
// Fixed bounds for lengths that arrive from SAP. Every count taken from a
// partner is checked here before a byte is read or a buffer is sized.
#include <cstdint>

namespace zl::abap::rfccpp {

inline constexpr std::int64_t kMaxRfcRowLength = 65000;
inline constexpr std::int64_t kMaxRfcAllocLength = 65000;

// "RFC metadata allocation length is out of bounds" unless 0 <= n <= 65000.
void validateAllocLen(std::int64_t n);
// "RFC table row length is out of bounds" unless 1 <= n <= 65000.
void validateRowLength(std::int64_t n);
// "RFC metadata field extent is out of bounds" unless the field
// [offset, offset + length) lies inside a row of `rowLength` bytes.
void validateFieldExtent(std::int64_t rowLength, std::int64_t offset, std::int64_t length);

// "RFC table batch size is out of bounds" for a negative batch; "RFC table
// returned more rows than requested" for more rows than a positive batch.
void validateBatchRowCount(std::int64_t rows, std::int64_t batch);

} // namespace zl::abap::rfccpp
