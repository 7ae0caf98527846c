/*
 * Parses the stop request from the environment, matches it to a database path and raises the
 * chosen signal when the write count is reached. The caller keeps the WriteStop from
 * armedWriteStop and passes it to countArmedWrite for each write.
 */
#include "sqlitecodec/WriteStop.h"

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdlib>

namespace zl::platform::sqlitecodec {

namespace {

std::atomic<unsigned long> armedWrites{0};

std::optional<int> signalNamed(std::string_view name)
{
    if (name == "STOP")
        return SIGSTOP;
    if (name == "KILL")
        return SIGKILL;
    return std::nullopt;
}

// The stop the variable's text names and the path it names it for; nothing
// when the text is malformed.
std::optional<WriteStop> parseWriteStop(std::string_view text, std::string_view& path)
{
    // Only the first two colons separate fields, so the path may contain more.
    const auto first = text.find(':');
    const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const auto signal = signalNamed(text.substr(0, first));
    std::string_view count = text.substr(first + 1, second - first - 1);
    WriteStop stop;
    stop.headerWritesOnly = count.starts_with("header");
    if (stop.headerWritesOnly)
        count.remove_prefix(std::string_view("header").size());
    const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), stop.afterWrite);
    // The number must fill its field and be at least 1: "header3" gives 3, while "3x" and "0" are
    // rejected.
    if (!signal || error != std::errc() || end != count.data() + count.size() || stop.afterWrite == 0)
        return std::nullopt;
    stop.signal = *signal;
    path = text.substr(second + 1);
    return path.empty() ? std::nullopt : std::optional(stop);
}

} // namespace

std::optional<WriteStop> armedWriteStop(std::string_view path)
{
    const char* text = std::getenv(kStopAtWriteVariable);
    if (text == nullptr)
        return std::nullopt;
    std::string_view armedPath;
    const auto stop = parseWriteStop(text, armedPath);
    return stop && armedPath == path ? stop : std::nullopt;
}

void countArmedWrite(const WriteStop& stop, long long offset)
{
    if (stop.headerWritesOnly && offset != 0)
        return;
    // fetch_add returns the old count, so with afterWrite = 3 the signal comes when it returns 2,
    // and just once even if threads write concurrently.
    if (armedWrites.fetch_add(1) + 1 == stop.afterWrite)
        std::raise(stop.signal);
}

} // namespace zl::platform::sqlitecodec
