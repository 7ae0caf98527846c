// Build-modifications documents made from the work tables of one transport.
#include "BuildModsPayload.h"

#include "http/BuildMap.h"
#include "sqlite3xt/SqliteCpp.h"
#include "util/testing/CapturedLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace zl::abap;
using namespace zl::abap::mods::detail;
using ::testing::ElementsAre;
using ::testing::Contains;
using ::testing::IsEmpty;
using json = nlohmann::json;

namespace {

using Cells = std::vector<std::optional<std::string>>;

// TRANSPORT_NUM, TYPE, NAME, METHODTYPE, METHOD, PACKAGE, NONCODE_NAME, NONCODE_TYPE
Cells change(std::string transport, std::string type, std::string name, std::string methodType, std::string method,
             std::optional<std::string> package, std::string nonCodeName = "", std::string nonCodeType = "")
{
    // Leaving out the last two arguments stores empty strings, not NULLs, which makes the row a
    // change of the code itself.
    return {transport, type, name, methodType, method, package, nonCodeName, nonCodeType};
}

// The path is built from the source directory, so the file is found from whatever directory the
// test runs in, and an update writes into the source tree.
const std::filesystem::path kGoldenDocument = ZL_SOURCE_DIR "/src/watcher/buildmods/testdata/build_mods_document.json";

http::BuildSessionParams sessionParams()
{
    return {.checksum = "1",
            .appName = "ERP",
            .buildName = "QASK900001|2025-03-04T05:06:07Z",
            .branchName = "QAS sapqas"};
}

// The fixed time and ids make the meta part the same on every run, which the golden comparison
// needs.
BuildSessionAfterParams afterParams()
{
    return {.buildSessionId = "bs-7", .description = "empty", .generated = 1741064767123, .agentId = "agent-1"};
}

// The document with modules and files sorted: the order carries no meaning.
json canonical(http::BuildMods mods)
{
    // The document is taken by value, so sorting does not reorder the caller's copy. Methods are
    // left unsorted because their order follows the rows and is part of what is tested.
    std::ranges::sort(mods.modifications, {}, &http::ModuleModifications::uniqueModuleId);
    for (auto& module : mods.modifications)
        std::ranges::sort(module.files, {}, &http::BuildFile::logicalPath);
    return json::parse(http::toJsonText(mods));
}

// Gives each test its own in-memory database with both work tables and a captured log. A test
// fills the tables through changes() and deleted(), then calls serialize() and checks the document
// or the log.
class BuildModsPayloadTest : public ::testing::Test {
protected:
    BuildModsPayloadTest() : db(":memory:", log.iLogger(), crypto::UnprotectedBlob{}, sqlite3xt::Mode::ReadWriteCreate)
    {
        // The column order must match the cells that change() and the deleted rows list, because
        // insert() names no columns and relies on position.
        db.exec("CREATE TABLE UNION_ALL_OBJS_WITH_DEVCLASS (TRANSPORT_NUM TEXT, TYPE TEXT, NAME TEXT, "
                "METHODTYPE TEXT, METHOD TEXT, PACKAGE TEXT, NONCODE_NAME TEXT, NONCODE_TYPE TEXT);"
                "CREATE TABLE DELETED_OBJS (TRANSPORT_NUM TEXT, TYPE TEXT, PARENT_NAME TEXT, NAME TEXT);")
            .value();
    }

    void insert(const std::string& table, const std::vector<Cells>& rows)
    {
        for (const auto& row : rows) {
            // Builds the placeholder list by overwriting every second comma: 4 cells give 7
            // characters, which become ?,?,?,?.
            std::string marks(2 * row.size() - 1, ',');
            for (std::size_t i = 0; i < marks.size(); i += 2)
                marks[i] = '?';
            sqlite3xt::Statement statement(
                db, sqlite3xt::SqlStatement("INSERT INTO " + table + " VALUES (" + marks + ")"), log.iLogger());
            for (std::size_t i = 0; i < row.size(); ++i) {
                // An empty optional is bound as SQL NULL, which the code under test treats
                // differently from an empty string. Parameters count from 1, hence i + 1.
                if (row[i])
                    statement.bind(static_cast<int>(i + 1), std::string_view(*row[i])).value();
                else
                    statement.bind(static_cast<int>(i + 1), nullptr).value();
            }
            statement.execute().value();
        }
    }
    void changes(const std::vector<Cells>& rows) { insert("UNION_ALL_OBJS_WITH_DEVCLASS", rows); }
    // TRANSPORT_NUM, TYPE, PARENT_NAME, NAME
    void deleted(const std::vector<Cells>& rows) { insert("DELETED_OBJS", rows); }

