/*
 * The constructor saves and overwrites one variable and the destructor undoes that, so nested
 * objects for the same name must end in reverse order of creation.
 */
#pragma once
// Test support: sets an environment variable for a scope and restores it after.
#include <cstdlib>
#include <optional>
#include <string>

namespace zl::abap::testing {

class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name))
    {
        // Copied into a string before setenv runs, since that call may invalidate getenv's
        // pointer.
        if (const char* old = std::getenv(name_.c_str()))
            previous_ = old;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment()
    {
        if (previous_)
            ::setenv(name_.c_str(), previous_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> previous_;
};

} // namespace zl::abap::testing
