#pragma once
// Test support for the commands that talk to the backend: an installed
// temporary machine whose configuration names a backend stand-in (one process
// per suite), agentctl run as a program, or run in a forked child of the test
// with its pauses and waits recorded instead of slept.
#include "agentctl/AgentCtl.h"
#include "agentctl/BackendCommandSupport.h"
#include "config/ConfigModel.h"
#include "config/ConfigWriter.h"
#include "config/StoredSecrets.h"
#include "http/testing/BackendSimProcess.h"
#include "agentctl/testing/AgentCtlRun.h"
#include "util/testing/ScopedEnv.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <iostream>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zl::abap::testing {

// An ECMAScript pattern found somewhere in `text` (its \n matches a line end).
inline bool containsPattern(const std::string& text, const std::string& pattern)
{
    return std::regex_search(text, std::regex(pattern));
}

struct ChildRun : ProgramRun {
    // Every pause and wait of the backend commands, in order.
    std::vector<std::chrono::milliseconds> pauses;
};

class BackendCommandFixture : public AgentCtlFixture {
protected:
    static inline std::unique_ptr<BackendSimProcess> backend;

    static void SetUpTestSuite() { backend = std::make_unique<BackendSimProcess>(); }
    static void TearDownTestSuite() { backend.reset(); }

    void SetUp() override
    {
        AgentCtlFixture::SetUp();
        backend->control().clearFaults();
        backend->control().clearRequests();
    }

    // The requests the stand-in recorded for one endpoint, in order.
    std::vector<platform::backendsim::RecordedRequest> requestsTo(const std::string& endpoint) const
    {
        std::vector<platform::backendsim::RecordedRequest> found;
        for (auto& request : backend->control().requests())
            if (request.endpoint == endpoint)
                found.push_back(request);
        return found;
    }

    // The machine's environment, trusting the stand-in, with no proxy.
    std::map<std::string, std::string> backendEnvironment() const
    {
        auto env = environment();
        env["SSL_CERT_FILE"] = backend->certFile().string();
        for (const char* name : {"ZL_PROXY", "ZL_PROXY_SERVER", "ZL_PROXY_USERNAME", "ZL_PROXY_PASSWORD"})
            env[name] = "";
        return env;
    }

    // setup install (with a key unless `unsecured`), then `token` stored as the
    // commands store it and "clientattempts" set when given.
    void install(const std::string& token, bool unsecured = false,
                 std::optional<std::int64_t> clientattempts = std::nullopt)
    {
        std::vector<std::string> args{"setup", "install"};
        if (unsecured)
            args.emplace_back("--unsecured");
        const auto run = agentctl(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ScopedEnv keys{{{"PROGRAMDATA", programData.string()},
                        {"ZL_MACHINE_KEY", (dir.path() / "machine.key").string()}}};
        auto config = config::loadConfig(defaultConfig());
        config.zephlane.token = config::encryptSecret(token, config.settings);
        config.zephlane.clientattempts = clientattempts;
        config::writeConfig(config::toToml(config), defaultConfig());
    }

    // The stored token as the running program would read it.
    std::string storedToken() const
    {
        ScopedEnv keys{{{"PROGRAMDATA", programData.string()},
                        {"ZL_MACHINE_KEY", (dir.path() / "machine.key").string()}}};
        const auto config = config::loadConfig(defaultConfig());
        return config::decryptValue(config.zephlane.token, config.settings);
    }

    ProgramRun run(const std::vector<std::string>& args, const std::string& input = {}) const
    {
        return runProgram(ZL_AGENTCTL_PROGRAM, args, backendEnvironment(), input, workDir);
    }

    // agentctl's entry with `args` in a forked child.
    ChildRun runInChild(const std::vector<std::string>& args) const
    {
        return inChild([&args] {
            std::vector<std::string> words{"agentctl"};
            words.insert(words.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& word : words)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            return cli::runAgentCtl(static_cast<int>(words.size()), argv.data());
        });
    }

    // `body` in a forked child with the machine's environment, standard input
    // empty, standard output and error captured, and the backend commands'
    // sleeper recording pauses on a clock that only the pauses move.
    ChildRun inChild(const std::function<int()>& body) const
    {
        detail::TempFile out, err, pauses;
        std::fflush(nullptr);
        std::cout.flush();
        std::cerr.flush();
        const pid_t pid = ::fork();
        if (pid < 0)
            throw std::runtime_error("fork failed");
        if (pid == 0)
            childMain(body, out.file, err.file, pauses.file);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ChildRun result;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = detail::readBack(out.file);
        result.err = detail::readBack(err.file);
        std::istringstream recorded(detail::readBack(pauses.file));
        for (long long ms; recorded >> ms;)
            result.pauses.emplace_back(ms);
        return result;
    }

private:
    [[noreturn]] void childMain(const std::function<int()>& body, std::FILE* out, std::FILE* err,
                                std::FILE* pauses) const
    {
        int code = 99;
        try {
            const int nothing = ::open("/dev/null", O_RDONLY);
            if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 || ::dup2(::fileno(out), STDOUT_FILENO) < 0 ||
                ::dup2(::fileno(err), STDERR_FILENO) < 0 || ::chdir(workDir.c_str()) != 0)
                std::_Exit(98);
            for (const auto& [name, value] : backendEnvironment())
                value.empty() ? ::unsetenv(name.c_str()) : ::setenv(name.c_str(), value.c_str(), 1);
            auto clock = std::make_shared<util::Sleeper::Clock::time_point>();
            cli::backendCommandSleeper() = util::Sleeper(
                [clock, pauses](std::chrono::milliseconds pause) {
                    *clock += pause;
                    std::fprintf(pauses, "%lld\n", static_cast<long long>(pause.count()));
                },
                [clock] { return *clock; });
            code = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child failed: %s\n", e.what());
        }
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        std::_Exit(code);
    }
};

} // namespace zl::abap::testing
