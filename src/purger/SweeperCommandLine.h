#pragma once
// The sweeper's command line: "usage: purger [-h] [--config PATH]".
#include <filesystem>
#include <optional>
#include <string_view>

namespace zl::abap {

inline constexpr std::string_view kSweeperUsage = "usage: purger [-h] [--config PATH]\n"
                                                  "  -h, --help         show this help message and exit\n"
                                                  "  -c, --config PATH  path to the config file\n";

struct SweeperOptions {
    bool help = false;
    // Unchanged as given; relative to the working directory.
    std::optional<std::filesystem::path> config;
};

// Parses the arguments after the program name. An undeclared option, a missing value
// or any positional word throws boost::program_options::error.
SweeperOptions parseSweeperCommandLine(int argc, const char* const argv[]);

} // namespace zl::abap
