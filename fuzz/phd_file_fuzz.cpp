// Reads arbitrary bytes as an exported performance-history list with the
// separators and headings of a new installation: every record has a usable
// name and a positive count, and no converted copy is left behind.
#include "agentctl/CliLogger.h"
#include "agentctl/PhdFile.h"

#include <spdlog/logger.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using zl::abap::cli::PhdSettings;

const PhdSettings& settings()
{
    static const PhdSettings phd{{",", "|", "\t"},
                                 {"Program", "Report or Transaction name", "Trans/Rep.", "Function Module"},
                                 {"# Steps", "# Calls", "Number of steps"},
                                 {"Short text", "Kurzbeschreibung"}};
    return phd;
}

const fs::path& workDir()
{
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "phd-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        ::setenv("TMPDIR", pattern.c_str(), 1);
        zl::abap::cli::cliSpdLogger()->set_level(spdlog::level::off);
        return fs::path(pattern);
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path input = workDir().parent_path() / (workDir().filename().string() + ".csv");
    std::ofstream(input, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                     static_cast<std::streamsize>(size));
    try {
        for (const auto& record : zl::abap::cli::importPhdFile(input, settings()))
            if (record.name.empty() || record.count <= 0 || record.name.find(' ') != std::string::npos)
                std::abort();
    } catch (const std::runtime_error&) {
        // an incomplete last character or a line longer than the limit is
        // reported, not read (the seeds hold a long line, which lifts the
        // fuzzer's input size above the limit)
    }
    if (!fs::is_empty(workDir()))
        std::abort();
    return 0;
}
