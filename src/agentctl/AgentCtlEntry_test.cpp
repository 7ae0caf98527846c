// The program's entry, run as a process: exit codes and what goes to which
// stream.
#include "testing/AgentCtlRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zl::abap::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The installation a case starts from: none, a fresh one, or a fresh one whose version line is set
// back to 1.
enum class Machine { Empty, Version2, Version1 };

// One command line and what it must give. The expected texts are substrings, each looked for on
// its own, so their order in the row does not matter.
struct EntryCase {
    const char* name;
    Machine machine;
    std::vector<std::string> args; // "{dir}" stands for a folder, "{workcfg}" for
                                   // a file in the working directory
    int exitCode;
    std::vector<std::string> out;
    std::vector<std::string> err;
    // These two default to empty so that a row can stop after err. Unlike args, out and err they
    // are not expanded, so a placeholder in them would be taken literally.
    std::vector<std::string> notOut = {};
    std::vector<std::string> notErr = {};
};

struct AgentCtlEntry : testing::AgentCtlFixture {
    // Returns void because the ASSERT macros leave by a plain return.
    void prepare(Machine machine)
    {
        if (machine == Machine::Empty)
            return;
        // The program itself makes the configuration, so the cases start from what a real
        // installation writes.
        ASSERT_EQ(agentctl({"setup", "install", "--unsecured"}).exitCode, 0);
        if (machine == Machine::Version1) {
            std::string text = readFile(defaultConfig());
            const auto at = text.find("version = 2");
            ASSERT_NE(at, std::string::npos);
            // 11 is the length of "version = 2"; the replacement is just as long.
            text.replace(at, 11, "version = 1");
            writeDefaultConfig(text);
        }
        // Copied after the version edit, so both files hold the same version. copy_file throws if
        // the target exists, which is why runCases removes the working directory first.
        std::filesystem::copy_file(defaultConfig(), workDir / "relative.toml");
        std::filesystem::create_directories(dir.path() / "a-folder");
    }

    // Each case on a fresh machine of its kind.
    void runCases(const std::vector<EntryCase>& cases)
    {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // The test framework has already called SetUp once and will call TearDown once at the
            // end. Starting each round with TearDown and then calling SetUp keeps the calls
            // paired, with the last SetUp closed by the framework.
            TearDown();
            // Removed between TearDown and SetUp, so no configuration or log of the previous case
            // is seen by the next.
            std::filesystem::remove_all(programData);
            std::filesystem::remove_all(workDir);
            SetUp();
            prepare(c.machine);
            // Expanded only after prepare, because "{workcfg}" is resolved against the real
            // working directory.
            const auto run = agentctl(expand(c.args));
            // Both streams are added to the message, since a wrong exit code alone does not tell
            // which gate stopped the run.
            EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
            for (const auto& text : expand(c.out))
                EXPECT_THAT(run.out, HasSubstr(text));
            for (const auto& text : expand(c.err))
                EXPECT_THAT(run.err, HasSubstr(text));
            for (const auto& text : c.notOut)
                EXPECT_THAT(run.out, Not(HasSubstr(text)));
            for (const auto& text : c.notErr)
                EXPECT_THAT(run.err, Not(HasSubstr(text)));
            // Info and below on standard output only, warnings and above on standard
            // error only.
            EXPECT_THAT(run.out, Not(HasSubstr("[warning]")));
            // Checked for all cases, whatever the row lists, so a row need not repeat it.
            EXPECT_THAT(run.out, Not(HasSubstr("[error]")));
            EXPECT_THAT(run.err, Not(HasSubstr("[info]")));
            EXPECT_THAT(run.err, Not(HasSubstr("[debug]")));
        }
    }

    // Works on its own copy, so the table of cases stays unchanged. "{dir}" must be the whole
    // text, while the other two may stand inside a longer one, as in "Config pathname:
    // {default}\n"; only the first of each in a text is replaced.
    std::vector<std::string> expand(std::vector<std::string> texts) const
    {
        for (auto& text : texts) {
            if (text == "{dir}")
                text = (dir.path() / "a-folder").string();
            // Both "{default}" and "{workcfg}" are 9 characters long, hence the 9 in the two
            // replacements.
            if (auto at = text.find("{default}"); at != std::string::npos)
                text.replace(at, 9, defaultConfig().string());
            // The program logs the canonical path, so the expected text must be canonical too, or
            // a symbolic link above the working directory would make them differ. canonical needs
            // an existing folder and runs only when the placeholder is found.
            if (auto at = text.find("{workcfg}"); at != std::string::npos)
                text.replace(at, 9, std::filesystem::canonical(workDir).string() + "/relative.toml");
        }
        return texts;
    }
};

