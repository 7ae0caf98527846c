/*
 * Tests the probes behind setup status at two levels. The inspector tests call single functions on
 * hand-made input: patched copies of the built SDK library, a synthetic 32-bit ELF image and small
 * directory trees. The InstallationStatus tests lay out a whole installation with owners, groups
 * and modes, pass it to collectAgentStatus and feed the result to reportSetupStatus, so that a
 * wrong right shows both in a field and in the printed text. Log output is compared through a sink
 * attached to the shared command line logger for one test.
 */
#include "AgentStatus.h"
#include "CliLogger.h"
#include "SetupStatus.h"
#include "config/G_Config.h"
#include "util/testing/ScopedEnvironment.h"
#include "util/testing/TempDir.h"

#include <algorithm>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zl::abap::cli::status_internal {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<char>;

// file_size throws for a missing file, so a wrong library path stops the test instead of giving an
// empty buffer.
Bytes readBytes(const fs::path& path)
{
    Bytes bytes(fs::file_size(path));
    std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The default output mode truncates, so a shorter image leaves no tail of a longer one written
// before. The temporary stream closes at the end of the statement, which puts the bytes in the
// file before an inspector opens it.
void writeBytes(const fs::path& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// chmod follows the creation because the umask cuts the mode of a new file, while chmod sets the
// bits exactly.
void touch(const fs::path& path, mode_t mode)
{
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
}

// The bytes of our version note: its header and owner, then the two words.
Bytes versionNoteHeader()
{
    // Name size, descriptor size and type, as in every ELF note: 9 is the eight letters of the
    // owner plus the NUL, 8 is the two 32-bit version words.
    const std::uint32_t header[] = {9, 8, 1};
    Bytes bytes(reinterpret_cast<const char*>(header), reinterpret_cast<const char*>(header) + sizeof header);
    // Twelve bytes, not nine, because a note's name is padded to four-byte alignment; the
    // initialiser fills the rest with zeros. The prefix is thus 12 + 12 = 24 bytes long and the
    // version words start at offset 24.
    const char owner[12] = "Zephlane";
    bytes.insert(bytes.end(), owner, owner + sizeof owner);
    return bytes;
}

// Packs two 16-bit parts into each word, the first in the high half: 7540 and 627 give 7540 *
// 65536 + 627 = 494142067, and 40 and 0 give 2621440.
Bytes versionWords(const util::FileVersion& version)
{
    const std::uint32_t words[] = {static_cast<std::uint32_t>(version.major) << 16 | version.minor,
                                   static_cast<std::uint32_t>(version.build) << 16 | version.revision};
    return Bytes(reinterpret_cast<const char*>(words), reinterpret_cast<const char*>(words) + sizeof words);
}

// The built SDK library with its version note rewritten (or, without a
// version, its note type changed so that no note is found).
Bytes sdkLibrary(std::optional<util::FileVersion> version)
{
    // Only bytes inside the note change and the length stays the same, so every offset in the rest
    // of the library remains valid.
    Bytes bytes = readBytes(ZL_SAPNWRFC_LIBRARY);
    const Bytes header = versionNoteHeader();
    // Looks for the 24-byte prefix itself, without the section table, and takes the first match.
    const auto at = std::search(bytes.begin(), bytes.end(), header.begin(), header.end());
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile in a
    // function that returns bytes. The plain check after it does the leaving.
    EXPECT_NE(at, bytes.end()) << "the library has no version note";
    if (at == bytes.end())
        return bytes;
    if (version) {
        const Bytes words = versionWords(*version);
        std::copy(words.begin(), words.end(), at + static_cast<long>(header.size()));
    } else {
        // Byte 8 is the low byte of the third header word, the type, in little-endian order. It
        // goes from 1 to 2 while the sizes and the owner stay correct, so the note is still well
        // formed but of another type.
        at[8] = 2;
    }
    return bytes;
}

// A 32-bit x86 shared object holding only our version note.
Bytes elf32Library(const util::FileVersion& version)
{
    Bytes note = versionNoteHeader();
    const Bytes words = versionWords(version);
    note.insert(note.end(), words.begin(), words.end());

    // Zeroed first, so the image claims no program headers and no section-name table; the note can
    // be found only through the section headers.
    Elf32_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS32;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = EM_386;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof header;
    header.e_shentsize = sizeof(Elf32_Shdr);
    // Index 0 of an ELF section table is reserved for a null entry, so a single note needs two
    // headers and sits at index 1.
    header.e_shnum = 2;
    // The file is laid out as header, note, section table. With a 52-byte header and a note of 24
    // + 8 = 32 bytes the table starts at 84; the appends below must keep this order.
    header.e_shoff = static_cast<Elf32_Off>(sizeof header + note.size());
    Elf32_Shdr sections[2]{};
    sections[1].sh_type = SHT_NOTE;
    sections[1].sh_offset = sizeof header;
    sections[1].sh_size = static_cast<Elf32_Word>(note.size());

    Bytes bytes(reinterpret_cast<const char*>(&header), reinterpret_cast<const char*>(&header) + sizeof header);
    bytes.insert(bytes.end(), note.begin(), note.end());
    bytes.insert(bytes.end(), reinterpret_cast<const char*>(sections),
                 reinterpret_cast<const char*>(sections) + sizeof sections);
    return bytes;
}

// The administration program's logger with one more sink, at debug level, for one test.
class CliLogCapture {
public:
    CliLogCapture() : level_(cliSpdLogger()->level())
    {
        // Level and message only, with no time or thread, so that a test can compare the complete
        // text.
        sink_->set_pattern("%l|%v");
        cliSpdLogger()->sinks().push_back(sink_);
        cliSpdLogger()->set_level(spdlog::level::debug);
    }
    // The shared logger holds the sink by shared pointer and would go on writing to a destroyed
    // stream if the sink stayed in its list. Other sinks are left alone, and the saved level is
    // put back for the tests that follow.
    ~CliLogCapture()
    {
        auto& sinks = cliSpdLogger()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        cliSpdLogger()->set_level(level_);
    }
    std::string text() const { return out_.str(); }

private:
    // Has to be declared before sink_, which keeps a reference to it: members are built in this
    // order and destroyed in reverse.
    std::ostringstream out_;
    std::shared_ptr<spdlog::sinks::ostream_sink_st> sink_ = std::make_shared<spdlog::sinks::ostream_sink_st>(out_);
    spdlog::level::level_enum level_;
};

TEST(StatusInspectors, AFailingProbeIsLoggedAndKeptAsItsText)
{
    CliLogCapture log;
    // The return type is spelled out because a lambda that only throws would deduce void.
    const auto failed = runInspector([]() -> int { throw std::runtime_error("probe broke"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "probe broke");
    EXPECT_EQ(runInspector([] { return 7; }), 7);

    AgentStatus status;
    const fs::path missing = "/nonexistent/zl-install";
    addWritableAccountIfInspectable(status, missing, "Users", L"S-1-5-32-545");
    EXPECT_TRUE(status.writableAccounts.empty());
    // The complete log is compared, so the successful probe must have logged nothing and the two
    // failures must appear in call order.
    EXPECT_EQ(log.text(), "debug|Sub-inspector threw, surfacing per-row: probe broke\n"
                          "debug|Skipping 'Users' write probe on /nonexistent/zl-install: Directory does not "
                          "exist: '/nonexistent/zl-install'\n");
}

TEST(RfcLibraryInspection, ReadsTheArchitectureAndVersionOfTheFile)
{
    zl::abap::testing::TempDir dir;
    const fs::path path = dir.path() / "libsapnwrfc.so";
    // The revision 61336 is above 32767 and would come out wrong if the 16-bit parts were read as
    // signed. The case without a note shows that a missing version is an empty value, not an
    // error, and does not affect the architecture.
    const struct {
        Bytes bytes;
        RfcArchitecture architecture;
        std::optional<util::FileVersion> version;
    } cases[] = {
        {readBytes(ZL_SAPNWRFC_LIBRARY), RfcArchitecture::X64, util::FileVersion{7540, 627, 40, 0}},
        {sdkLibrary(util::FileVersion{7540, 627, 34, 61336}), RfcArchitecture::X64,
         util::FileVersion{7540, 627, 34, 61336}},
        {sdkLibrary(std::nullopt), RfcArchitecture::X64, std::nullopt},
        {elf32Library({7540, 627, 40, 0}), RfcArchitecture::X86, util::FileVersion{7540, 627, 40, 0}},
    };
    for (const auto& c : cases) {
        writeBytes(path, c.bytes);
        const auto info = inspectRfcLibrary(dir.path());
        EXPECT_EQ(info.path, path);
        EXPECT_TRUE(info.found);
        EXPECT_EQ(info.architecture, c.architecture);
        EXPECT_EQ(info.version, c.version);
    }

    // These 23 bytes are more than the 16 of an ELF identification block but lack its magic. Such
    // a file makes the probe throw; it is not reported as an Unknown architecture.
    writeBytes(path, {'n', 'o', 't', ' ', 'E', 'L', 'F', ' ', 'a', 't', ' ', 'a', 'l', 'l', ' ', 'b', 'u', 't', ' ',
                      'l', 'o', 'n', 'g'});
    // The inner handler checks the message and rethrows, since EXPECT_THROW can judge the type
    // only if the exception still leaves the block.
    EXPECT_THROW(
        {
            try {
                inspectRfcLibrary(dir.path());
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(std::string(e.what()), "File is not an ELF image: '" + path.string() + "'");
                throw;
            }
        },
        std::invalid_argument);

    // A missing library is a normal result, not an exception: found stays false and the path is
    // still filled in, so that a report can name it.
    fs::remove(path);
    const auto missing = inspectRfcLibrary(dir.path());
    EXPECT_FALSE(missing.found);
    EXPECT_EQ(missing.path, path);
}

TEST(RfcLibraryInspection, TheMachineFieldNamesTheArchitecture)
{
    EXPECT_EQ(architectureOfMachine(EM_386), RfcArchitecture::X86);
    EXPECT_EQ(architectureOfMachine(EM_X86_64), RfcArchitecture::X64);
    EXPECT_EQ(architectureOfMachine(EM_AARCH64), RfcArchitecture::Arm64);
    EXPECT_EQ(architectureOfMachine(EM_ARM), RfcArchitecture::Unknown);
    // ELF's own value for x86-64 is 62, so this number has to end up as Unknown, like the 32-bit
    // Arm machine above.
    EXPECT_EQ(architectureOfMachine(0x8664), RfcArchitecture::Unknown);
}

TEST(ExecutableInspection, LooksBesideTheRunningProgramAndComparesTheInstallExactly)
{
    zl::abap::testing::TempDir dir;
    const fs::path install = dir.path() / "install";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(install);
    fs::create_directories(elsewhere);
    touch(install / "watcher", 0755);
    touch(install / "sweeper", 0755);
    // Only one of the two programs exists here, which makes a lookup in this directory
    // distinguishable from one in the install directory.
    touch(elsewhere / "watcher", 0755);
    fs::create_directory_symlink(install, dir.path() / "link");

    const auto same = inspectExecutables(install, install);
    EXPECT_TRUE(same.installMatches);
    EXPECT_TRUE(same.executables[0].exists && same.executables[1].exists);
    EXPECT_EQ(same.executables[1].path, install / "sweeper");
    // A symbolic link and a path with ".." both count as the same directory, so the comparison
    // cannot be one of the path texts.
    EXPECT_TRUE(inspectExecutables(dir.path() / "link", install).installMatches);
    EXPECT_TRUE(inspectExecutables(install / ".." / "install", install).installMatches);
    // Names differ by case: another directory here.
    EXPECT_FALSE(inspectExecutables(dir.path() / "Install", install).installMatches);

    // The install directory holds both programs, yet sweeper is reported missing: existence is
    // looked up in the second argument, and the first serves for the comparison.
    const auto other = inspectExecutables(install, elsewhere);
    EXPECT_FALSE(other.installMatches);
    EXPECT_EQ(other.executableDirectory, elsewhere);
    EXPECT_TRUE(other.executables[0].exists);
    EXPECT_FALSE(other.executables[1].exists);
    EXPECT_EQ(other.executables[1].path, elsewhere / "sweeper");

    // A directory of that name is no program.
    fs::create_directories(elsewhere / "sweeper");
    EXPECT_FALSE(inspectExecutables(install, elsewhere).executables[1].exists);
}

TEST(ExecutableInspection, TheRunningProgramsDirectory)
{
    EXPECT_EQ(runningExecutableDirectory(), fs::read_symlink("/proc/self/exe").parent_path());
}

TEST(CustomUserdataInspection, UnderTheApplicationDataDirectoryIsTheDefault)
{
    zl::abap::testing::TempDir dir;
    const fs::path appData = dir.path() / "ProgramData" / "Corvanta";
    fs::create_directories(appData / "userdata");
    fs::create_directory_symlink(appData, dir.path() / "alias");
    EXPECT_TRUE(isUnderAppData(appData / "userdata", appData));
    // The directory itself counts as lying under itself.
    EXPECT_TRUE(isUnderAppData(appData, appData));
    EXPECT_TRUE(isUnderAppData(dir.path() / "alias" / "userdata", appData));
    // The path need not exist yet; its missing tail must not make the check throw or fail.
    EXPECT_TRUE(isUnderAppData(appData / "not" / "yet" / "there", appData));
    EXPECT_FALSE(isUnderAppData(dir.path() / "ProgramData" / "userdata", appData));
    // "CorvantaData" starts with the letters of "Corvanta", so a plain string prefix test would
    // accept it. The match has to go by whole path components.
    EXPECT_FALSE(isUnderAppData(dir.path() / "ProgramData" / "CorvantaData", appData));
    EXPECT_FALSE(isUnderAppData("/srv/zl", appData));
}

// A whole installation in a temporary folder with the owners, groups and modes
// the grant gives: root owns everything, the service account "nobody" reaches
// the shared folders through their group. Changing groups needs root.
class InstallationStatus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the tests can rely on the
        // folders below being there.
        if (::geteuid() != 0)
            GTEST_SKIP() << "giving folders the service account's group needs root";
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        serviceGroup_ = nobody->pw_gid;
        fs::create_directories(install_);
        ::chmod(install_.c_str(), 0755);
        touch(install_ / "watcher", 0755);
        touch(install_ / "sweeper", 0755);
        fs::copy_file(ZL_SAPNWRFC_LIBRARY, install_ / "libsapnwrfc.so");
        // Each level is named, parents first, because create_directories would make missing
        // parents without the mode set here. The empty path stands for the user-data directory
        // itself.
        for (const fs::path& folder : {fs::path(), fs::path("public"), fs::path("private"),
                                       fs::path("public") / "Logs", fs::path("public") / "Logs" / "watcher"})
            shareWithService(userdata_ / folder);
        shareWithService(appData() / "config");
        config_.settings.install = install_;
        config_.settings.userdata = userdata_;
    }

    // Has to equal the directory the program derives from PROGRAMDATA, which this fixture points
    // at programData_; the first access row is compared with its config folder.
    fs::path appData() const { return programData_ / "Corvanta" / "Zephlane" / "ABAP Agent"; }

    // Mode 02770 gives root and the service group full rights and everyone else none, so the
    // service account gets in only through its group. The setgid bit lets new entries inherit that
    // group.
    void shareWithService(const fs::path& folder) const
    {
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), 0, serviceGroup_), 0);
        ::chmod(folder.c_str(), 02770);
    }

    // Hands in install_ as the running program's directory, because the test binary itself runs
    // from elsewhere and the executable check would not match.
    AgentStatus collect() const
    {
        return collectAgentStatus(config_, [this] { return install_; });
    }

    std::string report(const AgentStatus& status, int& exitCode) const
    {
        std::ostringstream out;
        // All checks except the status are stubs with constant answers, so the text and the exit
        // code vary between tests only through the status and config_.
        StatusChecks checks{
            [] { return std::string("Linux"); }, [&] { return status; }, [] { return TaskSchedulerCheck{}; },
            [](const config::G_Config&, std::string_view) { return 0; },
            [](const config::rfc&, const config::G_Config&) { return 0; }};
        exitCode = reportSetupStatus(config_, checks, out, false);
        return out.str();
    }

    // Declaration order matters: the paths below are built from dir_, and the PROGRAMDATA variable
    // takes its value from programData_.
    zl::abap::testing::TempDir dir_;
    fs::path programData_ = dir_.path() / "pd";
    testing::ScopedEnvironment programDataVariable_{"PROGRAMDATA", programData_.string()};
    testing::ScopedEnvironment account_{"ZL_SERVICE_ACCOUNT", "nobody"};
    fs::path install_ = dir_.path() / "install";
    fs::path userdata_ = dir_.path() / "userdata";
    gid_t serviceGroup_ = 0;
    config::G_Config config_;
};

