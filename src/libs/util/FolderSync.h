#pragma once
// Making a folder's entries durable: a rename or removal in it survives a crash
// once the folder is synced.
#include <filesystem>

namespace zl::abap::util {

// Syncs `folder`. A file system that cannot sync a folder (EINVAL) passes: the
// entries are changed either way. Throws std::filesystem::filesystem_error.
void syncFolder(const std::filesystem::path& folder);

} // namespace zl::abap::util
