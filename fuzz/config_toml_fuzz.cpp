// config.toml through the project's reader: parse under the lock, then convert
// to the model as every program does at start.
#include "ScratchFolder.h"
#include "config/ConfigFromToml.h"
#include "config/ConfigReader.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>

namespace {

const std::filesystem::path& configFile()
{
    static const std::filesystem::path file = zl::fuzz::scratchFolder("config_toml_fuzz") / "config.toml";
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zl::fuzz::writeInput(configFile(), data, size);
    try {
        const toml::value document = zl::abap::config::parseConfig(configFile());
        (void)zl::abap::config::getConfigVersion(document);
        (void)toml::get<zl::abap::config::G_Config>(document);
    } catch (const std::exception&) {
        // Refusing a document is the expected outcome for most inputs.
    }
    return 0;
}
