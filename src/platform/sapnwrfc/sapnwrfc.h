#pragma once
// The RFC SDK interface the agent's RFC layer is written against, over the
// simulated SAP landscape (see sapsim/README.md). Names follow the SDK; types
// and values are this layer's own. Every function fills the error record it
// is given (which may be null): code and group 0 on success; on failure a
// non-zero code and group with a key and a message.

#include <cstdint>

using SAP_UC = wchar_t;
using SAP_RAW = unsigned char;
using RFC_CHAR = SAP_UC;
using RFC_NUM = SAP_UC;
using RFC_BYTE = SAP_RAW;
using RFC_INT = std::int32_t;
using RFC_INT8 = std::int64_t;
using RFC_FLOAT = double;

enum RFC_RC : int {
    RFC_OK = 0,
    RFC_COMMUNICATION_FAILURE = 1,
    RFC_LOGON_FAILURE = 2,
    RFC_ABAP_RUNTIME_FAILURE = 3,
    RFC_ABAP_MESSAGE = 4,
    RFC_ABAP_EXCEPTION = 5,
    RFC_CLOSED = 6,
    RFC_INVALID_HANDLE = 13,
    RFC_EXTERNAL_FAILURE = 15,
    RFC_NOT_FOUND = 17,
    RFC_ILLEGAL_STATE = 19,
    RFC_INVALID_PARAMETER = 20,
    RFC_CONVERSION_FAILURE = 22,
    RFC_BUFFER_TOO_SMALL = 23,
    RFC_TABLE_MOVE_BOF = 24,
    RFC_TABLE_MOVE_EOF = 25,
};

enum RFC_ERROR_GROUP : int {
    OK = 0,
    ABAP_APPLICATION_FAILURE = 1,
    ABAP_RUNTIME_FAILURE = 2,
    LOGON_FAILURE = 3,
    COMMUNICATION_FAILURE = 4,
    EXTERNAL_RUNTIME_FAILURE = 5,
    EXTERNAL_APPLICATION_FAILURE = 6,
    EXTERNAL_AUTHORIZATION_FAILURE = 7,
};

struct RFC_ERROR_INFO {
    RFC_RC code;
    RFC_ERROR_GROUP group;
    SAP_UC key[128];
    SAP_UC message[512];
};

enum RFCTYPE : int {
    RFCTYPE_CHAR = 0,
    RFCTYPE_DATE = 1,
    RFCTYPE_BCD = 2,
    RFCTYPE_TIME = 3,
    RFCTYPE_BYTE = 4,
    RFCTYPE_TABLE = 5,
    RFCTYPE_NUM = 6,
    RFCTYPE_FLOAT = 7,
    RFCTYPE_INT = 8,
    RFCTYPE_INT2 = 9,
    RFCTYPE_INT1 = 10,
    RFCTYPE_STRUCTURE = 17,
    RFCTYPE_DECF16 = 23,
    RFCTYPE_DECF34 = 24,
    RFCTYPE_STRING = 29,
    RFCTYPE_XSTRING = 30,
    RFCTYPE_INT8 = 31,
};

enum RFC_DIRECTION : int { RFC_IMPORT = 0x01, RFC_EXPORT = 0x02, RFC_CHANGING = 0x03, RFC_TABLES = 0x07 };

struct RFC_CONNECTION_PARAMETER {
    const SAP_UC* name;
    const SAP_UC* value;
};

// Lengths and offsets in bytes; nuc for one byte per character, uc for two.
struct RFC_FIELD_DESC;
struct RFC_PARAMETER_DESC;

// Opaque handles. A structure, table or row handle taken from a function
// lives until that function is destroyed; description handles live for the
// whole process.
struct RFC_CONNECTION_HANDLE_s;
struct RFC_FUNCTION_DESC_HANDLE_s;
struct RFC_TYPE_DESC_HANDLE_s;
struct RFC_DATA_CONTAINER_s;
using RFC_CONNECTION_HANDLE = RFC_CONNECTION_HANDLE_s*;
using RFC_FUNCTION_DESC_HANDLE = RFC_FUNCTION_DESC_HANDLE_s*;
using RFC_TYPE_DESC_HANDLE = RFC_TYPE_DESC_HANDLE_s*;
using DATA_CONTAINER_HANDLE = RFC_DATA_CONTAINER_s*;
using RFC_FUNCTION_HANDLE = DATA_CONTAINER_HANDLE;
using RFC_STRUCTURE_HANDLE = DATA_CONTAINER_HANDLE;
using RFC_TABLE_HANDLE = DATA_CONTAINER_HANDLE;

