/*
 * Checks a spdlog file sink that leaves the disk alone until a record produces text to write.
 * MainLog joins a truncating sink to a logger and collects the errors the logger reports; the
 * tests then compare the disk and the sink's state with what was logged. Text is read back after a
 * flush or after the logger has gone out of scope, because the stream may still hold it in a
 * buffer before that.
 */
#include "LazyFileSink.h"
#include "util/testing/TempDirFixture.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>

using namespace zl::abap::util;
using zl::abap::util::test::TempDirFixture;
struct LazyFileSinkFiles : TempDirFixture {};
namespace fs = std::filesystem;

namespace {
// A file that cannot be opened reads as an empty string, so absence has to be tested with
// fs::exists.
std::string contents(const fs::path& p)
{
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The error handler captures `this`, so an instance must stay where it was built. The sink is
// declared before the logger because the logger's initializer uses it.
struct MainLog {
    explicit MainLog(const fs::path& file) : sink(std::make_shared<LazyFileSinkMt>(file, true)), logger("main_logger", sink)
    {
        logger.set_pattern("%l %v");
        logger.set_error_handler([this](const std::string& message) { errors.push_back(message); });
    }
    std::shared_ptr<LazyFileSinkMt> sink;
    spdlog::logger logger;
    std::vector<std::string> errors;
};
} // namespace

TEST_F(LazyFileSinkFiles, MainLogFileAppearsWithItsFirstRecord)
{
    const fs::path file = root / "Logs/watcher/main_logger.log";
    MainLog log(file);
    log.logger.flush();
    // A spdlog logger starts at level info, so this record is dropped before it reaches the sink.
    log.logger.debug("filtered by the level");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(root / "Logs"));

    log.logger.info("first {}", 1);
    log.logger.flush();
    EXPECT_TRUE(log.sink->isOpened());
    EXPECT_EQ(contents(file), "info first 1\n");
}

TEST_F(LazyFileSinkFiles, EmptyRecordsOpenNothing)
{
    const fs::path file = root / "main.log";
    MainLog log(file);
    // The empty third argument replaces the line end. With the usual line end an empty message
    // would still format to one character or more.
    log.logger.set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));
    log.logger.info("");
    log.logger.flush();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(log.sink->isOpened());
}

TEST_F(LazyFileSinkFiles, FailedOpenIsRetriedWithTheNextRecord)
{
    // A regular file where the log folder should be makes the open fail, even for root.
    touch(root / "Logs");
    const fs::path file = root / "Logs/main.log";
    MainLog log(file);
    log.logger.info("lost");
    // spdlog catches what the sink throws and passes the text to the error handler, so the caller
    // of info() sees no exception.
    EXPECT_EQ(log.errors.size(), 1u);
    EXPECT_FALSE(log.sink->isOpened());

    fs::remove(root / "Logs");
    log.logger.info("kept");
    log.logger.flush();
    // The count is still one: the second record opened the file without an error. The first record
    // is not replayed.
    EXPECT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(contents(file), "info kept\n");
}

TEST_F(LazyFileSinkFiles, TruncateFlagIsPassedToTheOpen)
{
    const fs::path file = root / "main.log";
    touch(file, "old\n");
    {
        MainLog log(file);
        log.logger.info("new");
    }
    EXPECT_EQ(contents(file), "info new\n");
    {
        spdlog::logger appending("append", std::make_shared<LazyFileSinkMt>(file, false));
        appending.set_pattern("%v");
        appending.info("more");
    }
    EXPECT_EQ(contents(file), "info new\nmore\n");
}
