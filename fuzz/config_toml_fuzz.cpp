// config.toml through the project's reader: parse under the lock, then convert
// to the model as every program does at start.
#include "config/ConfigFromToml.h"
#include "config/ConfigReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::filesystem::path scratchFolder;

void removeAtExit(const std::filesystem::path& folder)
{
    scratchFolder = folder;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(scratchFolder, ignored);
    });
}

const std::filesystem::path& configFile()
{
    static const std::filesystem::path file = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "config_toml_fuzz.XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr)
            std::abort();
        removeAtExit(folder);
        return std::filesystem::path(folder) / "config.toml";
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::ofstream(configFile(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    try {
        const toml::value document = zl::abap::config::parseConfig(configFile());
        (void)zl::abap::config::getConfigVersion(document);
        (void)toml::get<zl::abap::config::G_Config>(document);
    } catch (const std::exception&) {
        // Refusing a document is the expected outcome for most inputs.
    }
    return 0;
}
