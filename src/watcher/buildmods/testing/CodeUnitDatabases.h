#pragma once
// Test support for the code-unit tables of the build modifications: the run's
// in-memory work database with IMPORTED_OBJECTS (six TEXT columns) and, attached
// as "sapTables", a tables database on a connection of its own whose copies the
// table readers' own components and scripts make, so that their columns and
// derived values (TFDIR's FUGR and INCLNAME, TMDIR's INCLNAME, WBCROSSGT's TYPE
// and CALLER) are those of a real copy.
#include "build/SqlHelpers.h"
#include "sqlite3xt/SqliteCpp.h"
#include "sqlite3xt/StatementBuilders.h"
#include "table/IncludeCaller.h"
#include "table/TableReader_TADIR.h"
#include "table/TableReader_TFDIR.h"
#include "table/TableReader_TMDIR.h"
#include "table/TableReader_WBCROSSGT.h"
#include "table/TableReader_WBCROSSI.h"
#include "util/TextConversion.h"
#include "util/testing/TempDir.h"

#include <algorithm>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zl::abap::testing {

// One IMPORTED_OBJECTS row; OBJFUNC is the blank of an entry that keeps its object.
struct ImportedObject {
    std::string trkorr, object, objName, actualType, actualName;
};

using TableRows = std::vector<std::vector<std::string>>;

inline constexpr std::string_view kEightColumns[] = {"TRANSPORT_NUM", "TYPE",   "NAME",         "METHODTYPE",
                                                     "METHOD",        "PACKAGE", "NONCODE_NAME", "NONCODE_TYPE"};

class CodeUnitDatabases {
public:
    explicit CodeUnitDatabases(const std::shared_ptr<util::ILogger>& logger)
        : logger_(logger),
          work_(":memory:", logger, crypto::UnprotectedBlob{}, sqlite3xt::Mode::ReadWriteCreateUri),
          tables_(dir_.path() / "tables.db", logger, crypto::UnprotectedBlob{}, sqlite3xt::Mode::ReadWriteCreateUri),
          tfdir_(tables_, logger), tmdir_(tables_, logger)
    {
        // Test data needs no durability; waiting for the disk made each case slow.
        tables_.exec("PRAGMA synchronous = OFF;").value();
        tables_.exec(table::TadirRowProcReader::recreateScript()).value();
        tables_.exec(table::WBCROSSIRowProcReader::recreateScript()).value();
        tables_.exec(table::WBCROSSGTRowProcReader::recreateScript()).value();
        attachDatabase(work_, dir_.path() / "tables.db", "sapTables", logger);
        importObjects({});
    }

    sqlite3xt::Db& work() { return work_; }
    sqlite3xt::Db& tables() { return tables_; }

    // IMPORTED_OBJECTS made anew with exactly these rows.
    void importObjects(const std::vector<ImportedObject>& objects)
    {
        constexpr std::string_view columns[] = {"TRKORR", "OBJECT", "OBJ_NAME", "ACTUAL_TYPE", "ACTUAL_NAME",
                                                "OBJFUNC"};
        constexpr std::string_view types[] = {"TEXT", "TEXT", "TEXT", "TEXT", "TEXT", "TEXT"};
        work_.exec(sqlite3xt::recreateTableStatement("IMPORTED_OBJECTS", columns, types)).value();
        for (const auto& o : objects)
            insert(work_, "IMPORTED_OBJECTS", "", {o.trkorr, o.object, o.objName, o.actualType, o.actualName, " "});
    }

    // ENHO_XREFS as the enhancement step leaves it: eight TEXT columns.
    void makeEnhoXrefs(const TableRows& rows)
    {
        constexpr std::string_view types[] = {"TEXT", "TEXT", "TEXT", "TEXT", "TEXT", "TEXT", "TEXT", "TEXT"};
        work_.exec(sqlite3xt::recreateTableStatement("ENHO_XREFS", kEightColumns, types)).value();
        for (const auto& row : rows)
            insert(work_, "ENHO_XREFS", "", row);
    }

    void addTadir(const std::string& object, const std::string& name, const std::string& devclass)
    {
        insert(tables_, "TADIR", "(OBJECT, OBJ_NAME, DEVCLASS)", {object, name, devclass});
    }
    void addTfdir(std::string_view function, std::string_view program, std::string_view include)
    {
        tfdir_.insertRow(bstrs({function, program, include}));
    }
    void addTmdir(std::string_view clas, std::string_view index, std::string_view method)
    {
        tmdir_.insertRow(bstrs({clas, index, method}));
    }
    void addWbcrossi(const std::string& master, const std::string& name)
    {
        insert(tables_, "WBCROSSI", "(MASTER, NAME, INCLUDE)", {master, name, name});
    }
    // TYPE and CALLER derived from the include as the reader derives them; the
    // reader leaves out the rows it cannot classify.
    void addWbcrossgt(const std::string& name, const std::string& include)
    {
        const auto caller = table::classifyInclude(util::toBstr(include));
        if (caller)
            insert(tables_, "WBCROSSGT", "(NAME, INCLUDE, TYPE, CALLER)",
                   {name, include, util::toUtf8(caller->type), util::toUtf8(caller->caller)});
    }

    // The rows of a work-database table, sorted, each padded to eight columns.
    TableRows rows(std::string_view table)
    {
        auto rows = work_.exec("SELECT * FROM " + std::string(table) + ";").value().rows;
        for (auto& row : rows)
            row.resize(std::size(kEightColumns));
        std::ranges::sort(rows);
        return rows;
    }

private:
    static std::vector<_bstr_t> bstrs(std::initializer_list<std::string_view> texts)
    {
        std::vector<_bstr_t> values;
        for (const auto text : texts)
            values.push_back(util::toBstr(text));
        return values;
    }
    // `columns` is "" for all of them in table order, else "(A, B, ...)".
    void insert(sqlite3xt::Db& db, std::string_view table, std::string_view columns,
                const std::vector<std::string>& values)
    {
        std::string placeholders;
        for (std::size_t i = 0; i < values.size(); ++i)
            placeholders += i == 0 ? "?" : ", ?";
        sqlite3xt::Statement statement(db,
                                       sqlite3xt::SqlStatement(fmt::format("INSERT INTO {} {} VALUES ({})", table,
                                                                           columns, placeholders)),
                                       logger_);
        for (std::size_t i = 0; i < values.size(); ++i)
            statement.bind(static_cast<int>(i) + 1, std::string_view(values[i])).value();
        statement.execute().value();
    }

    std::shared_ptr<util::ILogger> logger_;
    TempDir dir_;
    sqlite3xt::Db work_;
    sqlite3xt::Db tables_;
    table::TableReader_TFDIR tfdir_;
    table::TableReader_TMDIR tmdir_;
};

} // namespace zl::abap::testing
