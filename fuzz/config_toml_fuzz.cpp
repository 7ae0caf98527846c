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

// toml11 reads past its buffer on invalid UTF-8 inside a string; parseConfig
// refuses such files before the parser sees them once its UTF-8 check is in.
// Until then such inputs are skipped here so the run reaches everything else.
bool validUtf8(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i < size;) {
        const std::uint8_t lead = data[i];
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > size)
            return false;
        std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            if ((data[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (data[i + k] & 0x3F);
        }
        constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!validUtf8(data, size))
        return 0;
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
