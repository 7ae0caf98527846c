#pragma once
// Reading one exported performance-history list (transactions, reports,
// function modules, web paths with their step counts) into usage records.
#include <config/ConfigModel.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zl::abap::cli {

struct PhdRecord {
    std::string name;
    std::int64_t count = 0;
    std::string type; // set by the import, empty here

    bool operator==(const PhdRecord&) const = default;
};

struct PhdFileLayout {
    bool found = false;
    std::wstring separator;
    std::int32_t mnemonicIndex = -1;
    std::int32_t stepsIndex = -1;
    std::int32_t descriptionIndex = -1;
    std::int32_t fieldCount = 0;
    std::int32_t recordCount = 0;
};

using PhdSettings = config::RfcDataSection::Phd;

// Equal once both sides are trimmed and a-z upper-cased (other letters as they are).
bool matchesFieldToken(std::wstring_view cell, const std::vector<std::string>& tokens);

// Trimmed and a-z upper-cased; empty unless 1-250 characters long, starting
// with a letter, digit or one of _/<>&()*+,-.:;=? and without a blank.
std::wstring normalizePhdName(std::wstring_view cell);
// The digits of the cell as a number (every other character removed); 0
// without digits, the largest count beyond the 64-bit range.
std::int64_t parsePhdSteps(std::wstring_view cell);

// The functions without settings read [rfcdata.phd] of the process configuration.
PhdFileLayout detectPhdLayout(const std::filesystem::path& path);
PhdFileLayout detectPhdLayout(const std::filesystem::path& path, const PhdSettings& settings);
PhdFileLayout inspectPhdFile(const std::filesystem::path& path);
PhdFileLayout inspectPhdFile(const std::filesystem::path& path, const PhdSettings& settings);
std::vector<PhdRecord> cleanPhdFile(const std::filesystem::path& path, const PhdFileLayout& layout);
// Records of equal names summed (held at the largest count); the first non-empty type kept.
std::vector<PhdRecord> aggregatePhdRecords(const std::vector<PhdRecord>& records);
// The whole reading of one file, sorted by name; empty when no heading was found.
std::vector<PhdRecord> importPhdFile(const std::filesystem::path& path);
std::vector<PhdRecord> importPhdFile(const std::filesystem::path& path, const PhdSettings& settings);

} // namespace zl::abap::cli