TEST_F(InstallationStatus, AGrantedInstallationPassesEveryRow)
{
    const auto status = collect();
    EXPECT_EQ(status.install, install_);
    EXPECT_EQ(status.operatorAccess, (DirectoryAccess{true, true, true}));
    // The three flags are read, write and execute. Mode 0755 leaves r-x to an account that is
    // neither the owner nor in the group, hence no write.
    EXPECT_EQ(status.networkServiceAccess, (DirectoryAccess{true, false, true}));
    EXPECT_TRUE(status.writableAccounts.empty());
    ASSERT_EQ(status.accessRows.size(), 4u);
    const fs::path paths[] = {appData() / "config", userdata_ / "public", userdata_ / "private",
                              userdata_ / "public" / "Logs" / "watcher"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(status.accessRows[i].path, paths[i]);
        EXPECT_FALSE(status.accessRows[i].error) << *status.accessRows[i].error;
        EXPECT_EQ(status.accessRows[i].networkService, (DirectoryAccess{true, true, true}));
    }
    ASSERT_TRUE(status.customUserdata);
    // The user data lies beside the application-data tree and not under it, so its rights are
    // really judged and the OK line below is expected.
    EXPECT_FALSE(status.customUserdata->isDefault);
    ASSERT_TRUE(status.rfcLibrary);
    EXPECT_EQ(status.rfcLibrary->version, (util::FileVersion{7540, 627, 40, 0}));

    int exitCode = -1;
    const std::string text = report(status, exitCode);
    EXPECT_EQ(exitCode, 0) << text;
    EXPECT_NE(text.find("  Custom userdata access: OK - NETWORK SERVICE can read+write \"" + userdata_.string() +
                        "\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  Agent checks succeeded.\n"), std::string::npos);
}

