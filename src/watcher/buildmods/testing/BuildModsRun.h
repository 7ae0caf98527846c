#pragma once
// Test support: runs of `watcher BUILD_MODS` after the initial build map of the
// same landscape, with QAS in Central European time and its transports
// recorded by the simulator's own program.
#include "util/testing/RunProgram.h"
#include "build/testing/InitialBuildMapRun.h"

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <vector>

namespace zl::abap::testing {

class BuildModsRunTest : public InitialBuildMapRunTest {
protected:
    void SetUp() override
    {
        InitialBuildMapRunTest::SetUp();
        landscape.setTimeZone("Europe/Berlin", "CET");
        auto qas = landscape.image();
        qas.setModule("/CORVA/RFC_GET_IMPORTED_TRS", true);
        qas.defineTable(*sapsim::standardTable(L"WBCROSSGT"));
        addRepository();
        // A second function module of the group, for a deletion the build map knew.
        addRows(L"TFDIR", {{"Z_FM_C2", "SAPLZFG_C", "02"}});
        addUsage();
        writeConfig({{"zephlane", zephlaneSection(0)}});
    }

    std::string zephlaneSection(int delaySeconds, int attempts = 2) const
    {
        return fmt::format("[zephlane]\ntoken = '{}'\nclientattempts = {}\ndelaybetweenmods = {}\n",
                           config::encryptSecret(backend->token(), keys), attempts, delaySeconds);
    }

    // One import at `localTime` (QAS time) through `sapsim import-transport`;
    // `entries` are CSV lines of OBJECT,OBJ_NAME,MASTERTYPE,MASTERNAME,OBJFUNC.
    void importTransport(const std::string& request, const std::string& localTime,
                         const std::vector<std::string>& entries, const std::vector<std::string>& options = {})
    {
        const auto csv = setup.userData().parent_path() / (request + ".csv");
        {
            std::ofstream out(csv);
            out << "OBJECT,OBJ_NAME,MASTERTYPE,MASTERNAME,OBJFUNC\n";
            for (const auto& entry : entries)
                out << entry << "\n";
        }
        std::vector<std::string> args{"import-transport", landscape.imagePath(), request, csv.string(),
                                      "--time", localTime, "--package", "ZPKG_A"};
        args.insert(args.end(), options.begin(), options.end());
        const auto run = runProgram(ZL_SAPSIM_PROGRAM, args);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    }

    // The OBJECT and OBJ_NAME of a method entry: the class in 30 characters, then the method.
    static std::string methodEntry(std::string clas, const std::string& method)
    {
        clas.resize(30, ' ');
        return "METH," + clas + method;
    }

    ProgramRun runBuildMods(const std::vector<std::string>& options = {}, const std::string& pipeline = "P1") const
    {
        std::vector<std::string> args{"BUILD_MODS", pipeline};
        args.insert(args.end(), options.begin(), options.end());
        return runProgram(ZL_WATCHER_PROGRAM, args, {{"PROGRAMDATA", setup.programData().string()}});
    }

    void runInitialBuildMap()
    {
        const auto run = runWatcher();
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        backend->control().clearRequests();
    }
};

} // namespace zl::abap::testing
