#pragma once
// Value and error types shared by the database wrapper.
#include "util/AgentExceptions.h"

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zl::abap::sqlite3xt {

// The error side of every std::expected the wrapper returns.
struct SqliteExecError {
    int code = 0;        // SQLite (extended) result code
    std::string message; // SQLite's English text, or the wrapper's own
};

class SqliteException : public util::AgentException {
public:
    SqliteException(const std::string& message, std::source_location location = std::source_location::current())
        : AgentException(message, location)
    {
    }
    SqliteException(const char* message, std::source_location location = std::source_location::current())
        : AgentException(std::string(message ? message : ""), location)
    {
    }
};

// sqlite3_open_v2 flag sets.
enum class Mode : int {
    ReadWriteCreate = 6,         // READWRITE | CREATE
    ReadWriteCreateUri = 70,     // READWRITE | CREATE | URI
    ReadWriteCreateMemory = 134, // READWRITE | CREATE | MEMORY
};

struct ExecResult {
    std::vector<std::string> columnNames;
    std::vector<std::vector<std::string>> rows;
};

using SqliteVariant = std::variant<int64_t, double, std::string, std::nullptr_t, std::vector<std::byte>>;

// SQLite's fundamental type codes as text: "INTEGER", "REAL", "TEXT", "BLOB", "NULL", else "UNKNOWN".
std::string_view columnTypeName(int type);

} // namespace zl::abap::sqlite3xt
