/*
 * Drives the RFC calls against a simulated SAP landscape and checks how field values convert, pad,
 * get cut or fail. The fixture defines one table type, connects and creates an empty table, so a
 * test first appends a row and then works through the row's handle or the table's. Access through
 * the table handle depends on its cursor, which appends and moves shift. A parameterized suite
 * runs each failing call on a fresh fixture, and the last test leaves the table aside to read a
 * function's parameters after invoking it.
 */
#include "sapnwrfc/sapnwrfc.h"
#include "sapsim/TestLandscape.h"

#include <gtest/gtest.h>

#include <string>

using namespace zl::platform::sapsim;

namespace {

// A table with one field of each kind, rows built in a caller-owned table.
class FieldsTest : public ::testing::Test {
protected:
    TestLandscape landscape;
    RFC_ERROR_INFO error{};
    RFC_CONNECTION_HANDLE connection = nullptr;
    RFC_TABLE_HANDLE table = nullptr;

    void SetUp() override
    {
        // Later checks lean on these sizes: C holds 10 characters, X 4 bytes, and P shows 2
        // decimals. The type has to exist before RfcGetTypeDesc asks for it by name below.
        landscape.image().defineTable({L"ZALL",
                                       false,
                                       {{L"C", true, L'C', L"CHAR", 10, 0, {}},
                                        {L"N", false, L'N', L"NUMC", 10, 0, {}},
                                        {L"D", false, L'D', L"DATS", 8, 0, {}},
                                        {L"I", false, L'I', L"INT4", 10, 0, {}},
                                        {L"B", false, L'b', L"INT1", 3, 0, {}},
                                        {L"S", false, L's', L"INT2", 5, 0, {}},
                                        {L"E", false, L'8', L"INT8", 19, 0, {}},
                                        {L"P", false, L'P', L"DEC", 7, 2, {}},
                                        {L"F", false, L'F', L"FLTP", 16, 16, {}},
                                        {L"X", false, L'X', L"RAW", 4, 0, {}},
                                        {L"A", false, L'a', L"D16D", 16, 0, {}},
                                        {L"G", false, L'g', L"STRG", 0, 0, {}}}});
        // Named strings, because the parameter array keeps only their c_str pointers, which must
        // stay valid until RfcOpenConnection returns.
        const std::wstring host = L"sapqas", nr = L"00", client = L"100", user = L"TESTER", pw = L"secret";
        const RFC_CONNECTION_PARAMETER params[] = {{L"ashost", host.c_str()}, {L"sysnr", nr.c_str()},
                                                   {L"client", client.c_str()}, {L"user", user.c_str()},
                                                   {L"passwd", pw.c_str()}};
        connection = RfcOpenConnection(params, 5, &error);
        ASSERT_NE(connection, nullptr);
        table = RfcCreateTable(RfcGetTypeDesc(connection, L"ZALL", &error), &error);
        ASSERT_NE(table, nullptr);
    }

    void TearDown() override
    {
        RfcDestroyTable(table, &error);
        RfcCloseConnection(connection, &error);
    }

