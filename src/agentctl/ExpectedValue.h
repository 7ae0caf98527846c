#pragma once
// Taking the value of a backend result: a failure leaves as the standard
// bad-expected-access exception, whose text the administrator reads as
// "Bad expected access" whatever the standard library's own wording.
#include <expected>
#include <utility>

namespace zl::abap::cli {

class BadExpectedAccess : public std::bad_expected_access<void> {
public:
    const char* what() const noexcept override { return "Bad expected access"; }
};

template <class T, class E> T takeValue(std::expected<T, E>&& result)
{
    if (!result)
        throw BadExpectedAccess();
    return std::move(*result);
}

} // namespace zl::abap::cli
