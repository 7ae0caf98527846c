// The SQL state a record set carries on a table of a local database.
#include "DSTable.h"
#include "sqlite3xt/IRecSet.h"
#include "sqlite3xt/SqlRecSetData.h"
#include "sqlite3xt/testing/LegacyDbTestSupport.h"

using namespace zl::abap;
using namespace zl::abap::table;
using namespace zl::abap::table::test;

namespace {

class LocalTable : public DSTable {
public:
    LocalTable(DbSqliteConnection* connection, std::shared_ptr<util::ILogger> logger)
        : DSTable(DS_KIND_SQL_TABLE, L"T", L"", L"", std::move(logger)), connection_(connection)
    {
    }
    DbSqliteConnection* getDbConnection() override { return connection_; }

private:
    DbSqliteConnection* connection_;
};

class RecordSetStateTest : public LegacyDbTest {};

TEST_F(RecordSetStateTest, LocalTablesGetAFreshSqlStatePerRecordSet)
{
    auto connection = connect();
    LocalTable table(connection.get(), log.logger);
    IRecSet recordSet(&table);
    SqlRecSetData* state = recordSet.sqlData();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->fetchState, 0);
    EXPECT_EQ(state->statement, nullptr);
    EXPECT_EQ(state->ownConnection, nullptr);
    EXPECT_TRUE(state->fields.owns());

    state->readPosition = 5;
    state->ownConnection = std::make_unique<sqlite3xt::Sqlite3DbConnection>(
        util::toWStringOrEmpty(connection->getDbPath()), log.logger.get(), L"initRd", nullptr);
    state->ownConnection->getSqliteDb();
    const std::string path = util::toUtf8(connection->getDbPath());
    EXPECT_EQ(openDescriptorsOf(path), 1);
    recordSet.resetData();
    ASSERT_NE(recordSet.sqlData(), nullptr);
    EXPECT_EQ(recordSet.sqlData()->readPosition, 0);
    EXPECT_EQ(openDescriptorsOf(path), 0) << "the old state's connection is closed";
}

} // namespace