// The beginning and the end of the usage text, enough to show that it was printed whole without
// repeating it here.
const std::string kUsageFirst = "usage: agentctl [-h|--help] [-c|--config <config pathname>] "
                                "[-l|--log_level "
                                "<log_level>] <resource> <command> [args]\nresource:\n  setup:\n";
const std::string kUsageLast = "    decrypt : decrypt config file and all sqlite db files\n\n"
                               "agentctl <resource> help for resource specific help\n";

TEST_F(AgentCtlEntry, CommandLinesGiveTheirExitCodesAndStreams)
{
    // Several rows fix the order of the gates. "bogus list" fails on the version with a version 1
    // configuration and on the resource with a version 2 one, and --help alone must not show the
    // Windows version. The row with the unknown level expects the usage hint but no error line,
    // because the hint does not go through the logger.
    const std::vector<EntryCase> cases{
        {"no arguments",
         Machine::Empty,
         {},
         1,
         {"Detected Windows version: "},
         {"Missing resource. See agentctl --help"}},
        {"help alone, no configuration",
         Machine::Empty,
         {"--help"},
         0,
         {kUsageFirst, kUsageLast},
         {},
         {"Detected Windows version"}},
        {"help with a resource runs the command",
         Machine::Version2,
         {"--help", "setup", "list"},
         0,
         {"Config pathname: "},
         {"No setup found. Run agentctlc setup install."},
         {"usage:"}},
        {"resource and command ignore case",
         Machine::Empty,
         {"SETUP", "Install"},
         0,
         {"Default config installed in location {default}"},
         {}},
        {"setup help needs no configuration",
         Machine::Empty,
         {"setup", "help"},
         0,
         {"setup <command> [args]:\ncommands:\n  help : setup command help\n", "  status : aggregated agent / "
                                                                               "Zephlane / RFC connectivity health "
                                                                               "report\n"},
         {}},
        {"unknown resource after the configuration",
         Machine::Version2,
         {"bogus", "list"},
         1,
         {"Config pathname: {default}"},
         {"Unknown resource: bogus. See agentctl --help"}},
        {"version 1 refused before the resource",
         Machine::Version1,
         {"bogus", "list"},
         1,
         {},
         {"Config version 1 is not supported (minimum: 2). Run the `agentctl "
          "setup migrate` command to migrate "
          "your config."},
         {},
         {"Unknown resource"}},
        {"a folder as configuration uses the default",
         Machine::Version2,
         {"--config", "{dir}", "setup", "list"},
         0,
         {"Config pathname: {default}\n"},
         {"No setup found."}},
        {"a missing configuration file",
         Machine::Version2,
         {"--config", "missing.toml", "setup", "list"},
         1,
         {},
         {"std::exception thrown: filesystem error: ", "canonical"}},
        {"a relative name is logged canonical",
         Machine::Version2,
         {"-c", "relative.toml", "setup", "list"},
         0,
         {"Config pathname: {workcfg}\n"},
         {}},
        {"debug shows the total time",
         Machine::Version2,
         {"--log_level", "debug", "setup", "list"},
         0,
         {"[debug] Total time: 00:00:"},
         {}},
        {"an unknown level turns logging off",
         Machine::Empty,
         {"-l", "chatty", "setup", "install", "--bogus"},
         1,
         {"Run agentctl --help for usage information\n" + kUsageFirst, kUsageLast},
         {},
         {"Detected"},
         {"Command line error"}},
        {"an option the handler does not declare",
         Machine::Empty,
         {"setup", "install", "--bogus"},
         1,
         {"Run agentctl --help for usage information\n" + kUsageFirst},
         {"[error] Command line error: unrecognised option '--bogus'"},
         {"Install default config"}},
    };
    runCases(cases);
}

