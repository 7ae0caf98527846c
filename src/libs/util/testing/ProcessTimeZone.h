#pragma once
// Test support: TZ set for the life of the object (the C library's local zone
// follows it at once), the previous value restored afterwards.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace zl::abap::testing {

class ProcessTimeZone {
public:
    explicit ProcessTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            saved_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ProcessTimeZone(const ProcessTimeZone&) = delete;
    ProcessTimeZone& operator=(const ProcessTimeZone&) = delete;
    ~ProcessTimeZone()
    {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    // Whether local time differs from UTC at that instant (the zone is really in effect).
    static bool localDiffersFromUtc(std::time_t at)
    {
        std::tm local{}, utc{};
        ::localtime_r(&at, &local);
        ::gmtime_r(&at, &utc);
        return local.tm_hour != utc.tm_hour || local.tm_min != utc.tm_min;
    }

private:
    std::optional<std::string> saved_;
};

} // namespace zl::abap::testing
