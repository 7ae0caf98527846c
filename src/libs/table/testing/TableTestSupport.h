/*
 * Each call builds a new logger over a sink that drops its messages, named by an atomic counter so
 * that names stay distinct even when threads ask at once.
 */
#pragma once
// A logger for table tests whose messages go nowhere.
#include "util/ILogger.h"

#include <atomic>
#include <memory>
#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>
#include <string>

namespace zl::abap::table::test {

inline std::shared_ptr<util::ILogger> silentLogger()
{
    static std::atomic<int> counter{0};
    auto spd = std::make_shared<spdlog::logger>("table-test-" + std::to_string(counter++),
                                                std::make_shared<spdlog::sinks::null_sink_mt>());
    return util::LoggerManager::instance().create(spd);
}

} // namespace zl::abap::table::test
