#pragma once
// Test support: selection criteria written as rows of texts.
#include "rfccpp/Select.h"

#include <memory>
#include <vector>

namespace zl::abap::testing {

struct Criterion {
    const wchar_t* field;
    const wchar_t* option;
    const wchar_t* low;
    const wchar_t* high;
    const wchar_t* sign;
};

inline rfccpp::SelectList listOf(const std::vector<Criterion>& criteria, const wchar_t* kind = L"")
{
    rfccpp::SelectList list;
    for (const auto& c : criteria)
        list.add(std::make_unique<rfccpp::Select>(c.field, c.option, c.low, c.high, c.sign, kind));
    return list;
}

} // namespace zl::abap::testing
