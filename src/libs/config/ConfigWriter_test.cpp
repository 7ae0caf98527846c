/*
 * Checks the text the writer produces and how it replaces the file on disk. The ToToml tests
 * format a model in memory and compare text; the ConfigWriterTest cases work on a config.toml in a
 * temporary folder, mostly by loading it, changing the model, writing it and loading it again.
 * Where a test needs a second process, or would disturb its own, it runs that part in a
 * ForkedChild and judges it by the exit code.
 */
#include "ConfigExceptions.h"
#include "ConfigFileReplace.h"
#include "ConfigFromToml.h"
#include "ConfigReader.h"
#include "ConfigWriter.h"
#include "G_Config.h"
#include "testing/ConfigFiles.h"
#include "testing/ConfigText.h"
#include "util/FileLock.h"
#include "util/SiblingTemporaryFile.h"
#include "util/testing/BlockedLocks.h"
#include "util/testing/ForkedChild.h"
#include "util/testing/TempDir.h"

#include <csignal>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace zl::abap::config;
using zl::abap::testing::configText;
using zl::abap::testing::ForkedChild;
using zl::abap::testing::parseConfigText;
using zl::abap::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using zl::abap::testing::messageOf;
using zl::abap::testing::readFile;
using zl::abap::testing::writeFile;
using zl::abap::testing::kConfigTestData;
namespace fs = std::filesystem;

namespace {

G_Config fullConfig() { return toml::get<G_Config>(toml::parse(kConfigTestData / "full_config.toml")); }
G_Config minimalConfig() { return toml::get<G_Config>(parseConfigText(configText())); }

// Formatting only: no file, lock or read-back check is involved.
std::string written(const G_Config& config) { return formatConfigDocument(toToml(config)); }

mode_t modeOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // Drops the file type bits, so a regular file's 0100600 compares as 0600.
    return info.st_mode & 07777;
}

gid_t groupOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_gid;
}

class ConfigWriterTest : public ::testing::Test {
protected:
    ConfigWriterTest() : configPath_(dir_.path() / "config.toml") {}

    // Every name in the folder but the lock folder: a temporary file left
    // behind shows up here.
    std::vector<std::string> folderContent() const
    {
        // Directory order is unspecified, so callers compare either a single name or just the
        // count.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            if (entry.path().filename() != "locks")
                names.push_back(entry.path().filename().string());
        return names;
    }

    // Declared before configPath_, whose initializer already needs the folder's path.
    TempDir dir_;
    fs::path configPath_;
};

} // namespace

// Compares the whole text with a stored file, so a change to order, quoting, layout or blank lines
// in the writer needs that file changed as well.
TEST(ToToml, TheCompleteFixtureIsWrittenInTheModelsOrderWithTheArraysLaidOut)
{
    EXPECT_EQ(written(fullConfig()), readFile(kConfigTestData / "full_config_written.toml"));
}

// The empty rfc and pipeline arrays are plain keys, and in TOML a plain key belongs to the header
// above it. They therefore have to stand before [settings], although toToml adds them after
// rfcdata. The unset http and proxy sections leave no trace.
TEST(ToToml, TheMinimalConfigurationHasEmptyArraysBeforeTheFirstHeader)
{
    EXPECT_EQ(written(minimalConfig()), R"(version = 2
rfc = []
pipeline = []

[settings]
install = '/opt/agent'
userdata = '/srv/agent'
key = ''
iv = ''

[logging]
level = 'info'

[footprints]
testexecutionqueryingfreq = 60
typequeries = []

[componentstoignore]
components = []

[rfcdata.prd]
retentionperiod = 1
typequeries = []

[rfcdata.qas]
retentionperiod = 1
tables = []

[rfcdata.phd]
separators = []
mnemonicfieldtokens = []
stepsfieldtokens = []
descriptionfieldtokens = []

[zephlane]
token = 'T'
)");
}

