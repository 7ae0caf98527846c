#pragma once
// The footprints type queries and ignored components that a new installation
// and the migration to version 2 both start from: one list for both texts.
#include <string_view>

namespace zl::abap::config {

// TOML lines of [footprints] "typequeries", ending in a line feed.
inline constexpr std::string_view kDefaultFootprintsTypeQueriesToml = R"(typequeries = [
    { type = 'ALL', query = '/1LT/GLP*' },
    { type = 'ALL', query = '/1LT/SAP*' },
    { type = 'ALL', query = '/ICORP/*' },
    { type = 'ALL', query = '/CORVA/*' },
    { type = 'ALL', query = 'RFCPING' },
    { type = 'ALL', query = 'RFC_GET_FUNCTION_INTERFACE' },
    { type = 'ALL', query = 'DDIF_FIELDINFO_GET' },
    { type = 'ALL', query = 'SWNC_COLLECTOR_STARTER' },
    { type = 'ALL', query = 'GET_SYSTEM_TIME_REMOTE' },
    { type = 'ALL', query = 'RFC_SYSTEM_INFO' },
    { type = 'ALL', query = 'SCMON_COLLECT' },
    { type = 'T', query = '/SDF/SMON' },
    { type = 'T', query = 'SE16' },
    { type = 'T', query = 'SE12' },
    { type = 'T', query = 'SE11' },
    { type = 'T', query = 'SE37' },
    { type = 'T', query = 'SE38' },
    { type = 'T', query = 'SESSION_MANAGER' },
]
)";

// TOML line of [componentstoignore] "components", ending in a line feed.
inline constexpr std::string_view kDefaultIgnoredComponentsToml =
    "components = ['SAP_BASIS', 'SAP_UI', 'SAP_GWFND', 'PERSONAS']\n";

} // namespace zl::abap::config
