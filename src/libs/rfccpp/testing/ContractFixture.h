#pragma once
// Test support: the test landscape with the add-on modules installed and one
// logged-on connection to it, plus short ways to script the image.
#include "rfccpp/RfcConn.h"
#include "rfccpp/testing/QasParams.h"
#include "sapsim/TestLandscape.h"
#include "util/testing/CapturedLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zl::abap::testing {

class ContractFixture : public ::testing::Test {
protected:
    platform::sapsim::TestLandscape landscape;
    CapturedLog log;
    std::vector<std::chrono::seconds> waits;
    std::unique_ptr<rfccpp::RfcConn> conn;

    void SetUp() override
    {
        auto image = landscape.image();
        for (const char* module : {"/CORVA/RFC_GET_TABLE_ROW_COUNT", "/CORVA/RFC_GET_NAMETAB", "/CORVA/RFC_GET_STAD_DATA",
                                   "/CORVA/RFC_SCAN_SOURCE"})
            image.setModule(module, true);
        conn = std::make_unique<rfccpp::RfcConn>(log.logger());
        conn->setSleeper([this](std::chrono::milliseconds d) { waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(d)); });
        conn->setConnectionParams(qasParams());
    }

    // Calls (or events such as "@ATTRIBUTES") the image has counted so far.
    std::int64_t count(const std::string& what) const
    {
        auto image = landscape.image();
        auto query = image.database().prepare("SELECT calls FROM call_counts WHERE module = ?1");
        query.bind(1, what);
        return query.step() ? query.integer(0) : 0;
    }

    // The next call of the module fails with an error of the group.
    void failNext(const std::string& module, int group, const std::string& key, std::int64_t times = 1)
    {
        landscape.image().addFault({module, 0, times, "error", group, key, key + " raised", 0});
    }

    // Every call of the module answers `value` for the export `param`.
    void answer(const std::string& module, const std::string& param, const std::string& value)
    {
        landscape.image().addAnswer({module, 0, "set", param, value});
    }

    // The test user loses SAP_ALL: of `object` he holds `field` = `value` (the
    // object's other fields "*"; each call adds one such authorisation), and
    // of the objects needed to call the add-on at all whatever no call restricted.
    void restrictTo(const std::string& object, const std::string& field, const std::string& value)
    {
        namespace sim = platform::sapsim;
        sim::Authorization restricted = sim::everyValueOf(object);
        for (auto& f : restricted.fields)
            if (f.field == field)
                f.values = {value};
        restrictions.push_back(restricted);
        std::vector<sim::Authorization> granted = restrictions;
        for (const auto& basic : sim::TestLandscape::callingRights())
            if (std::none_of(restrictions.begin(), restrictions.end(),
                             [&](const auto& r) { return r.object == basic.object; }))
                granted.push_back(basic);
        landscape.restrict(sim::TestLandscape::kUser, granted);
    }

    std::vector<platform::sapsim::Authorization> restrictions;
};

} // namespace zl::abap::testing