TEST(ToToml, OptionalMembersAreWrittenOnlyWhenSet)
{
    // Each change is applied to a fresh minimal configuration. That is why "username" can be
    // expected absent for the proxy: no [[rfc]] table is there to contribute one. In the last case
    // twelve quoted names of 11 characters, joined by comma and space, would take 12 * 11 + 11 * 2
    // = 154 characters on one line.
    const struct {
        const char* name;
        std::function<void(G_Config&)> change;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"no version", [](G_Config& c) { c.version.reset(); }, {"rfc = []\n"}, {"version"}},
        {"DEV pipeline",
         [](G_Config& c) { c.pipeline.emplace_back("App", "D01", "P01", "", std::nullopt, "APP", true); },
         {"[[pipeline]]\nappname = 'App'\nprd = 'P01'\nlabid = ''\nname = 'APP'\ndev = 'D01'\n"},
         {"qas =", "disablesetref", "pipeline = []"}},
        {"QAS pipeline", [](G_Config& c) { c.pipeline.emplace_back("App", "Q01", "P01", "L", false, "APP", false); },
         {"qas = 'Q01'\ndisablesetref = false\n"}, {"dev ="}},
        {"destination without optionals",
         [](G_Config& c) { c.rfc.push_back({"Q", "h", "00", "100", "EN", "", "", std::nullopt, false, {}, {}}); },
         {"username = ''\npassword = ''\ncachedusage = false\n"}, {"router", "maxretries", "retrieswait"}},
        {"[http] without its key", [](G_Config& c) { c.http = HttpSection{}; }, {"\n[http]\n"}, {"disableSslCheck"}},
        {"proxy without credentials", [](G_Config& c) { c.proxy = Proxy("http://p:1", "u", std::nullopt); },
         {"[proxy]\nserver = 'http://p:1'\n"}, {"username", "password"}},
        {"empty strings", [](G_Config& c) { c.zephlane.token = ""; c.footprints.readtime = ""; },
         {"token = ''\n", "readtime = \"\"\n"}, {"readstartdate", "scmonrecollectionfreqmins"}},
        {"long basic arrays go one per line",
         [](G_Config& c) { c.rfcdata.qas.tables.assign(12, "TABLENAME"); },
         {"tables = [\n    \"TABLENAME\",\n"}, {}},
    };
    for (const auto& c : cases) {
        G_Config config = minimalConfig();
        c.change(config);
        const std::string text = written(config);
        for (const auto& part : c.present)
            EXPECT_THAT(text, HasSubstr(part)) << c.name;
        for (const auto& part : c.absent)
            EXPECT_THAT(text, Not(HasSubstr(part))) << c.name;
        // The fragments above cannot show a value lost elsewhere; comparing the models does,
        // including an optional false that must not come back as unset.
        EXPECT_EQ(toml::get<G_Config>(parseConfigText(text)), config) << c.name;
    }
}

// Sends each value through literal and basic strings, arrays, inline tables and optional members,
// since a text that one form can hold as it is may need another form elsewhere.
TEST_F(ConfigWriterTest, EveryKindOfTextReadsBackUnchanged)
{
    writeFile(configPath_, readFile(kConfigTestData / "full_config.toml"));
    G_Config config = loadConfig(configPath_);
    // These are the awkward cases of TOML strings: a literal string cannot contain its own quote,
    // a line feed right after an opening triple quote is dropped, and control characters need
    // escapes. The space after \x7f matters, because the c of "controls" would otherwise be read
    // as another hex digit.
    const std::vector<std::string> values = {
        "it's",    "'''",        "a\rb",          "\nleading line feed", "tab\there", "double \" quote",
        "back\\slash\\", "Grüße 日本", "trailing \"", "\x01\x7f controls", "\"\"\" three", "",
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string& v = values[i];
        config.rfc[0].password = v;
        config.rfc[1].router = v;
        config.zephlane.token = v;
        config.settings.install = "/opt/" + v;
        config.componentstoignore = {v, "plain"};
        config.rfcdata.qas.tables = {v};
        config.footprints.typequeries = {{v, v}};
        config.footprints.readtime = v;
        config.proxy = Proxy(v, v, v);
        config.pipeline[0].appname = v;
        writeConfig(toToml(config), configPath_);
        // This load also makes the file just written the known state for the next round's write.
        EXPECT_EQ(loadConfig(configPath_), config) << "value " << i;
    }
    // The list ends with the empty string, so the file left by the last round holds an empty
    // token.
    EXPECT_THAT(readFile(configPath_), HasSubstr("token = ''\n"));
}

