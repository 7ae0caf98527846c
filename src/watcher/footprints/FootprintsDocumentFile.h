#pragma once
// The footprints document file of a pipeline, replaced whole or not at all:
// a batch that cannot write it must not leave the previous batch's document
// to be uploaded under the current test execution.
#include <filesystem>
#include <string_view>

namespace zl::abap {

// Writes `text` to a new file in the folder of `path` and renames it over `path`.
// FootprintsException naming the path and the system's reason when any step
// fails; the temporary file is removed then and `path` keeps what it held.
void replaceDocumentFile(const std::filesystem::path& path, std::string_view text);

} // namespace zl::abap
