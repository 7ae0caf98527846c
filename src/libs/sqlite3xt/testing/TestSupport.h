#pragma once
// Shared fixtures of the wrapper's tests: a captured logger and a temp directory.
#include "sqlite3xt/SqliteCpp.h"
#include "util/ILogger.h"

#include <atomic>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <memory>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace zl::abap::sqlite3xt::test {

// An ILogger whose messages ("level|text" lines) can be read back.
struct CapturedLogger {
    CapturedLogger()
    {
        static std::atomic<int> counter{0};
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
        sink->set_pattern("%l|%v");
        auto spd = std::make_shared<spdlog::logger>(fmt::format("sqlite3xt-test-{}", counter++), sink);
        spd->set_level(spdlog::level::trace);
        logger = util::LoggerManager::instance().create(spd);
    }
    std::string text() const { return out.str(); }
    bool contains(std::string_view line) const { return out.str().find(line) != std::string::npos; }

    std::ostringstream out;
    std::shared_ptr<util::ILogger> logger;
};

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sqlite3xt-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

private:
    std::filesystem::path path_;
};

// Open descriptors of this process that refer to `file`.
inline int openDescriptorsOf(const std::filesystem::path& file)
{
    int count = 0;
    std::error_code ec;
    const auto wanted = std::filesystem::weakly_canonical(file, ec);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError) == wanted)
            ++count;
    }
    return count;
}

// A fixture with a logger and a temporary directory.
class SqliteTest : public ::testing::Test {
protected:
    std::unique_ptr<Db> openDb(const std::filesystem::path& path, Mode mode = Mode::ReadWriteCreate)
    {
        return std::make_unique<Db>(path, log.logger, crypto::UnprotectedBlob{}, mode);
    }
    std::unique_ptr<Db> openMemoryDb(Mode mode = Mode::ReadWriteCreateMemory) { return openDb(":memory:", mode); }

    CapturedLogger log;
    TempDir dir;
};

} // namespace zl::abap::sqlite3xt::test