    http::BuildMods serialize(const std::string& transport = "QASK900001")
    {
        // The table names are passed in this order because DbParams is filled by position:
        // modifications, deleted, transport.
        return serializeData(db, {"UNION_ALL_OBJS_WITH_DEVCLASS", "DELETED_OBJS", transport}, "cust-42",
                             sessionParams(), afterParams());
    }

    // Looks modules and files up by name, since their order in the document is undefined. The
    // returned reference points into mods, so the document must outlive it.
    static const http::BuildFile& fileOf(const http::BuildMods& mods, const std::string& package,
                                         const std::string& path)
    {
        const auto module = std::ranges::find(mods.modifications, package, &http::ModuleModifications::uniqueModuleId);
        EXPECT_NE(module, mods.modifications.end()) << package;
        const auto file = std::ranges::find(module->files, path, &http::BuildFile::logicalPath);
        EXPECT_NE(file, module->files.end()) << path;
        return *file;
    }

    // Declared before the database because the database is constructed with this log's logger and
    // must be destroyed before it.
    zl::abap::testing::CapturedLog log;
    sqlite3xt::Db db;
};

TEST_F(BuildModsPayloadTest, DeletedRowsBecomePathsOrMethodsInRowOrderWithDuplicates)
{
    // Types are mixed so that both output lists have to keep their own order. ZPROG2 appears twice
    // on purpose, and the last row belongs to another transport and must not show up.
    deleted({{"QASK900001", "CLAS", "", "ZCL_OLD"},
             {"QASK900001", "METH", "ZCL_A", "M9"},
             {"QASK900001", "PROG", "", "ZPROG2"},
             {"QASK900001", "FUGR", "", "/NS/FG_OLD"},
             {"QASK900001", "FUNC", "", "Z_GONE"},
             {"QASK900001", "INCL", "LZFGF01", "LZFGF01"},
             {"QASK900001", "PROG", "", "ZPROG2"},
             {"QASK900002", "PROG", "", "ZOTHER"}});

    const auto mods = serialize();

    // The slashes of a namespaced name become backslashes in a path, as the slash already
    // separates type from name.
    EXPECT_THAT(mods.techSpecificInfo.deletedPaths, ElementsAre("CLAS/ZCL_OLD", "FUGR/\\NS\\FG_OLD"));
    // An empty parent is left out of the id, giving PROG|ZPROG2, while the include keeps its
    // parent even though both names are equal.
    EXPECT_THAT(mods.techSpecificInfo.deletedMethods,
                ElementsAre("METH|ZCL_A|M9", "PROG|ZPROG2", "FUNC|Z_GONE", "INCL|LZFGF01|LZFGF01", "PROG|ZPROG2"));
    EXPECT_THAT(mods.modifications, IsEmpty());
}

TEST_F(BuildModsPayloadTest, RowsOfOneUniqueIdInOneFileMergeIntoOneChangedMethod)
{
    // The non-code row comes first, so the method starts as unchanged and the second row has to
    // raise it to changed without losing the list.
    changes({change("QASK900001", "CLAS", "ZCL_A", "METH", "M1", "ZPKG", "ZTAB", "TABL"),
             change("QASK900001", "CLAS", "ZCL_A", "METH", "M1", "ZPKG")});

    const auto mods = serialize();

    ASSERT_EQ(mods.modifications.size(), 1u);
    const auto& file = fileOf(mods, "ZPKG", "ZPKG/CLAS/ZCL_A");
    EXPECT_EQ(file.physicalPath, file.logicalPath);
    ASSERT_EQ(file.methods.size(), 1u);
    const auto& method = file.methods[0];
    EXPECT_EQ(method.uniqueId, "METH|ZCL_A|M1");
    EXPECT_EQ(method.displayName, "METH M1");
    EXPECT_EQ(method.techSpecificInfo.status, http::Status::changed);
    ASSERT_TRUE(method.techSpecificInfo.nonCodeChanges);
    EXPECT_THAT(*method.techSpecificInfo.nonCodeChanges,
                ElementsAre(http::NonCodeChange{"ZTAB", "TABL", "TABL|ZTAB"}));
    EXPECT_EQ(method.hash, std::nullopt);
    EXPECT_EQ(method.sigHash, std::nullopt);
}

// Covers the three mixes of rows a method can have: non-code only, both kinds, and code only. The
// merge test above has the non-code row first; here the code row leads.
TEST_F(BuildModsPayloadTest, StatusFollowsWhetherAnyRowChangedTheCodeItself)
{
    // Non-code rows only: unchanged with every non-code change, in row order.
    changes({change("QASK900001", "PROG", "ZREPORT", "PROG", "ZREPORT", "ZPKG", "ZTAB", "TABL"),
             change("QASK900001", "PROG", "ZREPORT", "PROG", "ZREPORT", "ZPKG", "ZENH_IMPL", "ENHO"),
             // A code row first, a non-code row later: stays changed.
             change("QASK900001", "FUGR", "ZFG", "FUNC", "Z_FM", "ZPKG"),
             change("QASK900001", "FUGR", "ZFG", "FUNC", "Z_FM", "ZPKG", "ZTAB", "TABL"),
             // A code row alone: changed, no list.
             change("QASK900001", "FUGR", "ZFG", "INCL", "LZFGF01", "ZPKG")});

    const auto mods = serialize();

    const auto& report = fileOf(mods, "ZPKG", "ZPKG/PROG/ZREPORT").methods;
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].techSpecificInfo.status, http::Status::unchanged);
    EXPECT_THAT(report[0].techSpecificInfo.nonCodeChanges.value(),
                ElementsAre(http::NonCodeChange{"ZTAB", "TABL", "TABL|ZTAB"},
                            http::NonCodeChange{"ZENH_IMPL", "ENHO", "ENHO|ZENH_IMPL"}));

    const auto& group = fileOf(mods, "ZPKG", "ZPKG/FUGR/ZFG").methods;
    // Three rows give two methods, because the two Z_FM rows share one id.
    ASSERT_EQ(group.size(), 2u);
    EXPECT_EQ(group[0].uniqueId, "FUNC|Z_FM");
    EXPECT_EQ(group[0].techSpecificInfo.status, http::Status::changed);
    EXPECT_EQ(group[0].techSpecificInfo.nonCodeChanges.value().size(), 1u);
    // An include's id carries its group, whereas the function module's id above does not.
    EXPECT_EQ(group[1].uniqueId, "INCL|ZFG|LZFGF01");
    EXPECT_EQ(group[1].techSpecificInfo.status, http::Status::changed);
    EXPECT_EQ(group[1].techSpecificInfo.nonCodeChanges, std::nullopt);
}