struct RFC_FIELD_DESC {
    SAP_UC name[30 + 1];
    RFCTYPE type;
    unsigned nucLength;
    unsigned nucOffset;
    unsigned ucLength;
    unsigned ucOffset;
    unsigned decimals;
    RFC_TYPE_DESC_HANDLE typeDescHandle;
};

struct RFC_PARAMETER_DESC {
    SAP_UC name[30 + 1];
    RFCTYPE type;
    RFC_DIRECTION direction;
    unsigned nucLength;
    unsigned ucLength;
    unsigned decimals;
    RFC_TYPE_DESC_HANDLE typeDescHandle;
    SAP_UC defaultValue[30 + 1];
    SAP_UC parameterText[79 + 1];
    RFC_BYTE optional;
};

struct RFC_ATTRIBUTES {
    SAP_UC dest[64 + 1];
    SAP_UC host[100 + 1];
    SAP_UC partnerHost[100 + 1];
    SAP_UC sysNumber[2 + 1];
    SAP_UC sysId[8 + 1];
    SAP_UC client[3 + 1];
    SAP_UC user[12 + 1];
    SAP_UC language[2 + 1];
    SAP_UC isoLanguage[2 + 1];
    SAP_UC codepage[4 + 1];
    SAP_UC partnerCodepage[4 + 1];
    SAP_UC rel[4 + 1];
    SAP_UC partnerRel[4 + 1];
    SAP_UC kernelRel[4 + 1];
    SAP_UC partnerBytesPerChar[1 + 1];
    SAP_UC partnerSystemCodepage[4 + 1];
    SAP_UC partnerIP[15 + 1];
};

// The SDK version, e.g. 7540 627 40 for "7540.627.40.0"; any pointer may be null.
const SAP_UC* RfcGetVersion(unsigned* majorVersion, unsigned* minorVersion, unsigned* patchLevel);
RFC_RC RfcSetCpicKeepalive(unsigned timeoutSeconds, RFC_ERROR_INFO* errorInfo);

// Connections. Parameter names ignore case: ashost, sysnr, client, user, passwd, lang, saprouter.
RFC_CONNECTION_HANDLE RfcOpenConnection(const RFC_CONNECTION_PARAMETER* parameters, unsigned parameterCount,
                                        RFC_ERROR_INFO* errorInfo);
