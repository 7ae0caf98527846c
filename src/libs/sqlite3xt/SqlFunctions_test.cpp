#include "SqlFunctions.h"
#include "sqlite3xt/testing/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace zl::abap::sqlite3xt;
using namespace zl::abap::sqlite3xt::test;

namespace {
struct FunctionCase {
    std::string_view expression;
    SqliteVariant result;       // when the call succeeds
    int errorCode = SQLITE_OK;  // otherwise
    std::string_view errorMessage = {};
};

FunctionCase fails(std::string_view expression, int code, std::string_view message)
{
    return {expression, nullptr, code, message};
}

// Text with malformed UTF-8 comes from blobs: CAST(X'..' AS TEXT).
const FunctionCase kCases[] = {
    // charindex, well-formed text
    {"charindex('b', 'abc')", int64_t{2}},
    {"charindex('c', 'abcabc', 4)", int64_t{6}},
    {"charindex('c', 'abcabc', 7)", int64_t{0}},
    {"charindex('a', 'abc', 0)", int64_t{1}},
    {"charindex('a', 'abc', -5)", int64_t{1}},
    {"charindex('', 'abc')", int64_t{0}},
    {"charindex('x', 'abc')", int64_t{0}},
    {"charindex('B', 'abc')", int64_t{0}},
    {"charindex(NULL, 'abc')", nullptr},
    {"charindex('a', NULL)", nullptr},
    {"charindex('a', 'abc', NULL)", int64_t{1}},
    {"charindex('b', 'üb')", int64_t{2}},
    {"charindex('abcd', 'abc')", int64_t{0}},
    {"charindex('bc', 'abcbc', 3)", int64_t{4}},
    {"charindex('ü', 'aüü', 3)", int64_t{3}},
    {"charindex('€b', 'a€€b')", int64_t{3}},
    {"charindex('😀', 'a😀')", int64_t{2}},
    {"charindex('3', 12345)", int64_t{3}},
    {"charindex('c', 'abcabc', '5')", int64_t{6}},
    {"charindex('a', 'abc', 9223372036854775807)", int64_t{0}},
    {"charindex('a', 'abc', -9223372036854775807 - 1)", int64_t{1}},
    // charindex, malformed UTF-8: invalid sequences equal U+FFFD (EF BF BD)
    {"charindex('A', CAST(X'C341' AS TEXT))", int64_t{2}},
    {"charindex(CAST(X'C341' AS TEXT), 'xA')", int64_t{0}},
    {"charindex('b', CAST(X'8062' AS TEXT))", int64_t{2}},
    {"charindex(CAST(X'EFBFBD' AS TEXT), CAST(X'61FF62' AS TEXT))", int64_t{2}},
    {"charindex(CAST(X'EFBFBD' AS TEXT), CAST(X'61C080' AS TEXT))", int64_t{2}},
    {"charindex(CAST(X'EFBFBD' AS TEXT), CAST(X'C001' AS TEXT))", int64_t{1}},
    {"charindex(CAST(X'EFBFBD' AS TEXT), CAST(X'EDA080' AS TEXT))", int64_t{1}},
    {"charindex(CAST(X'EFBFBD' AS TEXT), CAST(X'EFBFBE' AS TEXT))", int64_t{1}},
    {"charindex(CAST(X'EFBFBD' AS TEXT), CAST(X'61E282' AS TEXT))", int64_t{2}},
    {"charindex(CAST(X'C3' AS TEXT), CAST(X'61C3' AS TEXT))", int64_t{2}},
    {"charindex(CAST(X'F0' AS TEXT), 'abc')", int64_t{0}},
    // padr
    {"padr('ab', 5)", std::string("ab   ")},
    {"padr('abcdef', 3)", std::string("abcdef")},
    {"hex(padr('ü', 2))", std::string("C3BC20")},
    {"padr('😀', 2)", std::string("😀 ")},
    {"padr('', 3)", std::string("   ")},
    {"padr(12, 4)", std::string("12  ")},
    {"padr(NULL, 5)", nullptr},
    {"padr('ab', NULL)", std::string("ab")},
    {"hex(padr(CAST(X'80' AS TEXT), 3))", std::string("802020")},
    {"hex(padr(CAST(X'C3A9A9' AS TEXT), 3))", std::string("C3A9A92020")},
    {"hex(padr(CAST(X'41C3' AS TEXT), 3))", std::string("41C320")},
    fails("padr('ab', -1)", SQLITE_ERROR, "domain error"),
    {"padr(NULL, -1)", nullptr}, // a NULL text wins over the length
    fails("padr('ab', 9223372036854775807)", SQLITE_NOMEM, "out of memory"),
    fails("padr('ab', 2147483391)", SQLITE_NOMEM, "out of memory"), // buffer of exactly 2^31 - 256
    fails("padr('ab', 2147483390)", SQLITE_TOOBIG, "string or blob too big"),
};

std::string describe(const SqliteVariant& value)
{
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>)
                return "NULL";
            else if constexpr (std::is_same_v<T, std::string>)
                return "'" + v + "'";
            else if constexpr (std::is_same_v<T, std::vector<std::byte>>)
                return "blob";
            else
                return std::to_string(v);
        },
        value);
}
} // namespace