TEST_F(InstallationStatus, TheInstallDirectorysModesDecideTheRightsAndWriters)
{
    const group* users = ::getgrnam("users");
    ASSERT_NE(users, nullptr);
    // With 0744 the service account falls under "others" and gets r-- only, so execute is missing;
    // with 0700 it gets nothing. With 0750 it passes through its own group, without write. With
    // 0775 the group users may write while others get r-x, so "Users" is the single writer. With
    // 0757 others may write, which covers all three accounts.
    const struct {
        mode_t mode;
        gid_t group;
        std::vector<std::string> writers;
        std::string line;
        int exitCode;
    } cases[] = {
        {0744, 0, {}, "  Error: Install directory access - NETWORK SERVICE missing execute on ", 1},
        {0700, 0, {}, "  Error: Install directory access - NETWORK SERVICE missing read+execute on ", 1},
        {0750, serviceGroup_, {}, "  Install directory access: OK - ", 0},
        {0775, users->gr_gid, {"Users"}, "  Install directory access: OK - ", 0},
        {0757, 0, {"NETWORK SERVICE", "Users", "Authenticated Users"}, "  Install directory access: OK - ", 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::chown(install_.c_str(), 0, c.group), 0);
        ::chmod(install_.c_str(), c.mode);
        const auto status = collect();
        EXPECT_EQ(status.writableAccounts, c.writers) << std::oct << c.mode;
        int exitCode = -1;
        const std::string text = report(status, exitCode);
        EXPECT_EQ(exitCode, c.exitCode) << text;
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        // The INFO line must appear exactly when there are writers. It is a hint and no failure:
        // the last two cases have writers and still exit with 0.
        EXPECT_EQ(text.find("  Install directory access: INFO - ") != std::string::npos, !c.writers.empty()) << text;
    }
}

