#pragma once
// Test support: agentctl run against the simulated SAP system (image "QAS" on
// host sapqas, user TESTER with SAP_ALL, the add-on's table modules installed,
// TTZCU filled) and a backend stand-in process whose token the configuration
// holds. The configuration is written at agentctl's default place.
#include "config/testing/ConfigText.h"
#include "http/testing/BackendSimProcess.h"
#include "sapsim/Dictionary.h"
#include "sapsim/TestLandscape.h"
#include "AgentCtlRun.h"
#include "ReadySapSystem.h"

#include <fmt/format.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zl::abap::testing {

namespace sim = zl::platform::sapsim;

// An [[rfc]] entry; the secrets as they are to be stored.
struct RfcEntry {
    std::string name = "QAS_100";
    std::string hostname = "sapqas";
    std::string sysnr = "00";
    std::string username = sim::TestLandscape::kUser;
    std::string password = sim::TestLandscape::kPassword;
    bool cachedusage = false;
    std::string extra = "maxretries = 1\nretrieswait = 0\n";
};

inline std::string rfcTable(const RfcEntry& entry)
{
    return fmt::format("[[rfc]]\nname = '{}'\nhostname = '{}'\nsysnr = '{}'\nclient = '100'\nlanguage = 'EN'\n"
                       "username = '{}'\npassword = '{}'\ncachedusage = {}\n{}",
                       entry.name, entry.hostname, entry.sysnr, entry.username, entry.password, entry.cachedusage,
                       entry.extra);
}

struct RfcAgentFixture : AgentCtlFixture {
    static inline std::unique_ptr<BackendSimProcess> backend;

    static void SetUpTestSuite() { backend = std::make_unique<BackendSimProcess>(); }
    static void TearDownTestSuite() { backend.reset(); }

    void SetUp() override
    {
        AgentCtlFixture::SetUp();
        backend->control().clearFaults();
        backend->control().clearRequests();
        prepareReadySystem(landscape);
    }

    // The system's clock runs in `zone`, which its TTZCU names as `code`.
    void setSapTimeZone(const std::string& zone, std::string code = {}) const
    {
        if (code.empty())
            code = zone;
        auto image = landscape.image();
        image.setAttribute("time_zone", zone);
        image.clearTable(L"TTZCU");
        auto rows = image.rowWriter(L"TTZCU");
        for (const char* client : {"000", sim::TestLandscape::kClient})
            rows.add({client, code, code, "X"});
    }

    std::filesystem::path userData() const { return dir.path() / "userdata"; }

    // The minimal configuration with the user data here, the stand-in's token and
    // `changes` over it.
    std::string configText(std::map<std::string, std::string> changes = {}) const
    {
        changes.try_emplace("settings", fmt::format("[settings]\ninstall = '/opt/agent'\nuserdata = '{}'\n"
                                                    "key = ''\niv = ''\n",
                                                    userData().string()));
        changes.try_emplace("rfc", rfcTable({}));
        changes.try_emplace("zephlane", fmt::format("[zephlane]\ntoken = '{}'\n", backend->token()));
        return zl::abap::testing::configText(changes);
    }

    void writeConfig(const std::map<std::string, std::string>& changes = {}) const
    {
        writeDefaultConfig(configText(changes));
    }

    // agentctl's environment: this machine, the stand-in's certificate, no proxy.
    std::map<std::string, std::string> runEnvironment(std::map<std::string, std::string> extraEnvironment = {}) const
    {
        auto env = environment();
        env["SSL_CERT_FILE"] = backend->certFile().string();
        for (const char* proxy : {"ZL_PROXY_SERVER", "ZL_PROXY", "ZL_PROXY_USERNAME", "ZL_PROXY_PASSWORD"})
            env[proxy] = "";
        for (auto& [name, value] : extraEnvironment)
            env[name] = value;
        return env;
    }

    ProgramRun run(const std::vector<std::string>& args, const std::string& input = {},
                   std::map<std::string, std::string> extraEnvironment = {}) const
    {
        return runProgram(ZL_AGENTCTL_PROGRAM, args, runEnvironment(std::move(extraEnvironment)), input, workDir);
    }

    sim::TestLandscape landscape;
};

} // namespace zl::abap::testing
