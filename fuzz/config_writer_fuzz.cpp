// The configuration writer must turn any model the reader produces, and any
// UTF-8 text placed in its string members, into a file that reads back
// unchanged; text that is not UTF-8 must be refused, never written.
#include "config/ConfigDocument.h"
#include "config/ConfigExceptions.h"
#include "config/ConfigFromToml.h"
#include "config/ConfigReadBack.h"
#include "config/ConfigWriter.h"
#include "util/TextConversion.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

using namespace zl::abap::config;

namespace {

constexpr std::size_t kMaxInput = 2048;

// Reading as parseConfig does: UTF-8 checked before toml11 sees the text.
void writeBackWhatTheReaderAccepts(const std::string& text)
{
    if (zl::abap::util::firstInvalidUtf8(text))
        return;
    G_Config config;
    try {
        std::istringstream in(text);
        config = toml::get<G_Config>(toml::parse(in, "fuzz"));
    } catch (const std::exception&) {
        return;
    }
    const ConfigDocument document = toToml(config);
    checkReadsBack(formatConfigDocument(document), toTomlValue(document));
}

void writeArbitraryText(const std::string& text)
{
    G_Config config;
    config.zephlane.token = text;
    config.settings.install = text;
    config.componentstoignore = {text, text + "'"};
    config.rfcdata.qas.tables = {text};
    config.footprints.typequeries = {{text, text}};
    config.footprints.readtime = text;
    config.proxy = Proxy(text, text, text);
    const ConfigDocument document = toToml(config);
    std::string formatted;
    try {
        formatted = formatConfigDocument(document);
    } catch (const ConfigException&) {
        if (!zl::abap::util::firstInvalidUtf8(text))
            std::abort(); // valid text refused
        return;
    }
    if (zl::abap::util::firstInvalidUtf8(text))
        std::abort(); // invalid text formatted
    checkReadsBack(formatted, toTomlValue(document));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxInput)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    writeBackWhatTheReaderAccepts(text);
    writeArbitraryText(text);
    return 0;
}