TEST_F(ConfigWriterTest, AValueThatIsNotUtf8IsRefusedNamingItsKeyAndTheFileStays)
{
    writeFile(configPath_, readFile(kConfigTestData / "full_config.toml"));
    G_Config config = loadConfig(configPath_);
    // The byte 0xFF cannot occur anywhere in UTF-8. The message counts tables from one, so index 1
    // here is reported as rfc[2].
    config.rfc[1].password = "secret\xFF";
    const std::string message = messageOf<ConfigException>([&] { writeConfig(toToml(config), configPath_); });
    EXPECT_THAT(message, HasSubstr("'rfc[2].password' is not valid UTF-8"));
    // The rest of the value must stay out of the message, because the key is a password.
    EXPECT_THAT(message, Not(HasSubstr("secret")));
    EXPECT_EQ(readFile(configPath_), readFile(kConfigTestData / "full_config.toml"));
    EXPECT_EQ(folderContent(), std::vector<std::string>{"config.toml"});
}

// A child does the writing because the size limit and the ignored signal apply to a whole process.
// Its exit codes tell the outcomes apart: 0 for the expected error, 1 for no exception, 2 when the
// limit could not be set, 3 for another message.
TEST_F(ConfigWriterTest, AWriteFailingHalfWayLeavesTheOldFileAndNoTemporaryFile)
{
    const std::string old = readFile(kConfigTestData / "full_config.toml");
    writeFile(configPath_, old);
    G_Config config = loadConfig(configPath_);
    // 200 names of 21 characters make at least 4200 bytes, far beyond the 512 that the child may
    // write.
    config.componentstoignore.assign(200, "A_LONG_COMPONENT_NAME");
    ForkedChild writer([&](const ForkedChild::Side&) {
        // By default this signal ends the process when a write passes the limit; ignored, the
        // write fails with an error that the writer can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{512, 512};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        try {
            writeConfig(toToml(config), configPath_);
        } catch (const std::system_error& e) {
            return std::string(e.what()).find("Cannot write") != std::string::npos ? 0 : 3;
        }
        return 1;
    });
    EXPECT_EQ(writer.wait(), 0);
    EXPECT_EQ(readFile(configPath_), old);
    EXPECT_EQ(folderContent(), std::vector<std::string>{"config.toml"});
}

TEST_F(ConfigWriterTest, TheNextWriteRemovesTheFileOfAWriterKilledBeforeItsRename)
{
    writeFile(configPath_, configText());
    // Stops at the point where the new text is complete but not yet renamed, with the lock still
    // held.
    ForkedChild killed([&](const ForkedChild::Side& side) {
        withExclusiveConfigLock(configPath_, [&] {
            zl::abap::util::SiblingTemporaryFile file(configPath_, [](auto, int, const fs::path&) {
                throw std::runtime_error("temporary file");
            });
            file.writeAndSync(configText());
            side.signalReady();
            side.waitForRelease();
        });
        return 0;
    });
    ASSERT_TRUE(killed.waitReady());
    // SIGKILL lets no destructor run, so the temporary file stays behind, while the system
    // releases the dead process's lock.
    killed.kill(SIGKILL);
    // A death by signal is reported as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(killed.wait(), 128 + SIGKILL);
    // The configuration and the abandoned temporary file; the lock folder is not counted.
    ASSERT_EQ(folderContent().size(), 2u);

    G_Config config = loadConfig(configPath_);
    config.zephlane.token = "NEW";
    writeConfig(toToml(config), configPath_);
    EXPECT_EQ(folderContent(), std::vector<std::string>{"config.toml"});
    EXPECT_EQ(loadConfig(configPath_).zephlane.token, "NEW");
}

TEST_F(ConfigWriterTest, AWriterWaitsWhileAReaderHoldsTheSharedLock)
{
    writeFile(configPath_, configText());
    const fs::path lockPath = configLockPath(configPath_);
    // The reader is another process, so the test covers locking between processes and not just
    // between threads.
    ForkedChild reader([&](const ForkedChild::Side& side) {
        zl::abap::util::FileLock lock(lockPath);
        lock.lock(zl::abap::util::LockMode::Shared);
        side.signalReady();
        side.waitForRelease();
        return 0;
    });
    ASSERT_TRUE(reader.waitReady());
    G_Config config = minimalConfig();
    config.zephlane.token = "NEW";
    // writeConfig blocks until the reader lets go, so it needs a thread of its own. This process
    // has not loaded the file before, and the write is accepted all the same.
    std::thread writer([&] { writeConfig(toToml(config), configPath_); });
    // Without this wait the next check could pass merely because the writer had not started yet.
    EXPECT_TRUE(zl::abap::testing::waitUntilSomeoneWaitsForLock(lockPath));
    EXPECT_EQ(readFile(configPath_), configText());
    // Has to come before the join, which would otherwise wait for a writer that cannot proceed.
    reader.release();
    writer.join();
    EXPECT_EQ(reader.wait(), 0);
    EXPECT_EQ(loadConfig(configPath_).zephlane.token, "NEW");
}

