#pragma once
// Test support: the selection criteria the simulated table-data modules received
// for one table, read back from the system's call log.
#include "sapsim/SystemImage.h"

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zl::abap::testing {

// One list per call reading `table`, each criterion as "FIELD OPTION LOW" in
// the order sent (include criteria only).
inline std::vector<std::vector<std::string>> tableReadCriteria(const platform::sapsim::SystemImage& image,
                                                               const std::string& table)
{
    static const std::regex criterion(R"(KEY_SELECTION_TAB\[\d+\]: SELNAME=(\S+) KIND=S SIGN=I OPTION=(\S+) LOW=(.*))");
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : image.callLog()) {
        if (!call.module.starts_with("/CORVA/RFC_GET_TABLE_DATA") ||
            call.params.find("TABLE_NAME=" + table + "\n") == std::string::npos)
            continue;
        std::vector<std::string> criteria;
        std::istringstream lines(call.params);
        for (std::string line; std::getline(lines, line);)
            if (std::smatch m; std::regex_match(line, m, criterion))
                criteria.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
        calls.push_back(criteria);
    }
    return calls;
}

} // namespace zl::abap::testing
