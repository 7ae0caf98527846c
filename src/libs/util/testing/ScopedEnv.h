/*
 * The first change of a name inside the scope saves its earlier state, so later changes of the
 * same name still end at the value from before the scope.
 */
#pragma once
// Test support: sets (or, with no value, removes) environment variables for a
// scope and puts back what was there before.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace zl::abap::testing {

class ScopedEnv {
public:
    ScopedEnv() = default;
    explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values)
    {
        for (const auto& [name, value] : values)
            set(name, value);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv()
    {
        for (const auto& [name, value] : saved_)
            apply(name, value);
    }

    void set(const std::string& name, const std::optional<std::string>& value)
    {
        // With A=1 outside, set(A, 2) and then set(A, 3) save only the 1, which the destructor
        // puts back.
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        apply(name, value);
    }

private:
    static void apply(const std::string& name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    // nullopt stands for a variable that was not set; restoring it unsets the name instead of
    // leaving an empty value.
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace zl::abap::testing
