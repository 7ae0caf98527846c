#include "G_Config.h"

#include "ConfigExceptions.h"
#include "ConfigFromToml.h"
#include "ConfigReader.h"
#include "testing/PublishedConfig.h"

#include <atomic>
#include <mutex>

namespace zl::abap::config {

namespace {

// Function-local statics: usable from other files' static initialisers as well.
G_Config& publishedConfig()
{
    static G_Config config;
    return config;
}

std::atomic<bool>& publishedFlag()
{
    static std::atomic<bool> published{false};
    return published;
}

std::mutex& initMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

// A mutex rather than std::call_once: a conversion that throws must leave the
// next call free to try again.
void initG_Config(const toml::value& document)
{
    const std::lock_guard lock(initMutex());
    if (publishedFlag().load())
        return;
    publishedConfig() = toml::get<G_Config>(document);
    publishedFlag().store(true);
}

const G_Config& getG_Config()
{
    if (!publishedFlag().load())
        throw G_ConfigException();
    return publishedConfig();
}

} // namespace zl::abap::config

namespace zl::abap::testing {

void withdrawG_Config()
{
    const std::lock_guard lock(config::initMutex());
    config::publishedFlag().store(false);
    config::publishedConfig() = config::G_Config{};
}

void republishG_Config(const toml::value& document)
{
    withdrawG_Config();
    config::initG_Config(document);
}

} // namespace zl::abap::testing
