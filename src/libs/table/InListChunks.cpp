#include "InListChunks.h"

#include "rfccpp/Select.h"

#include <unordered_set>

namespace zl::abap::table {

namespace {

constexpr std::size_t kPerSelection = 36;
constexpr std::size_t kPerValue = 16;

} // namespace

std::size_t countedSelectionSize(const rfccpp::SelectList* selects)
{
    std::size_t size = 0;
    if (selects)
        for (const rfccpp::Select* select : *selects)
            size += select->m_Type.length() + select->m_Low.length() + select->m_High.length() + kPerSelection;
    return size;
}

std::vector<std::vector<_bstr_t>> splitInListChunks(std::size_t baseSize, const _bstr_t& field,
                                                    const std::vector<_bstr_t>& values,
                                                    const std::function<void()>& afterEachValue)
{
    std::vector<std::vector<_bstr_t>> chunks;
    std::vector<_bstr_t> chunk;
    std::unordered_set<_bstr_t> seen;
    std::size_t size = baseSize;
    for (const _bstr_t& value : values) {
        if (seen.insert(value).second) {
            const std::size_t counted = field.length() + value.length() + kPerValue;
            if (size + counted >= kInListChunkBound && !chunk.empty()) {
                chunks.push_back(std::move(chunk));
                chunk.clear();
                size = baseSize;
            }
            chunk.push_back(value);
            size += counted;
        }
        if (afterEachValue)
            afterEachValue();
    }
    if (!chunk.empty())
        chunks.push_back(std::move(chunk));
    return chunks;
}

} // namespace zl::abap::table
