/*
 * Turns date texts into month numbers and back, so that stepping back over a year end is one plain
 * subtraction.
 */
#include "Phdata.h"
#include "PhdataMonths.h"

#include "util/AgentExceptions.h"

#include <cstdio>
#include <ctime>

namespace zl::abap::rfcdata {

std::optional<std::int64_t> monthIndex(const _bstr_t& date)
{
    const std::wstring_view text = date.view();
    if (text.size() < 6)
        return std::nullopt;
    std::int64_t digits = 0;
    for (const wchar_t c : text.substr(0, 6)) {
        if (c < L'0' || c > L'9')
            return std::nullopt;
        digits = digits * 10 + (c - L'0');
    }
    // 202403 gives 2024 * 12 + 2 = 24290; January counts as 0.
    return digits / 100 * 12 + (digits % 100 - 1);
}

_bstr_t monthDate(std::int64_t index)
{
    wchar_t text[48];
    std::swprintf(text, std::size(text), L"%04lld%02lld01", static_cast<long long>(index / 12),
                  static_cast<long long>(index % 12 + 1));
    return _bstr_t(text);
}

_bstr_t getStartDate(const _bstr_t& today, int months)
{
    const std::optional<std::int64_t> current = monthIndex(today);
    if (!current)
        throw srvutil::SrvException(L"Invalid Date: " + std::wstring(today.view()));
    // For 20240215 and 3 months, 24289 - 3 = 24286, which is year 2023 with remainder 10, so
    // 20231101.
    return monthDate(*current - months);
}

_bstr_t currentLocalTimestamp(std::chrono::system_clock::time_point now)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    wchar_t text[48];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. With a four-digit year the
    // underscore lands at index 8, where the text is cut.
    std::swprintf(text, std::size(text), L"%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    text[8] = L'\0'; // the day date only
    return _bstr_t(text);
}

} // namespace zl::abap::rfcdata
