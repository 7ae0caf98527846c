#pragma once
// Test support for the transport steps of "BUILD_MODS": the repository fixture
// with the transport module installed in QAS, a non-UTC QAS time zone, imports
// recorded through the simulator, and the tables database of the run.
#include "build/testing/RepositoryFixture.h"
#include "rfcdata/ImportedTR.h"
#include "sapsim/TransportImport.h"
#include "sqlite3xt/SqliteCpp.h"
#include "util/TextConversion.h"

#include <memory>
#include <string>
#include <vector>

namespace zl::abap::testing {

class TransportTest : public RepositoryTest {
protected:
    void SetUp() override
    {
        RepositoryTest::SetUp();
        if (IsSkipped())
            return;
        auto qas = landscape.image();
        qas.setModule("/CORVA/RFC_GET_IMPORTED_TRS", true);
        qas.setAttribute("time_zone", "Europe/Berlin");
    }

    // One import (local QAS time) with its entries and function-module changes.
    void importTransport(const std::string& request, const std::string& localTime,
                         std::vector<sapsim::TransportEntry> entries,
                         std::vector<sapsim::FunctionChange> functionChanges = {})
    {
        auto image = landscape.image();
        sapsim::importTransport(image, {request, localTime, "ALICE", "ZPKG", std::move(entries),
                                        std::move(functionChanges)});
    }

    // The BUILD_MODS tables database of the run.
    std::unique_ptr<sqlite3xt::Db> openModsTables()
    {
        return std::make_unique<sqlite3xt::Db>(RepositoryProcess::userData() / "mods" / "tables.db", log.iLogger(),
                                               key(), sqlite3xt::Mode::ReadWriteCreateUri);
    }

    // A transport reader filled by hand, as if SAP had returned these entries
    // (TRKORR, OBJECT, OBJ_NAME, ACTUAL_TYPE, ACTUAL_NAME, deleted flag).
    static std::unique_ptr<rfcdata::ImportedTR> handMade(const Rows& entries, const Rows& transports = {})
    {
        auto reader = std::make_unique<rfcdata::ImportedTR>(nullptr, std::string_view("X"));
        for (const auto& e : entries) {
            reader->objTransports.emplace_back(util::toBstr(e.at(0)));
            reader->objTypes.emplace_back(util::toBstr(e.at(1)));
            reader->objNames.emplace_back(util::toBstr(e.at(2)));
            reader->objOrigTypes.emplace_back(util::toBstr(e.at(3)));
            reader->objOrigNames.emplace_back(util::toBstr(e.at(4)));
            reader->objDeleted.emplace_back(util::toBstr(e.at(5)));
        }
        for (const auto& t : transports) {
            reader->trNumbers.emplace_back(util::toBstr(t.at(0)));
            reader->trTimes.emplace_back(util::toBstr(t.at(1)));
            reader->trUsers.emplace_back(util::toBstr(t.at(2)));
        }
        return reader;
    }
};

} // namespace zl::abap::testing
