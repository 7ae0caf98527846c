/*
 * Compares the lenient conversion with the strict one, which serves as the reference. An intact
 * file must give equal models; a file with one damaged section must give the strict result with
 * that section reset; damage in the sections that are read strictly must still throw.
 */
#include "ConfigFromToml.h"
#include "ConfigLenientReader.h"
#include "testing/ConfigFiles.h"
#include "testing/ConfigText.h"

#include <functional>
#include <map>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace zl::abap::config;
using zl::abap::testing::configText;
using zl::abap::testing::parseConfigText;

namespace {

G_Config strict(const std::string& text) { return toml::get<G_Config>(parseConfigText(text)); }

} // namespace

TEST(LoadConfigWithDefaults, AnIntactDocumentConvertsAsTheStrictReaderConvertsIt)
{
    const toml::value document = toml::parse(zl::abap::testing::kConfigTestData / "full_config.toml");
    EXPECT_EQ(loadConfigWithDefaults(document), toml::get<G_Config>(document));
}

TEST(LoadConfigWithDefaults, ADamagedSectionGetsDefaultsAndTheRestConverts)
{
    // Each case pairs a damage with the edit that turns the strict result into the expected one.
    // Several cases keep valid keys next to the fault, such as flushinterval = 3 beside the
    // numeric level: they must vanish too, since no section is kept in part.
    const struct {
        const char* name;
        std::map<std::string, std::string> damage;
        std::function<void(G_Config&)> expectedChange;
    } cases[] = {
        {"[settings] without iv", {{"settings", "[settings]\ninstall = '/a'\nuserdata = '/b'\nkey = 'K'\n"}},
         [](G_Config& c) { c.settings = {}; }},
        {"[logging] with a number as level", {{"logging", "[logging]\nlevel = 5\nflushinterval = 3\n"}},
         [](G_Config& c) { c.logging = {}; }},
        {"no [footprints]", {{"footprints", ""}}, [](G_Config& c) { c.footprints = {}; }},
        {"[rfcdata.phd] incomplete", {{"rfcdata.phd", "[rfcdata.phd]\nseparators = []\n"}},
         [](G_Config& c) { c.rfcdata = {}; }},
        {"a destination without password",
         {{"rfc", ""},
          {"[[rfc]]", "[[rfc]]\nname = 'Q'\nhostname = 'h'\nsysnr = '00'\nclient = '1'\nlanguage = 'E'\n"
                      "username = 'u'\ncachedusage = true\n"}},
         [](G_Config& c) { c.rfc = {}; }},
        {"a pipeline with both qas and dev",
         {{"pipeline", ""},
          {"[[pipeline]]", "[[pipeline]]\nappname = 'A'\nqas = 'Q'\ndev = 'D'\nprd = 'P'\nlabid = 'L'\nname = 'N'\n"}},
         [](G_Config& c) { c.pipeline = {}; }},
        {"no [zephlane]", {{"zephlane", ""}}, [](G_Config& c) { c.zephlane = {}; }},
    };
    for (const auto& c : cases) {
        // Converted from an undamaged text. The level 'warning' and the period 3 differ from the
        // defaults of an empty section, so a reader that reset [logging] along with another
        // section would be noticed.
        G_Config expected = strict(configText({{"logging", "[logging]\nlevel = 'warning'\nretentionperiod = 3\n"}}));
        c.expectedChange(expected);
        std::map<std::string, std::string> changes{{"logging", "[logging]\nlevel = 'warning'\nretentionperiod = 3\n"}};
        // Laid over the same base, the damage replaces the valid [logging] text in the one case
        // that concerns that section.
        for (const auto& [section, text] : c.damage)
            changes[section] = text;
        EXPECT_EQ(loadConfigWithDefaults(parseConfigText(configText(changes))), expected) << c.name;
    }
}

TEST(LoadConfigWithDefaults, ComponentsVersionHttpAndProxyStayStrict)
{
    const struct {
        const char* name;
        std::map<std::string, std::string> change;
    } failing[] = {
        {"no [componentstoignore]", {{"componentstoignore", ""}}},
        {"components of the wrong type", {{"componentstoignore", "[componentstoignore]\ncomponents = 'SAP'\n"}}},
        {"a version that is text", {{"version", "version = '2'\n"}}},
        {"[proxy] without server", {{"proxy", "[proxy]\nusername = 'u'\n"}}},
        {"[http] with a text flag", {{"http", "[http]\ndisableSslCheck = 'yes'\n"}}},
    };
    for (const auto& c : failing)
        EXPECT_THROW(loadConfigWithDefaults(parseConfigText(configText(c.change))), std::exception) << c.name;

    // The loop above accepts any std::exception; a missing table must surface as toml11's own
    // std::out_of_range, not in a wrapper.
    EXPECT_THROW(loadConfigWithDefaults(parseConfigText(configText({{"componentstoignore", ""}}))), std::out_of_range);

    // Strict does not mean required: version, [http] and [proxy] may be absent without an error.
    const G_Config withoutOptionals = loadConfigWithDefaults(parseConfigText(configText({{"version", ""}})));
    EXPECT_FALSE(withoutOptionals.version);
    EXPECT_FALSE(withoutOptionals.http);
    EXPECT_FALSE(withoutOptionals.proxy);
}