TEST_F(InstallationStatus, UserDataUnderTheApplicationDataDirectoryIsTheDefaultWhateverItsRights)
{
    // Mode 0700 shuts the service account out, so a rights check would print an error here. The
    // public and private folders are not created, which is why only this one line is compared and
    // not the exit code.
    config_.settings.userdata = appData() / "userdata";
    fs::create_directories(appData() / "userdata");
    ::chmod((appData() / "userdata").c_str(), 0700);
    const auto status = collect();
    ASSERT_TRUE(status.customUserdata);
    EXPECT_TRUE(status.customUserdata->isDefault);
    int exitCode = -1;
    const std::string text = report(status, exitCode);
    EXPECT_NE(text.find("  Custom userdata access: default / n/a - configured userdata is under ProgramData\n"),
              std::string::npos)
        << text;
}

TEST_F(InstallationStatus, AMissingUserDataDirectoryGivesErrorRowsAndTheReportGoesOn)
{
    fs::remove_all(userdata_);
    const auto status = collect();
    int exitCode = -1;
    const std::string text = report(status, exitCode);
    EXPECT_EQ(exitCode, 1);
    for (const auto& [name, path] : std::vector<std::pair<std::string, fs::path>>{
             {"Public userdata access", userdata_ / "public"},
             {"Private userdata access", userdata_ / "private"},
             {"Watcher logs access", userdata_ / "public" / "Logs" / "watcher"},
             {"Custom userdata access", userdata_}})
        EXPECT_NE(text.find("  Error: " + name + " - Directory does not exist: '" + path.string() + "'\n"),
                  std::string::npos)
            << name << "\n"
            << text;
    // The library row and the section after it must still be printed, which shows that the failed
    // probes did not end the report.
    EXPECT_NE(text.find("  libsapnwrfc.so: OK - "), std::string::npos) << text;
    EXPECT_NE(text.find("== RFC destinations ==\n  no RFCs configured\n"), std::string::npos);
}

} // namespace
} // namespace zl::abap::cli::status_internal
