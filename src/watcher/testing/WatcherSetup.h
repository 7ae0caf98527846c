#pragma once
// Test support: a temporary agent installation for watcher runs: PROGRAMDATA and
// the user-data folder in one temporary directory, config.toml at its default
// place with two pipelines on the test landscape's system.
#include "config/testing/ConfigText.h"
#include "util/testing/TempDir.h"

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace zl::abap::testing {

class WatcherSetup {
public:
    std::filesystem::path programData() const { return temp_.path() / "ProgramData"; }
    std::filesystem::path userData() const { return temp_.path() / "userdata"; }
    // Where the agent's programs lie; agentctl keeps its state files there.
    std::filesystem::path installDir() const { return temp_.path() / "install"; }
    std::filesystem::path agentDir() const { return programData() / "Corvanta" / "Zephlane" / "ABAP Agent"; }
    std::filesystem::path configFile() const { return agentDir() / "config" / "config.toml"; }
    std::filesystem::path mainLogDir() const { return agentDir() / "public" / "Logs" / "watcher"; }
    std::filesystem::path userLogs() const { return userData() / "public" / "Logs"; }

    // The sections of configText with the user data here, pipelines "P1" and "P2" on
    // destination QAS_100 (the test landscape's system), and `changes` over them.
    std::string configText(std::map<std::string, std::string> changes = {}) const
    {
        changes.try_emplace("settings", fmt::format("[settings]\ninstall = '/opt/agent'\nuserdata = '{}'\n"
                                                    "key = ''\niv = ''\n",
                                                    userData().string()));
        changes.try_emplace("rfc", "[[rfc]]\nname = 'QAS_100'\nhostname = 'sapqas'\nsysnr = '00'\nclient = '100'\n"
                                   "language = 'EN'\nusername = 'TESTER'\npassword = 'secret'\ncachedusage = false\n"
                                   "maxretries = 0\n"
                                   "retrieswait = 0\n");
        changes.try_emplace("pipeline", "[[pipeline]]\nappname = 'App'\nqas = 'QAS_100'\nprd = 'QAS_100'\n"
                                        "labid = 'lab-1'\nname = 'P1'\n"
                                        "[[pipeline]]\nappname = 'App'\nqas = 'QAS_100'\nprd = 'QAS_100'\n"
                                        "labid = 'lab-2'\nname = 'P2'\n");
        return zl::abap::testing::configText(changes);
    }

    void writeConfig(const std::map<std::string, std::string>& changes = {}) const
    {
        std::filesystem::create_directories(configFile().parent_path());
        std::filesystem::create_directories(installDir());
        std::ofstream(configFile()) << configText(changes);
    }

    static std::string readAll(const std::filesystem::path& file)
    {
        std::ifstream in(file);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    TempDir temp_;
};

} // namespace zl::abap::testing
