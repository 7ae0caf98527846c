#pragma once
// Test support: the text of the R3LibException an action throws.
#include "rfccpp/R3LibExceptions.h"

#include <functional>
#include <string>

namespace zl::abap::testing {

inline std::string r3Text(const std::function<void()>& action)
{
    try {
        action();
    } catch (const rfccpp::R3LibException& e) {
        return e.what();
    }
    return "no R3LibException";
}

} // namespace zl::abap::testing
