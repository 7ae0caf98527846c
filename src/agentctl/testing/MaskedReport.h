#pragma once
// Test support: the indented lines of a destination test report with the
// clock readings masked, so that two runs compare equal.
#include <regex>
#include <sstream>
#include <string>

namespace zl::abap::testing {

inline std::string maskedReport(const std::string& out)
{
    std::string report;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("  "))
            report += line + "\n";
    report = std::regex_replace(report, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d+)?)"), "<time>");
    return std::regex_replace(report, std::regex(R"(-?\d{2}:\d{2}:\d{2}\.\d+)"), "<duration>");
}

} // namespace zl::abap::testing