// Merging is kept per file, so the code row under ZPKG_B must not turn the method under ZPKG_A
// into a changed one.
TEST_F(BuildModsPayloadTest, OneUniqueIdInTwoFilesGivesOneMethodInEach)
{
    // The same function module id reached through two groups of two packages.
    changes({change("QASK900001", "FUGR", "ZFG_A", "FUNC", "Z_FM", "ZPKG_A", "ZTAB", "TABL"),
             change("QASK900001", "FUGR", "ZFG_B", "FUNC", "Z_FM", "ZPKG_B"),
             change("QASK900001", "FUGR", "ZFG_A", "FUNC", "Z_FM", "ZPKG_A", "ZTAB2", "TABL")});

    const auto mods = serialize();

    EXPECT_EQ(mods.modifications.size(), 2u);
    const auto& first = fileOf(mods, "ZPKG_A", "ZPKG_A/FUGR/ZFG_A").methods;
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].techSpecificInfo.status, http::Status::unchanged);
    // The two ZPKG_A rows are separated by the ZPKG_B row and still end up in one method with both
    // non-code changes.
    EXPECT_EQ(first[0].techSpecificInfo.nonCodeChanges.value().size(), 2u);
    const auto& second = fileOf(mods, "ZPKG_B", "ZPKG_B/FUGR/ZFG_B").methods;
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].uniqueId, "FUNC|Z_FM");
    EXPECT_EQ(second[0].techSpecificInfo.status, http::Status::changed);
    EXPECT_EQ(second[0].techSpecificInfo.nonCodeChanges, std::nullopt);
}

TEST_F(BuildModsPayloadTest, RowWithoutPackageIsSkippedWithWarning)
{
    // Its non-code columns may be NULL too: they are not read.
    changes({{"QASK900001", "PROG", "ZNOPKG", "PROG", "ZNOPKG", std::nullopt, std::nullopt, std::nullopt},
             change("QASK900001", "PROG", "ZPROG", "PROG", "ZPROG", "ZPKG")});

    const auto mods = serialize();

    // One module means the skipped row left nothing behind, not even a module with an empty name,
    // and did not stop the row after it from being read.
    ASSERT_EQ(mods.modifications.size(), 1u);
    EXPECT_EQ(fileOf(mods, "ZPKG", "ZPKG/PROG/ZPROG").methods.size(), 1u);
    EXPECT_THAT(log.lines("warning"),
                Contains("Package is empty for the build modification with transport num 'QASK900001', skipping..."));
}

TEST_F(BuildModsPayloadTest, TransportWithoutRowsGivesTheMetaOnly)
{
    // Both tables hold a row of another transport, so an unfiltered query on either one would make
    // the document differ.
    changes({change("QASK900002", "PROG", "ZPROG", "PROG", "ZPROG", "ZPKG")});
    deleted({{"QASK900002", "PROG", "", "ZPROG"}});

    const auto mods = serialize();

    // Comparing with a whole document whose other fields keep their defaults also catches content
    // that no single check names.
    http::BuildMods expected;
    expected.meta = makeBuildMapRecord(std::nullopt, "cust-42", sessionParams(), afterParams());
    EXPECT_EQ(mods, expected);
    EXPECT_EQ(mods.meta.uniqueModuleId, std::nullopt);
    EXPECT_THAT(log.lines("info"),
                Contains("Serializing data for build modifications with the transport num 'QASK900001'"));
}