    std::wstring chars(DATA_CONTAINER_HANDLE c, const wchar_t* field, unsigned length)
    {
        // Prefilled with '?', so a position the call leaves unwritten fails the comparison instead
        // of passing as a blank. The result is the whole buffer, padding included, with no
        // terminator expected.
        std::wstring buffer(length, L'?');
        EXPECT_EQ(RfcGetChars(c, field, buffer.data(), length, &error), RFC_OK) << std::wstring(error.message);
        return buffer;
    }
};

TEST_F(FieldsTest, EveryKindIsSetAndReadBack)
{
    RFC_STRUCTURE_HANDLE row = RfcAppendNewRow(table, &error);
    ASSERT_EQ(RfcSetChars(row, L"C", L"AB", 2, &error), RFC_OK);
    ASSERT_EQ(RfcSetNum(row, L"N", L"42", 2, &error), RFC_OK);
    ASSERT_EQ(RfcSetChars(row, L"D", L"20240229", 8, &error), RFC_OK);
    ASSERT_EQ(RfcSetInt(row, L"I", -7, &error), RFC_OK);
    ASSERT_EQ(RfcSetInt(row, L"B", 255, &error), RFC_OK);
    ASSERT_EQ(RfcSetInt(row, L"S", -2, &error), RFC_OK);
    ASSERT_EQ(RfcSetInt8(row, L"E", 1LL << 40, &error), RFC_OK);
    ASSERT_EQ(RfcSetChars(row, L"P", L"-12.5", 5, &error), RFC_OK);
    ASSERT_EQ(RfcSetFloat(row, L"F", 0.25, &error), RFC_OK);
    const SAP_RAW raw[] = {0xDE, 0xAD};
    ASSERT_EQ(RfcSetBytes(row, L"X", raw, 2, &error), RFC_OK);
    ASSERT_EQ(RfcSetChars(row, L"A", L"1.5", 3, &error), RFC_OK);
    ASSERT_EQ(RfcSetString(row, L"G", L"long text", 9, &error), RFC_OK);

    // CHAR text is padded with blanks to the caller's buffer, here 2 letters and 10 blanks, and is
    // cut without an error when the buffer is shorter.
    EXPECT_EQ(chars(row, L"C", 12), L"AB          ");
    EXPECT_EQ(chars(row, L"C", 1), L"A");
    SAP_UC num[12];
    ASSERT_EQ(RfcGetNum(row, L"N", num, 12, &error), RFC_OK);
    // NUMC pads with zeros on the left, even past the field's own 10 digits: 42 fills 12 places.
    EXPECT_EQ(std::wstring(num, 12), L"000000000042");
    EXPECT_EQ(chars(row, L"D", 8), L"20240229");
    EXPECT_EQ(chars(row, L"I", 4), L"-7  ");
    RFC_INT i = 0;
    EXPECT_EQ(RfcGetInt(row, L"B", &i, &error), RFC_OK);
    // INT1 is unsigned: 255 would come back as -1 if the byte were sign-extended. INT2 below keeps
    // its sign.
    EXPECT_EQ(i, 255);
    EXPECT_EQ(RfcGetInt(row, L"S", &i, &error), RFC_OK);
    EXPECT_EQ(i, -2);
    RFC_INT8 big = 0;
    EXPECT_EQ(RfcGetInt8(row, L"E", &big, &error), RFC_OK);
    EXPECT_EQ(big, 1LL << 40);
    // A value beyond the RFC_INT range is refused, not truncated; the low 32 bits of 2^40 are all
    // zero, so truncation would give 0.
    EXPECT_EQ(RfcGetInt(row, L"E", &i, &error), RFC_CONVERSION_FAILURE);
    // The missing decimal is filled in: -12.5 with 2 decimals becomes -12.50, exactly the 6
    // characters asked for.
    EXPECT_EQ(chars(row, L"P", 6), L"-12.50");
    RFC_FLOAT f = 0;
    EXPECT_EQ(RfcGetFloat(row, L"F", &f, &error), RFC_OK);
    EXPECT_EQ(f, 0.25);
    SAP_RAW bytes[6];
    EXPECT_EQ(RfcGetBytes(row, L"X", bytes, 6, &error), RFC_OK);
    // Two bytes were set in a field of four and six are read, so the rest must be zeros. Read as
    // characters, the four field bytes give eight hex digits.
    EXPECT_EQ(std::basic_string<SAP_RAW>(bytes, 6), (std::basic_string<SAP_RAW>{0xDE, 0xAD, 0, 0, 0, 0}));
    EXPECT_EQ(chars(row, L"X", 8), L"DEAD0000");
    EXPECT_EQ(chars(row, L"A", 3), L"1.5");
    SAP_UC text[20];
    unsigned length = 0;
    EXPECT_EQ(RfcGetString(row, L"G", text, 20, &length, &error), RFC_OK);
    // Building the string from text relies on a terminator, since the array starts uninitialized;
    // the returned length of 9 leaves that terminator out.
    EXPECT_EQ(std::wstring(text), L"long text");
    EXPECT_EQ(length, 9u);
}

struct ErrorCase {
    const char* what;
    // A plain function pointer, so the lambdas below can't capture and get all they need from the
    // handle and the error record.
    RFC_RC (*call)(DATA_CONTAINER_HANDLE, RFC_ERROR_INFO*);
    RFC_RC rc;
};

class FieldErrors : public FieldsTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(FieldErrors, FailWithAnExternalRuntimeFailure)
{
    // The cases use the table handle, which reads and writes the current row, so one has to exist
    // before the call under test.
    RfcAppendNewRow(table, &error);
    const auto& c = GetParam();
    EXPECT_EQ(c.call(table, &error), c.rc) << c.what;
    EXPECT_EQ(error.group, EXTERNAL_RUNTIME_FAILURE) << c.what;
    EXPECT_NE(std::wstring(error.message), L"") << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FieldErrors,
    ::testing::Values(
        ErrorCase{"unknown field", [](DATA_CONTAINER_HANDLE h, RFC_ERROR_INFO* e) {
                      return RfcSetChars(h, L"NOPE", L"x", 1, e);
                  }, RFC_INVALID_PARAMETER},
        ErrorCase{"index beyond the fields", [](DATA_CONTAINER_HANDLE h, RFC_ERROR_INFO* e) {
                      SAP_UC b[4];
                      return RfcGetCharsByIndex(h, 99, b, 4, e);
                  }, RFC_INVALID_PARAMETER},
        ErrorCase{"text too long", [](DATA_CONTAINER_HANDLE h, RFC_ERROR_INFO* e) {
                      // Eleven characters for a field of 10: setting refuses the excess, while
                      // reading CHAR text into a short buffer cuts it.
                      return RfcSetChars(h, L"C", L"ABCDEFGHIJK", 11, e);
                  }, RFC_BUFFER_TOO_SMALL},
        ErrorCase{"packed text beyond the buffer", [](DATA_CONTAINER_HANDLE h, RFC_ERROR_INFO* e) {
                      // Unlike CHAR text, a number is not cut to fit, as its leading digits alone
                      // would read as another value.
                      SAP_UC b[2];
                      return RfcGetChars(h, L"P", b, 2, e);
                  }, RFC_BUFFER_TOO_SMALL},
        ErrorCase{"letters into NUM", [](DATA_CONTAINER_HANDLE h, RFC_ERROR_INFO* e) {
                      return RfcSetNum(h, L"N", L"4A", 2, e);
                  }, RFC_CONVERSION_FAILURE},
        ErrorCase{"bytes of a CHAR field", [](DATA_CONTAINER_HANDLE h, RFC_ERROR_INFO* e) {
                      // The buffer is larger than the field, so the type alone causes the failure.
                      SAP_RAW b[20];
                      return RfcGetBytes(h, L"C", b, 20, e);
                  }, RFC_CONVERSION_FAILURE},
        ErrorCase{"INT1 out of range", [](DATA_CONTAINER_HANDLE h, RFC_ERROR_INFO* e) {
                      return RfcSetInt(h, L"B", 256, e);
                  }, RFC_CONVERSION_FAILURE},
        ErrorCase{"null name", [](DATA_CONTAINER_HANDLE h, RFC_ERROR_INFO* e) {
                      return RfcSetInt(h, nullptr, 1, e);
                  }, RFC_INVALID_PARAMETER}));

TEST_F(FieldsTest, RowNavigationMovesTheRowThatTableAccessReads)
{
    for (const wchar_t* key : {L"R1", L"R2", L"R3"})
        RfcSetChars(RfcAppendNewRow(table, &error), L"C", key, 2, &error);
    unsigned count = 0;
    EXPECT_EQ(RfcGetRowCount(table, &count, &error), RFC_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(chars(table, L"C", 2), L"R3");
    EXPECT_EQ(RfcMoveToFirstRow(table, &error), RFC_OK);
    EXPECT_EQ(chars(table, L"C", 2), L"R1");
    EXPECT_EQ(RfcMoveToNextRow(table, &error), RFC_OK);
    EXPECT_EQ(RfcMoveToNextRow(table, &error), RFC_OK);
    // Running off the end reports EOF but leaves the cursor on the last row, as the next read
    // shows.
    EXPECT_EQ(RfcMoveToNextRow(table, &error), RFC_TABLE_MOVE_EOF);
    EXPECT_EQ(chars(table, L"C", 2), L"R3");
    // Positions count from 0, so 1 is R2. Deleting it leaves R1 and R3, which is why moving to
    // position 2 later reports EOF.
    EXPECT_EQ(RfcMoveTo(table, 1, &error), RFC_OK);
    EXPECT_EQ(chars(RfcGetCurrentRow(table, &error), L"C", 2), L"R2");
    EXPECT_EQ(RfcDeleteCurrentRow(table, &error), RFC_OK);
    EXPECT_EQ(RfcMoveToFirstRow(table, &error), RFC_OK);
    EXPECT_EQ(RfcMoveToPreviousRow(table, &error), RFC_TABLE_MOVE_BOF);
    EXPECT_EQ(RfcMoveToLastRow(table, &error), RFC_OK);
    EXPECT_EQ(chars(table, L"C", 2), L"R3");
    EXPECT_EQ(RfcMoveTo(table, 2, &error), RFC_TABLE_MOVE_EOF);
    EXPECT_EQ(RfcDeleteAllRows(table, &error), RFC_OK);
    SAP_UC b[2];
    // An emptied table has no current row, which is reported as an illegal state, not as a bad
    // handle.
    EXPECT_EQ(RfcGetChars(table, L"C", b, 2, &error), RFC_ILLEGAL_STATE);
    EXPECT_EQ(error.group, EXTERNAL_RUNTIME_FAILURE);
}

TEST_F(FieldsTest, ARowHandleKeepsItsRow)
{
    RFC_STRUCTURE_HANDLE first = RfcAppendNewRow(table, &error);
    RfcSetChars(first, L"C", L"FIRST", 5, &error);
    RfcSetChars(RfcAppendNewRow(table, &error), L"C", L"SECOND", 6, &error);
    EXPECT_EQ(chars(first, L"C", 5), L"FIRST");
    RFC_STRUCTURE_HANDLE copy = RfcCloneStructure(first, &error);
    ASSERT_EQ(RfcAppendRow(table, copy, &error), RFC_OK);
    // The appended clone has become the current row; without that, the table would still read
    // SECOND here.
    EXPECT_EQ(chars(table, L"C", 5), L"FIRST");
    RfcDestroyStructure(copy, &error);
}

TEST_F(FieldsTest, FunctionParametersAreReachedByNameAndByParameterIndex)
{
    RFC_FUNCTION_DESC_HANDLE d = RfcGetFunctionDesc(connection, L"RFC_SYSTEM_INFO", &error);
    RFC_FUNCTION_HANDLE f = RfcCreateFunction(d, &error);
    ASSERT_EQ(RfcInvoke(connection, f, &error), RFC_OK);
    RFC_PARAMETER_DESC p;
    ASSERT_EQ(RfcGetParameterDescByName(d, L"MAXIMAL_RESOURCES", &p, &error), RFC_OK);
    EXPECT_EQ(p.type, RFCTYPE_INT);
    EXPECT_EQ(p.direction, RFC_EXPORT);
    unsigned count = 0, index = 0;
    RfcGetParameterCount(d, &count, &error);
    for (unsigned k = 0; k < count; ++k) {
        RfcGetParameterDescByIndex(d, k, &p, &error);
        if (std::wstring(p.name) == L"MAXIMAL_RESOURCES")
            index = k;
    }
    RFC_INT value = 0;
    EXPECT_EQ(RfcGetIntByIndex(f, index, &value, &error), RFC_OK);
    EXPECT_EQ(value, 10);
    RFC_TABLE_HANDLE wrong = nullptr;
    // RFCSI_EXPORT is a structure, so asking for it as a table fails although the name exists.
    EXPECT_EQ(RfcGetTable(f, L"RFCSI_EXPORT", &wrong, &error), RFC_INVALID_PARAMETER);
    RFC_STRUCTURE_HANDLE s = nullptr, again = nullptr;
    RfcGetStructure(f, L"RFCSI_EXPORT", &s, &error);
    RfcGetStructure(f, L"RFCSI_EXPORT", &again, &error);
    EXPECT_EQ(s, again);
    // The structure belongs to the function, so the caller can't destroy it on its own.
    EXPECT_EQ(RfcDestroyStructure(s, &error), RFC_ILLEGAL_STATE);
    RfcDestroyFunction(f, &error);
}

} // namespace