// After the resource word a short option the resource declares is its own; one
// the command does not read is refused naming both meanings, before anything
// is done. The others, and the long names, stay the program's.
TEST_F(AgentCtlEntry, ShortOptionsAfterTheResourceWord)
{
    // Goes to standard output, while the refusal itself is logged on standard error.
    const std::string hint = "Run agentctl --help for usage information\n";
    // The refused rows cover both ways to fail: rfc's -c and -l and pipeline's -l belong to other
    // commands of the resource, zephlane's -h to none. The first also expects no "Config
    // pathname", which shows that the refusal comes before the path is resolved. In the accepted
    // rows -c and -l change the path and the level as they would before the resource word.
    const std::vector<EntryCase> cases{
        {"rfc's -c to a command without a client",
         Machine::Version2,
         {"rfc", "list", "-c", "{workcfg}"},
         1,
         {hint},
         {"[error] Command line error: -c is rfc's --client here; write --config for the configuration file\n"},
         {"Config pathname"}},
        {"rfc's -l to phd",
         Machine::Version2,
         {"rfc", "phd", "--qas", "QAS", "--prd", "PRD", "--dir", "{dir}", "-l", "EN"},
         1,
         {hint},
         {"[error] Command line error: -l is rfc's --lang here; write --log_level for the log level\n"},
         {"qas: QAS"}},
        {"pipeline's -l to list",
         Machine::Version2,
         {"pipeline", "list", "-l", "debug"},
         1,
         {hint},
         {"[error] Command line error: -l is pipeline's --labid here; write --log_level for the log level\n"}},
        {"zephlane's -h, which no command reads",
         Machine::Version2,
         {"zephlane", "list", "-h", "host"},
         1,
         {hint},
         {"[error] Command line error: -h is zephlane's --hostname here; write --help for the program help\n"}},
        {"-h where the resource has none",
         Machine::Version2,
         {"pipeline", "help", "-h"},
         0,
         {"pipeline <command> [args]:\n"},
         {},
         {},
         {"Command line error"}},
        {"a resource's own -h meaning help",
         Machine::Version2,
         {"proxy", "list", "-h"},
         0,
         {"Proxy configuration:\n"}},
        {"-c where the resource has none",
         Machine::Version2,
         {"settings", "list", "-c", "{workcfg}"},
         0,
         {"Config pathname: {workcfg}\n"}},
        {"-l where the resource has none",
         Machine::Version2,
         {"testexecution", "help", "-l", "debug"},
         0,
         {"[debug] Total time: "}},
        {"the long names",
         Machine::Version2,
         {"rfc", "list", "--config", "{workcfg}", "--log_level", "debug"},
         0,
         {"Config pathname: {workcfg}\n", "[debug] Total time: "}},
    };
    runCases(cases);
}

TEST_F(AgentCtlEntry, HelpAloneIsTheUsageTextAndNothingElse)
{
    // The machine is left as SetUp made it, with no installation, since help must work before one
    // exists.
    const auto run = agentctl({"-h"});
    EXPECT_EQ(run.exitCode, 0);
    // Stricter than the substring checks above: nothing may stand before or after the usage text.
    EXPECT_TRUE(run.out.starts_with(kUsageFirst));
    EXPECT_TRUE(run.out.ends_with(kUsageLast));
    // One line end for each entry of the usage table, so adding a line there changes this number.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 44);
    EXPECT_EQ(run.err, "");
}

} // namespace
} // namespace zl::abap::cli
