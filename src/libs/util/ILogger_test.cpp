/*
 * Checks the logger through what arrives at a string stream: location, formatting, level filter
 * and format errors, then the registry, the abort check and the level override. Registry, memory
 * notification and override are shared by the whole process, so the tests use distinct logger
 * names and state set in one test can reach the next.
 */
#include "AgentExceptions.h"
#include "ILogger.h"
#include "win/MemoryResource.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>
#include <vector>

using namespace zl::abap::util;

namespace {
// Registers a logger that writes into out. The sink holds only a reference to that stream, so
// nothing may be logged through it once this object is gone.
struct CapturedLogger {
    explicit CapturedLogger(const std::string& name)
    {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
        // The pattern gives level, file name without folders, line and text, as in
        // "info|ILogger_test.cpp:12|text".
        sink->set_pattern("%l|%s:%#|%v");
        spd = std::make_shared<spdlog::logger>(name, sink);
        spd->set_level(spdlog::level::trace);
        logger = LoggerManager::instance().create(spd);
    }
    std::ostringstream out;
    std::shared_ptr<spdlog::logger> spd;
    std::shared_ptr<ILogger> logger;
};
} // namespace

TEST(ILogger, RecordsCallerLocationAndFormats)
{
    CapturedLogger c("ilogger-location");
    // Must stay directly above the info call, since it computes that call's line number.
    const int line = __LINE__ + 1;
    c.logger->info("rows={} table={}", 42, "TADIR");
    EXPECT_EQ(c.out.str(), fmt::format("info|ILogger_test.cpp:{}|rows=42 table=TADIR\n", line));
}

TEST(ILogger, WideFormatsAreWrittenAsUtf8)
{
    CapturedLogger c("ilogger-wide");
    c.logger->warn(L"Tabelle {} für {}", _bstr_t(L"TADIR"), L"Grüße");
    EXPECT_NE(c.out.str().find("warning|"), std::string::npos);
    // The literal is split before "e" because e is a hex digit and would otherwise become part of
    // the escape \x9F.
    EXPECT_NE(c.out.str().find("Tabelle TADIR f\xC3\xBCr Gr\xC3\xBC\xC3\x9F" "e"), std::string::npos);
}

TEST(ILogger, LevelFilterSkipsFormatting)
{
    CapturedLogger c("ilogger-level");
    // ILogger asks this same spdlog logger in shouldLog, so the new level takes effect at once.
    c.spd->set_level(spdlog::level::err);
    c.logger->info("hidden {}", 1);
    c.logger->error("shown {}", 2);
    EXPECT_EQ(c.out.str().find("hidden"), std::string::npos);
    EXPECT_NE(c.out.str().find("shown 2"), std::string::npos);
}

TEST(LoggerManager, DuplicateNameThrowsAndKeepsTheFirst)
{
    CapturedLogger first("ilogger-duplicate");
    // This logger has no sink; it is there only to offer a name that is already taken.
    auto second = std::make_shared<spdlog::logger>("ilogger-duplicate");
    try {
        LoggerManager::instance().create(second);
        FAIL() << "expected ILoggerAlreadyExists";
    } catch (const ILoggerAlreadyExists& e) {
        EXPECT_STREQ(e.getMessage(), L"Logger with the name 'ilogger-duplicate' already exists");
    }
    EXPECT_EQ(LoggerManager::instance().get("ilogger-duplicate"), first.logger);
    EXPECT_EQ(LoggerManager::instance().get("never-registered"), nullptr);
}

TEST(ILogger, ARunTimeFormatThatDoesNotFitGoesToTheErrorHandler)
{
    CapturedLogger c("ilogger-runtime-format");
    std::vector<std::string> errors;
    // Replaces spdlog's own handler so that the failures can be counted.
    c.spd->set_error_handler([&](const std::string& message) { errors.push_back(message); });
    const std::string narrow = "rows={} table={}";
    const std::wstring wide = L"rows={} table={}";

    // Two placeholders meet one argument. ILogger catches the format error and hands the bare
    // format to spdlog, which fails on it again and calls the handler.
    EXPECT_NO_THROW(c.logger->info(fmt::runtime(narrow), 42));
    EXPECT_NO_THROW(c.logger->info(fmt::runtime(wide), 42));
    // Here the number of arguments fits, but "d" is not a valid format for a string.
    EXPECT_NO_THROW(c.logger->info(fmt::runtime(std::string("{:d}")), "text"));

    EXPECT_EQ(errors.size(), 3u);
    EXPECT_EQ(c.out.str(), "");
    c.logger->info(fmt::runtime(narrow), 42, "TADIR");
    // Cuts the record after its last "|", which leaves only the message text.
    EXPECT_EQ(c.out.str().substr(c.out.str().find_last_of('|') + 1), "rows=42 table=TADIR\n");
}

TEST(ILogger, CheckForAbort)
{
    CapturedLogger c("ilogger-abort");
    auto& notification = zl::platform::LowMemoryNotification::instance();
    // With 16 GiB and 8 GiB no low memory is signalled; the next source lowers the second figure
    // to 1 MiB and the check throws.
    notification.setSource([] { return zl::platform::MemoryFigures{16ull << 30, 8ull << 30}; },
                           std::chrono::milliseconds(0));
    EXPECT_NO_THROW(c.logger->checkForAbort());

    notification.setSource([] { return zl::platform::MemoryFigures{16ull << 30, 1ull << 20}; },
                           std::chrono::milliseconds(0));
    EXPECT_THROW(c.logger->checkForAbort(), ILoggerLowMemoryException);

    notification.setSource([] { return std::optional<zl::platform::MemoryFigures>{}; },
                           std::chrono::milliseconds(0));
    EXPECT_NO_THROW(c.logger->checkForAbort()) << "a failed query is not low memory";

    // Set while the memory query still yields nothing, so only the flag can cause the exception.
    c.logger->setAbort(true);
    try {
        c.logger->checkForAbort();
        FAIL();
    } catch (const ILoggerAbortException& e) {
        const std::string description = describeException(e);
        EXPECT_TRUE(description.starts_with("Exception: Execution aborted.\nThrown at ")) << description;
        EXPECT_NE(description.find("ILogger.cpp:"), std::string::npos) << description;
    }
    // The notification instance outlives this test, so its source is taken out again.
    notification.setSource(nullptr);
}

TEST(LogLevelOverride, StoresTheCommandLineLevel)
{
    // Holds only while nothing in this process has set a level yet, so it must come before the
    // setter.
    EXPECT_EQ(getCliLogLevelOverride(), std::nullopt);
    setCliLogLevelOverride(spdlog::level::debug);
    EXPECT_EQ(getCliLogLevelOverride(), spdlog::level::debug);
}
