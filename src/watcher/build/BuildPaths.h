#pragma once
// The database files of a pipeline's build actions and of its production
// destination's performance history, all below <userdata>/private.
#include <filesystem>

namespace zl::abap::config {
struct pipeline;
}

namespace zl::abap {

// <private>/BuildMapping/<pipeline>/tables.db: the SAP tables of the build map.
// Every call creates the missing folders (group-shared, 2770).
std::filesystem::path buildMapTablesDbPath(const config::pipeline& pipeline);

// <private>/BuildMapping/<pipeline>/data.db: the saved work database of the build
// map. Every call creates the missing folders.
std::filesystem::path buildMapDataDbPath(const config::pipeline& pipeline);

// <private>/BuildModifications/<pipeline>/tables.db: the SAP tables of the build
// modifications, kept between runs. Every call creates the missing folders.
std::filesystem::path buildModsTablesDbPath(const config::pipeline& pipeline);

// <private>/BuildModifications/<pipeline>/data.db: the saved work database of the
// last build modifications run that found transports. Every call creates the
// missing folders.
std::filesystem::path buildModsDataDbPath(const config::pipeline& pipeline);

// <private>/common/<pipeline>/tables.db: the tables both build actions share.
// Every call creates the missing folders.
std::filesystem::path commonTablesDbPath(const config::pipeline& pipeline);

// The performance-history database of the pipeline's production destination,
// exactly the file that database opens; creates nothing. A destination name that
// would lead out of its folder throws util::TableException.
std::filesystem::path phdDbPath(const config::pipeline& pipeline);

} // namespace zl::abap