TEST_F(ConfigWriterTest, ANewFileIsPrivateAndAReplacedOneKeepsItsGroupWithoutAccessForOthers)
{
    ::umask(022);
    writeConfig(toToml(minimalConfig()), configPath_);
    // With the umask 022 an ordinary new file would get 0666 & ~022 = 0644, so 0600 shows that the
    // writer restricts the mode itself.
    EXPECT_EQ(modeOf(configPath_), 0600u);

    // As root the file can be given a group of another account.
    const group* other = ::geteuid() == 0 ? ::getgrnam("nogroup") : nullptr;
    const gid_t group = other ? other->gr_gid : ::getegid();
    // Owner and group bits survive and those for others are cleared: 0666 & 0770 = 0660, while
    // 0640 and 0600 stay as they are.
    const struct {
        mode_t before;
        mode_t after;
    } cases[] = {{0640, 0640}, {0644, 0640}, {0600, 0600}, {0666, 0660}};
    for (const auto& c : cases) {
        // An owner of -1 leaves the owner unchanged, so only the group is set.
        ASSERT_EQ(::chown(configPath_.c_str(), static_cast<uid_t>(-1), group), 0);
        ASSERT_EQ(::chmod(configPath_.c_str(), c.before), 0);
        // Loads again so that the two calls above cannot count as a change since the last read.
        loadConfig(configPath_);
        writeConfig(toToml(minimalConfig()), configPath_);
        EXPECT_EQ(modeOf(configPath_), c.after) << std::oct << c.before;
        EXPECT_EQ(groupOf(configPath_), group);
    }
}

TEST_F(ConfigWriterTest, AChangeByAnotherProgramSinceTheReadIsNotOverwritten)
{
    writeFile(configPath_, configText());
    G_Config mine = loadConfig(configPath_);
    // The other writer must be a separate process, since this process's own writes are not treated
    // as foreign changes.
    ForkedChild other([&](const ForkedChild::Side&) {
        G_Config theirs = loadConfig(configPath_);
        theirs.zephlane.token = "THEIRS";
        writeConfig(toToml(theirs), configPath_);
        return 0;
    });
    ASSERT_EQ(other.wait(), 0);
    mine.logging.level = "debug";
    EXPECT_THAT(messageOf<ConfigException>([&] { writeConfig(toToml(mine), configPath_); }),
                HasSubstr("Please run the command again"));
    // The refused write must leave the other program's value in place.
    EXPECT_EQ(loadConfig(configPath_).zephlane.token, "THEIRS");

    // Read again, the change goes in; this process's own writes do not count as changes.
    mine = loadConfig(configPath_);
    mine.logging.level = "debug";
    writeConfig(toToml(mine), configPath_);
    mine.logging.level = "trace";
    writeConfig(toToml(mine), configPath_);
    // mine was loaded after the foreign write, so equality also shows that the token "THEIRS"
    // survived both changes.
    EXPECT_EQ(loadConfig(configPath_), mine);
}

// Renaming a new file onto the link's own path would turn the link into a regular file and leave
// the target old. Both are checked: the link is still a link, and the target has the new token.
TEST_F(ConfigWriterTest, ALinkedFileIsReplacedWhereItLies)
{
    const fs::path real = dir_.path() / "real.toml";
    writeFile(real, configText());
    fs::create_symlink(real, configPath_);
    G_Config config = loadConfig(configPath_);
    config.zephlane.token = "LINKED";
    writeConfig(toToml(config), configPath_);
    EXPECT_TRUE(fs::is_symlink(configPath_));
    EXPECT_EQ(loadConfig(real).zephlane.token, "LINKED");
}

TEST_F(ConfigWriterTest, LoadingDoesNotPublishTheConfiguration)
{
    writeFile(configPath_, configText());
    // Exit code 0 means that the load gave the token "T" and getG_Config still threw; 1 means a
    // configuration was published, 2 a wrong token. The child starts with a copy of this process's
    // state, so nothing may have been published here before.
    ForkedChild child([&](const ForkedChild::Side&) {
        const G_Config config = loadConfig(configPath_);
        try {
            getG_Config();
        } catch (const G_ConfigException&) {
            return config.zephlane.token == "T" ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(messageOf<ConfigException>([&] { loadConfig(dir_.path() / "none.toml"); }),
              "Config file does not exist: " + (dir_.path() / "none.toml").string());
}
