// Each test starts unpublished (testing/ConfigPerTest.h).
#include "ConfigExceptions.h"
#include "ConfigReader.h"
#include "G_Config.h"
#include "UserDataPaths.h"
#include "testing/ConfigPerTest.h"
#include "testing/ConfigText.h"
#include "util/testing/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <thread>

using namespace zl::abap::config;
using zl::abap::testing::configText;
using zl::abap::testing::parseConfigText;
namespace fs = std::filesystem;

namespace {

// The token serves as a marker: it tells which document was published.
toml::value documentWithToken(const std::string& token)
{
    return parseConfigText(configText({{"zephlane", "[zephlane]\ntoken = '" + token + "'\n"}}));
}

} // namespace

// The exception must also carry the place that threw it. The path helpers read the same
// configuration, so they fail with the same exception type.
TEST(G_Config, BeforePublicationItIsAnError)
{
    try {
        getG_Config();
        FAIL() << "no exception";
    } catch (const G_ConfigException& e) {
        EXPECT_STREQ(e.what(), "G_Config not initialized");
        EXPECT_THAT(e.location().function_name(), ::testing::HasSubstr("getG_Config"));
    }
    EXPECT_THROW(zl::abap::util::getUserDataDir(), G_ConfigException);
    EXPECT_THROW(zl::abap::util::getLockFilePath("watcher", "x"), G_ConfigException);
}

// The published flag is set after the conversion, so a throwing conversion leaves the getter
// refusing and the next init free to publish.
TEST(G_Config, AFailedConversionPublishesNothingAndCanBeRetried)
{
    const auto broken = parseConfigText(configText(
        {{"pipeline", "[[pipeline]]\nqas = 'A'\nname = 'bad name'\nlabid = 'l'\nprd = 'A'\nappname = 'a'\n"}}));
    EXPECT_THROW(initG_Config(broken), ConfigException);
    EXPECT_THROW(getG_Config(), G_ConfigException);

    initG_Config(documentWithToken("second try"));
    EXPECT_EQ(getG_Config().zephlane.token, "second try");
}

TEST(G_Config, OnlyTheFirstPublicationCounts)
{
    initG_Config(documentWithToken("first"));
    // The configuration lives in one static object, so references handed out earlier must stay
    // valid after further init calls.
    const G_Config* address = &getG_Config();
    initG_Config(documentWithToken("second"));
    initG_Config(parseConfigText("not = 'a configuration'\n")); // not even converted
    EXPECT_EQ(getG_Config().zephlane.token, "first");
    EXPECT_EQ(&getG_Config(), address);
}

TEST(G_Config, ConcurrentFirstCallsPublishOneWholeConfiguration)
{
    constexpr int kThreads = 8;
    std::vector<toml::value> documents;
    for (int i = 0; i < kThreads; ++i)
        documents.push_back(documentWithToken("token " + std::to_string(i)));
    // Sized before the threads start, so each one writes its own element and no lock is needed.
    std::vector<std::string> seen(kThreads);
    {
        // The jthreads join when this block ends, which makes reading seen afterwards free of
        // races.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                initG_Config(documents[i]);
                seen[i] = getG_Config().zephlane.token;
            });
    }
    // One distinct value means that all eight threads read the same configuration. Which thread
    // won is open, so the next check looks at the prefix alone.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_THAT(seen[0], ::testing::StartsWith("token "));
}

TEST(G_Config, UserDataPathsComeFromThePublishedConfiguration)
{
    const zl::abap::testing::TempDir dir;
    // The path goes through "x/.." and ends in two slashes; the expected results below show it
    // normalised to "user/".
    const std::string messy = (dir.path() / "x" / ".." / "user").string() + "//";
    initG_Config(parseConfigText(configText(
        {{"settings", "[settings]\ninstall = '/opt'\nuserdata = '" + messy + "'\nkey = ''\niv = ''\n"}})));

    EXPECT_EQ(zl::abap::util::getUserDataDir(), dir.path() / "user/");
    // In the file name an underscore becomes "_5f", its byte value in hex after an underscore,
    // while letters and dots stay.
    const fs::path lockFile = zl::abap::util::getLockFilePath("watcher", "ZL.ABAP.Watcher_FOOTPRINTS_PRD");
    EXPECT_EQ(lockFile, dir.path() / "user/private/locks/watcher/ZL.ABAP.Watcher_5fFOOTPRINTS_5fPRD.lock");
    EXPECT_TRUE(fs::is_regular_file(lockFile));
    // Bytes outside ASCII are escaped one by one: the two UTF-8 bytes C3 84 give "_c3_84".
    EXPECT_EQ(zl::abap::util::getLockFilePath("interprocess", "\xC3\x84"),
              dir.path() / "user/private/locks/interprocess/_c3_84.lock");
}
