#pragma once
// The error text of a failed sqlite3_exec, as wide text for the table layer's messages.
#include "util/TextConversion.h"

#include <sqlite3.h>
#include <string>

namespace zl::abap::table {

// The text sqlite3_exec returned (freed here), or the connection's last error.
inline std::wstring takeError(char* error, sqlite3* db)
{
    std::wstring text = util::fromUtf8(error ? error : sqlite3_errmsg(db));
    sqlite3_free(error);
    return text;
}

} // namespace zl::abap::table