using SqlFunctionsTest = SqliteTest;

TEST_F(SqlFunctionsTest, CharindexAndPadrTable)
{
    auto db = openMemoryDb();
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.expression));
        Statement statement(*db, SqlStatement(fmt::format("SELECT {}", c.expression)), log.logger);
        auto stepped = statement.executeStep();
        if (c.errorCode != SQLITE_OK) {
            ASSERT_FALSE(stepped);
            EXPECT_EQ(stepped.error().code, c.errorCode);
            EXPECT_EQ(stepped.error().message, c.errorMessage);
            continue;
        }
        ASSERT_TRUE(stepped) << stepped.error().message;
        EXPECT_EQ(describe(statement.getColumn(0)), describe(c.result));
    }
}

// Counts summed per group: where SUM fails the whole statement, sum_held stays
// at the limit; otherwise both agree.
TEST_F(SqlFunctionsTest, SumHeldStaysAtTheLimitWhereSumOverflows)
{
    auto db = openMemoryDb();
    ASSERT_TRUE(db->exec("CREATE TABLE C (K, N); INSERT INTO C VALUES ('big', 9223372036854775807), ('big', 1), "
                         "('big', 5), ('low', -9223372036854775807), ('low', -2), ('ok', 2), ('ok', NULL), "
                         "('ok', 3), ('none', NULL);"));
    const auto held = db->exec("SELECT K, ifnull(sum_held(N), 'NULL') FROM C GROUP BY K ORDER BY K;");
    ASSERT_TRUE(held) << held.error().message;
    std::vector<std::string> rows;
    for (const auto& row : held->rows)
        rows.push_back(row.at(0) + "=" + row.at(1));
    EXPECT_EQ(rows, (std::vector<std::string>{"big=9223372036854775807", "low=-9223372036854775808", "none=NULL",
                                              "ok=5"}));
    const auto summed = db->exec("SELECT sum(N) FROM C WHERE K = 'big';");
    ASSERT_FALSE(summed);
    EXPECT_EQ(summed.error().message, "integer overflow");
}

TEST(SqlFunctions, RegisteredOnABareConnection)
{
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &connection), SQLITE_OK);
    registerSqlFunctions(connection);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(connection, "SELECT charindex('c', 'abc'), padr('x', 2)", -1, &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(statement, 0), 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)), "x ");
    sqlite3_finalize(statement);
    sqlite3_close(connection);
}

TEST(SqlFunctions, ARefusedRegistrationThrows)
{
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &connection), SQLITE_OK);
    registerSqlFunctions(connection);
    sqlite3_stmt* running = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(connection, "SELECT 1 UNION ALL SELECT 2", -1, &running, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(running), SQLITE_ROW);
    // SQLite refuses to redefine a function while a statement of the connection runs.
    EXPECT_THROW(registerSqlFunctions(connection), SqliteException);
    sqlite3_finalize(running);
    EXPECT_NO_THROW(registerSqlFunctions(connection));
    sqlite3_close(connection);
}