RFC_RC RfcCloseConnection(RFC_CONNECTION_HANDLE connection, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcIsConnectionHandleValid(RFC_CONNECTION_HANDLE connection, int* isValid, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcGetConnectionAttributes(RFC_CONNECTION_HANDLE connection, RFC_ATTRIBUTES* attributes,
                                  RFC_ERROR_INFO* errorInfo);
RFC_RC RfcPing(RFC_CONNECTION_HANDLE connection, RFC_ERROR_INFO* errorInfo);

// Descriptions.
RFC_FUNCTION_DESC_HANDLE RfcGetFunctionDesc(RFC_CONNECTION_HANDLE connection, const SAP_UC* name,
                                            RFC_ERROR_INFO* errorInfo);
RFC_TYPE_DESC_HANDLE RfcGetTypeDesc(RFC_CONNECTION_HANDLE connection, const SAP_UC* name, RFC_ERROR_INFO* errorInfo);
// Drop cached metadata; handles given out before stay valid.
RFC_RC RfcRemoveFunctionDesc(const SAP_UC* repositoryId, const SAP_UC* name, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcRemoveTypeDesc(const SAP_UC* repositoryId, const SAP_UC* name, RFC_ERROR_INFO* errorInfo);
RFC_FUNCTION_DESC_HANDLE RfcDescribeFunction(RFC_FUNCTION_HANDLE function, RFC_ERROR_INFO* errorInfo);
RFC_TYPE_DESC_HANDLE RfcDescribeType(DATA_CONTAINER_HANDLE container, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcGetFunctionName(RFC_FUNCTION_DESC_HANDLE description, SAP_UC name[30 + 1], RFC_ERROR_INFO* errorInfo);
RFC_RC RfcGetParameterCount(RFC_FUNCTION_DESC_HANDLE description, unsigned* count, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcGetParameterDescByIndex(RFC_FUNCTION_DESC_HANDLE description, unsigned index, RFC_PARAMETER_DESC* parameter,
                                  RFC_ERROR_INFO* errorInfo);
RFC_RC RfcGetParameterDescByName(RFC_FUNCTION_DESC_HANDLE description, const SAP_UC* name,
                                 RFC_PARAMETER_DESC* parameter, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcGetTypeName(RFC_TYPE_DESC_HANDLE type, SAP_UC name[30 + 1], RFC_ERROR_INFO* errorInfo);
RFC_RC RfcGetFieldCount(RFC_TYPE_DESC_HANDLE type, unsigned* count, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcGetFieldDescByIndex(RFC_TYPE_DESC_HANDLE type, unsigned index, RFC_FIELD_DESC* field,
                              RFC_ERROR_INFO* errorInfo);
RFC_RC RfcGetFieldDescByName(RFC_TYPE_DESC_HANDLE type, const SAP_UC* name, RFC_FIELD_DESC* field,
                             RFC_ERROR_INFO* errorInfo);
RFC_RC RfcGetTypeLength(RFC_TYPE_DESC_HANDLE type, unsigned* nucLength, unsigned* ucLength,
                        RFC_ERROR_INFO* errorInfo);

// Functions.
RFC_FUNCTION_HANDLE RfcCreateFunction(RFC_FUNCTION_DESC_HANDLE description, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcDestroyFunction(RFC_FUNCTION_HANDLE function, RFC_ERROR_INFO* errorInfo);
// Return codes of a failed call: 1 communication failure (the connection is
// then broken), 3 ABAP runtime error, 4 ABAP message, 5 ABAP exception, 13
// invalid handle.
RFC_RC RfcInvoke(RFC_CONNECTION_HANDLE connection, RFC_FUNCTION_HANDLE function, RFC_ERROR_INFO* errorInfo);

// Structures and tables.
RFC_RC RfcGetStructure(DATA_CONTAINER_HANDLE container, const SAP_UC* name, RFC_STRUCTURE_HANDLE* structure,
                       RFC_ERROR_INFO* errorInfo);
RFC_RC RfcGetTable(DATA_CONTAINER_HANDLE container, const SAP_UC* name, RFC_TABLE_HANDLE* table,
                   RFC_ERROR_INFO* errorInfo);
// Copies the structure's values into the parameter.
RFC_RC RfcSetStructure(DATA_CONTAINER_HANDLE container, const SAP_UC* name, RFC_STRUCTURE_HANDLE value,
                       RFC_ERROR_INFO* errorInfo);
// Created and cloned structures and tables belong to the caller and live
// until destroyed, whatever becomes of the connection or function they came from.
RFC_STRUCTURE_HANDLE RfcCreateStructure(RFC_TYPE_DESC_HANDLE type, RFC_ERROR_INFO* errorInfo);
RFC_STRUCTURE_HANDLE RfcCloneStructure(RFC_STRUCTURE_HANDLE structure, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcDestroyStructure(RFC_STRUCTURE_HANDLE structure, RFC_ERROR_INFO* errorInfo);
RFC_TABLE_HANDLE RfcCreateTable(RFC_TYPE_DESC_HANDLE rowType, RFC_ERROR_INFO* errorInfo);
RFC_TABLE_HANDLE RfcCloneTable(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcDestroyTable(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo);

// Rows. Field access on a table handle reads and writes its current row.
RFC_RC RfcGetRowCount(RFC_TABLE_HANDLE table, unsigned* rowCount, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcMoveTo(RFC_TABLE_HANDLE table, unsigned index, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcMoveToFirstRow(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcMoveToNextRow(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcMoveToPreviousRow(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcMoveToLastRow(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo);
RFC_STRUCTURE_HANDLE RfcGetCurrentRow(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo);
RFC_STRUCTURE_HANDLE RfcAppendNewRow(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo);
RFC_STRUCTURE_HANDLE RfcInsertNewRow(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcAppendRow(RFC_TABLE_HANDLE table, RFC_STRUCTURE_HANDLE structure, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcDeleteCurrentRow(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcDeleteAllRows(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo);

// Fields of a function (its scalar parameters), a structure or a table's current row.
// RfcGetChars gives text for every fixed-size kind; character fields come
// blank-padded to the buffer, other texts must fit it.
RFC_RC RfcGetChars(DATA_CONTAINER_HANDLE container, const SAP_UC* name, RFC_CHAR* buffer, unsigned bufferLength,
                   RFC_ERROR_INFO* errorInfo);
RFC_RC RfcGetCharsByIndex(DATA_CONTAINER_HANDLE container, unsigned index, RFC_CHAR* buffer, unsigned bufferLength,
                          RFC_ERROR_INFO* errorInfo);
RFC_RC RfcSetChars(DATA_CONTAINER_HANDLE container, const SAP_UC* name, const RFC_CHAR* value, unsigned valueLength,
                   RFC_ERROR_INFO* errorInfo);
RFC_RC RfcSetCharsByIndex(DATA_CONTAINER_HANDLE container, unsigned index, const RFC_CHAR* value,
                          unsigned valueLength, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcGetNum(DATA_CONTAINER_HANDLE container, const SAP_UC* name, RFC_NUM* buffer, unsigned bufferLength,
                 RFC_ERROR_INFO* errorInfo);
RFC_RC RfcGetNumByIndex(DATA_CONTAINER_HANDLE container, unsigned index, RFC_NUM* buffer, unsigned bufferLength,
                        RFC_ERROR_INFO* errorInfo);
RFC_RC RfcSetNum(DATA_CONTAINER_HANDLE container, const SAP_UC* name, const RFC_NUM* value, unsigned valueLength,
                 RFC_ERROR_INFO* errorInfo);
RFC_RC RfcSetNumByIndex(DATA_CONTAINER_HANDLE container, unsigned index, const RFC_NUM* value, unsigned valueLength,
                        RFC_ERROR_INFO* errorInfo);
RFC_RC RfcGetInt(DATA_CONTAINER_HANDLE container, const SAP_UC* name, RFC_INT* value, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcGetIntByIndex(DATA_CONTAINER_HANDLE container, unsigned index, RFC_INT* value, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcSetInt(DATA_CONTAINER_HANDLE container, const SAP_UC* name, RFC_INT value, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcSetIntByIndex(DATA_CONTAINER_HANDLE container, unsigned index, RFC_INT value, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcGetInt8(DATA_CONTAINER_HANDLE container, const SAP_UC* name, RFC_INT8* value, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcSetInt8(DATA_CONTAINER_HANDLE container, const SAP_UC* name, RFC_INT8 value, RFC_ERROR_INFO* errorInfo);
// BYTE fields: the field's bytes, zero-padded to the buffer; a shorter buffer fails.
RFC_RC RfcGetBytes(DATA_CONTAINER_HANDLE container, const SAP_UC* name, SAP_RAW* buffer, unsigned bufferLength,
                   RFC_ERROR_INFO* errorInfo);
RFC_RC RfcGetBytesByIndex(DATA_CONTAINER_HANDLE container, unsigned index, SAP_RAW* buffer, unsigned bufferLength,
                          RFC_ERROR_INFO* errorInfo);
RFC_RC RfcSetBytes(DATA_CONTAINER_HANDLE container, const SAP_UC* name, const SAP_RAW* value, unsigned valueLength,
                   RFC_ERROR_INFO* errorInfo);
RFC_RC RfcSetBytesByIndex(DATA_CONTAINER_HANDLE container, unsigned index, const SAP_RAW* value,
                          unsigned valueLength, RFC_ERROR_INFO* errorInfo);
// STRING fields (and the text of any field); `stringLength` gets the characters written.
RFC_RC RfcGetString(DATA_CONTAINER_HANDLE container, const SAP_UC* name, SAP_UC* buffer, unsigned bufferLength,
                    unsigned* stringLength, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcSetString(DATA_CONTAINER_HANDLE container, const SAP_UC* name, const SAP_UC* value, unsigned valueLength,
                    RFC_ERROR_INFO* errorInfo);
RFC_RC RfcGetStringLength(DATA_CONTAINER_HANDLE container, const SAP_UC* name, unsigned* stringLength,
                          RFC_ERROR_INFO* errorInfo);
RFC_RC RfcGetFloat(DATA_CONTAINER_HANDLE container, const SAP_UC* name, RFC_FLOAT* value, RFC_ERROR_INFO* errorInfo);
RFC_RC RfcSetFloat(DATA_CONTAINER_HANDLE container, const SAP_UC* name, RFC_FLOAT value, RFC_ERROR_INFO* errorInfo);
