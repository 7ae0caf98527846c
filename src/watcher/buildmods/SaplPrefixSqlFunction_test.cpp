/*
 * Runs one table of program names through stripSaplPrefix directly and through the registered SQL
 * function, and expects the same group from both. A single prepared statement on an in-memory
 * database serves all cases, and NULL and a number are checked separately at the end.
 */
#include "SaplPrefixSqlFunction.h"

#include "build/CodeUnitNames.h"
#include "util/testing/CapturedLog.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace zl::abap;

namespace {

// One rule in C++ and in SQL, where the derived tables find a main program's group.
TEST(SaplPrefixSqlFunction, StripSaplPrefixOnlyAtTheStartOrAfterTheNamespace)
{
    zl::abap::testing::CapturedLog log;
    sqlite3xt::Db db(":memory:", log.iLogger(), crypto::UnprotectedBlob(), sqlite3xt::Mode::ReadWriteCreateUri);
    registerStripSaplPrefixFunction(db);
    sqlite3xt::Statement select(db, sqlite3xt::SqlStatement(fmt::format("SELECT {}(?)", kStripSaplPrefixFunction)),
                                log.iLogger());
    const auto inSql = [&select](const std::string& program) {
        // The statement still stands on the row of the previous case; SQLite refuses to bind new
        // values until it is reset.
        select.reset().value();
        select.bind(1, std::string_view(program)).value();
        EXPECT_EQ(select.step(), 100);
        return select.getColumnString(0);
    };

    struct Case {
        std::string program;
        // nullopt stands for SQL NULL and differs from an empty group: "SAPL" gives "", "SAP"
        // gives nothing.
        std::optional<std::string> group;
    };
    // Only the first prefix goes, so SAPLZSAPLX gives ZSAPLX. A namespace needs its closing slash:
    // /NS/SAPLX gives /NS/X, but /NSSAPLX gives nothing. Case and leading blanks count.
    for (const auto& c : std::vector<Case>{{"SAPLZ", "Z"},
                                           {"SAPLZFG", "ZFG"},
                                           {"SAPL", ""},
                                           {"SAPLZSAPLX", "ZSAPLX"},
                                           {"/NS/SAPLX", "/NS/X"},
                                           {"/NS/SAPLFG", "/NS/FG"},
                                           {"/NS\xc3\x9c/SAPLX\xc3\x9c", "/NS\xc3\x9c/X\xc3\x9c"},
                                           {"/NS/SAPL", "/NS/"},
                                           {"ZSAPLX", std::nullopt},
                                           {"/NS/ZX", std::nullopt},
                                           {"/NS/ZSAPLX", std::nullopt},
                                           {"/NS/SAP", std::nullopt},
                                           {"/NSSAPLX", std::nullopt},
                                           {"saplzfg", std::nullopt},
                                           {" SAPLZFG", std::nullopt},
                                           {"SAP", std::nullopt},
                                           {"/", std::nullopt},
                                           {"", std::nullopt}}) {
        EXPECT_EQ(stripSaplPrefix(c.program), c.group) << c.program;
        EXPECT_EQ(inSql(c.program), c.group) << c.program;
    }
    // exec returns text, in which NULL reads as "", so the first column asks IS NULL explicitly.
    // The number 12 is read as the text "12", which has no prefix and gives NULL.
    EXPECT_EQ(db.exec(fmt::format("SELECT {0}(NULL) IS NULL, {0}(12);", kStripSaplPrefixFunction)).value().rows,
              (std::vector<std::vector<std::string>>{{"1", ""}}));
}

} // namespace
