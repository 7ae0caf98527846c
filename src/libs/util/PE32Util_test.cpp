/*
 * Runs the file checks, version lookup and memory logging against real objects of a Linux system:
 * files in a temporary folder, the test program itself, the loaded C++ runtime and a child
 * process. Error texts are compared through message(), which turns an exception into its text. The
 * memory test depends on its order: the child must have finished its exec before the first call,
 * and must be killed and reaped before the later ones.
 */
#include "ILogger.h"
#include "PE32Util.h"
#include "util/testing/TempDirFixture.h"
#include "win/Win32Error.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <link.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>
#include <sys/wait.h>

using namespace zl::abap::util;
using zl::abap::util::test::TempDirFixture;
struct PE32Files : TempDirFixture {};
namespace fs = std::filesystem;

namespace {

// Returns a fixed text when nothing is thrown, so a missing exception shows up as a plain mismatch
// in the comparison.
std::string message(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

// Finds the path under which the dynamic loader mapped a library into this process. The result is
// empty when no loaded object has that file name.
fs::path loadedLibrary(std::string_view fileName)
{
    std::pair<std::string_view, fs::path> wanted{fileName, {}};
    // The callback returns 0 so that the walk goes on through all loaded objects; another value
    // would stop it. The pair carries the wanted name in and the path out.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            auto* wanted = static_cast<std::pair<std::string_view, fs::path>*>(out);
            if (info->dlpi_name && fs::path(info->dlpi_name).filename() == wanted->first)
                wanted->second = info->dlpi_name;
            return 0;
        },
        &wanted);
    return wanted.second;
}

} // namespace

TEST_F(PE32Files, CheckRegularFileMessages)
{
    touch(root / "file");
    // A link to itself cannot be resolved, so it is neither missing nor a directory and reaches
    // the system_error branch.
    fs::create_symlink(root / "loop", root / "loop");
    EXPECT_NO_THROW(checkRegularFile(root / "file"));
    EXPECT_EQ(message([&] { checkRegularFile(root / "missing"); }),
              "File does not exist: '" + (root / "missing").string() + "'");
    // A path below a regular file fails with ENOTDIR rather than ENOENT, yet counts as missing.
    EXPECT_EQ(message([&] { checkRegularFile(root / "file/below"); }),
              "File does not exist: '" + (root / "file/below").string() + "'");
    EXPECT_EQ(message([&] { checkRegularFile(root); }), "Expected a file, got directory: '" + root.string() + "'");
    try {
        checkRegularFile(root / "loop");
        FAIL();
    } catch (const std::system_error& e) {
        // Only the start is compared, because std::system_error appends the text of its error code
        // to the message.
        EXPECT_TRUE(std::string(e.what()).starts_with("Failed to inspect '" + (root / "loop").string() + "'"));
        EXPECT_EQ(e.code().value(), static_cast<int>(ERROR_CANT_RESOLVE_FILENAME));
    }
}

TEST_F(PE32Files, FileVersionOfProgramRuntimePlainFileAndDirectory)
{
    touch(root / "plain.txt");
    const auto program = getFileVersion("/proc/self/exe");
    ASSERT_TRUE(program);
    EXPECT_EQ(program->text(), ZL_PROJECT_VERSION ".0") << "the version note of our build";

    const fs::path runtime = loadedLibrary("libstdc++.so.6");
    ASSERT_FALSE(runtime.empty());
    // The version is that of the real file behind the soname: libstdc++.so.6.0.30 gives 6.0.30.0.
    std::string expected = fs::canonical(runtime).filename().string().substr(std::string("libstdc++.so.").size());
    // A version needs four parts, hence three dots: "6.0.30" has two and gets one ".0" appended.
    while (std::count(expected.begin(), expected.end(), '.') < 3)
        expected += ".0";
    const auto runtimeVersion = getFileVersion(runtime);
    ASSERT_TRUE(runtimeVersion);
    EXPECT_EQ(runtimeVersion->text(), expected);

    EXPECT_EQ(getFileVersion(root / "plain.txt"), std::nullopt);
    EXPECT_THROW(getFileVersion(root), std::invalid_argument);
}

TEST_F(PE32Files, LogMemoryUsageOfRunningPrograms)
{
    // A copy of sleep under a name of its own stands for a running watcher.
    const std::string name = "zlw" + std::to_string(::getpid() % 1000000);
    fs::copy_file("/bin/sleep", root / name);
    // The pipe's write end closes on exec, so end of file tells that the child runs the copy.
    int execDone[2];
    ASSERT_EQ(::pipe2(execDone, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::execl((root / name).c_str(), name.c_str(), "30", nullptr);
        ::_exit(127);
    }
    ::close(execDone[1]);
    char byte;
    // Nothing is ever written to the pipe, so read() returns 0 once the last write end is closed.
    // The parent had to close its own end first, or this loop would wait forever. A failed exec
    // ends it too, through _exit.
    while (::read(execDone[0], &byte, 1) > 0) {
    }
    ::close(execDone[0]);
    std::ostringstream out;
    auto logger = std::make_shared<spdlog::logger>("memory", std::make_shared<spdlog::sinks::ostream_sink_st>(out));
    logger->set_pattern("%l %v");
    // The figures are logged at debug, which a new logger would filter out.
    logger->set_level(spdlog::level::debug);
    pe32::LogMemoryUsage(logger, name);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    const std::string line = out.str();
    EXPECT_TRUE(line.starts_with("debug Working set=")) << line;
    EXPECT_NE(line.find("Mb. Peak="), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with("Mb. Filename=" + name + "\n")) << line;

    // The child has been killed and reaped by now, so its name must no longer match a process.
    out.str("");
    pe32::LogMemoryUsage(logger, name);
    pe32::LogMemoryUsage(logger, "zl-no-such-prog");
    EXPECT_EQ(out.str(), "") << "no such process running";
}
