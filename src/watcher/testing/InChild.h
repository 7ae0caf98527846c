#pragma once
// Test support: runs a check in a forked child process, for code that changes
// process-wide state once (the published configuration, the logging library's
// registry). The body reports a failed check by throwing.
#include "util/testing/ForkedChild.h"

#include <functional>
#include <stdexcept>
#include <string>

namespace zl::abap::testing {

inline void check(bool condition, const std::string& what)
{
    if (!condition)
        throw std::runtime_error("check failed: " + what);
}

// 0 when the body returned; 99 when it threw (its text is on standard error).
inline int runInChild(const std::function<void()>& body)
{
    ForkedChild child([&body](const ForkedChild::Side&) {
        body();
        return 0;
    });
    return child.wait();
}

} // namespace zl::abap::testing
