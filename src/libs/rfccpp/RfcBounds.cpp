#include "rfccpp/RfcBounds.h"

#include "rfccpp/R3LibExceptions.h"

namespace zl::abap::rfccpp {

void validateAllocLen(std::int64_t n)
{
    if (n < 0 || n > kMaxRfcAllocLength)
        throw R3LibException(L"RFC metadata allocation length is out of bounds");
}

void validateRowLength(std::int64_t n)
{
    if (n < 1 || n > kMaxRfcRowLength)
        throw R3LibException(L"RFC table row length is out of bounds");
}

void validateFieldExtent(std::int64_t rowLength, std::int64_t offset, std::int64_t length)
{
    if (offset < 0 || length < 0 || rowLength < 0 || offset > rowLength || length > rowLength - offset)
        throw R3LibException(L"RFC metadata field extent is out of bounds");
}

void validateBatchRowCount(std::int64_t rows, std::int64_t batch)
{
    if (batch < 0)
        throw R3LibException(L"RFC table batch size is out of bounds");
    if (batch > 0 && rows > batch)
        throw R3LibException(L"RFC table returned more rows than requested");
}

} // namespace zl::abap::rfccpp
