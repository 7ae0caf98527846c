// Reads arbitrary bytes as watcher's command line (words split at NUL bytes) and
// picks the transport selection from it. A start time that was read must read
// back the same from its own ISO 8601 text.
#include "util/AgentExceptions.h"
#include "util/UtcTime.h"
#include "watcher/TransportSelection.h"
#include "watcher/WatcherCommandLine.h"

#include <boost/program_options.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> words{"watcher"};
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    words.push_back(word);
    std::vector<const char*> argv;
    for (const auto& w : words)
        argv.push_back(w.c_str());

    static const auto options = zl::abap::makeWatcherOptions();
    boost::program_options::variables_map values;
    try {
        zl::abap::storeWatcherCommandLine(static_cast<int>(argv.size()), argv.data(), *options, values);
        const auto selection = zl::abap::parseTransportSelection(values);
        if (const auto* start = std::get_if<zl::abap::mods::detail::ImportStartTime>(&selection)) {
            const auto again = zl::abap::parseTimeWithFormat(zl::abap::util::utcIsoSeconds(start->time), "%FT%TZ");
            using namespace std::chrono;
            const bool fourDigitYear = start->time >= sys_days(year(1970) / 1 / 1) &&
                                       start->time < sys_days(year(10000) / 1 / 1);
            if (fourDigitYear && again != start->time)
                std::abort();
        }
    } catch (const boost::program_options::error&) {
    } catch (const zl::abap::util::AgentException&) {
    }
    return 0;
}