// A transport number is a bound value, never SQL text.
TEST_F(BuildModsPayloadTest, TransportNumberWithQuotesSelectsOnlyItsOwnRows)
{
    // The quote inside this number would end the literal early if it were pasted into the SQL
    // text.
    changes({change("QASK'900001", "PROG", "ZPROG", "PROG", "ZPROG", "ZPKG")});
    deleted({{"QASK900001", "PROG", "", "ZPROG"}});

    EXPECT_EQ(serialize("QASK'900001").modifications.size(), 1u);
    // Pasted into the text, this value would make the condition true for every row and bring in
    // the deleted ZPROG. Bound, it equals no stored number and selects nothing.
    EXPECT_THAT(serialize("x' OR '1'='1").techSpecificInfo.deletedMethods, IsEmpty());
}

// An empty string is valid in these columns but NULL is not, and unlike a NULL package it ends the
// run instead of skipping the row.
TEST_F(BuildModsPayloadTest, NullInRequiredColumnThrows)
{
    // Each case has exactly one NULL, in turn in TYPE, METHODTYPE, NONCODE_NAME and NONCODE_TYPE.
    // The package is set in all of them, so the non-code columns are reached.
    const std::vector<Cells> cases{
        {"QASK900001", std::nullopt, "ZPROG", "PROG", "ZPROG", "ZPKG", "", ""},
        {"QASK900001", "PROG", "ZPROG", std::nullopt, "ZPROG", "ZPKG", "", ""},
        {"QASK900001", "PROG", "ZPROG", "PROG", "ZPROG", "ZPKG", std::nullopt, ""},
        {"QASK900001", "PROG", "ZPROG", "PROG", "ZPROG", "ZPKG", "ZTAB", std::nullopt},
    };
    for (const auto& row : cases) {
        // Without this, the bad row of the previous case would still throw and hide a case that no
        // longer does.
        db.exec("DELETE FROM UNION_ALL_OBJS_WITH_DEVCLASS;").value();
        changes({row});
        EXPECT_THROW(serialize(), std::bad_optional_access);
    }
    // Leaves the deleted row's NULL parent as the only possible cause of the exception.
    db.exec("DELETE FROM UNION_ALL_OBJS_WITH_DEVCLASS;").value();
    deleted({{"QASK900001", "METH", std::nullopt, "M1"}});
    EXPECT_THROW(serialize(), std::bad_optional_access);
}

// Only the deleted table is dropped, so a missing table must not pass for a transport without
// deletions. The exception type is left open.
TEST_F(BuildModsPayloadTest, MissingTableThrows)
{
    db.exec("DROP TABLE DELETED_OBJS;").value();
    EXPECT_ANY_THROW(serialize());
}

TEST_F(BuildModsPayloadTest, DocumentEqualsGoldenText)
{
    // The rows cover a namespaced class with two methods in one file, methods with non-code
    // changes only, a plain function module, and a row of another transport that must stay out.
    changes({change("QASK900001", "CLAS", "/NS/CL_B", "METH", "SET", "/NS/PKG_B"),
             change("QASK900001", "CLAS", "/NS/CL_B", "INCL", "/NS/CL_B======================CCIMP", "/NS/PKG_B"),
             change("QASK900001", "CLAS", "ZCL_A", "METH", "M1", "ZPKG", "ZTAB", "TABL"),
             change("QASK900001", "FUGR", "ZFG", "FUNC", "Z_FM", "ZPKG"),
             change("QASK900001", "PROG", "ZREPORT", "PROG", "ZREPORT", "ZPKG", "ZENH", "ENHO"),
             change("QASK900002", "PROG", "ZOTHER", "PROG", "ZOTHER", "ZPKG")});
    deleted({{"QASK900001", "FUNC", "", "Z_FM_OLD"}, {"QASK900001", "CLAS", "", "/NS/CL_OLD"}});

    const json document = canonical(serialize());

    // With the variable set, the file is rewritten from the current output and then read back, so
    // such a run records the result rather than testing it.
    if (std::getenv("ZL_UPDATE_GOLDEN"))
        std::ofstream(kGoldenDocument) << document.dump(2) << "\n";
    std::ifstream golden(kGoldenDocument);
    ASSERT_TRUE(golden) << kGoldenDocument;
    // Both sides are compared as parsed JSON, so indentation and key order do not matter, but
    // array order does, which is why canonical() sorts first.
    EXPECT_EQ(document, json::parse(golden)) << document.dump(2);
}

} // namespace
