#pragma once
// File utilities of the database-file handling: tree deletion, case-insensitive
// name lookup, and the FileUtilException texts of failed file operations.
#include "win/Bstr.h"

#include <optional>

namespace zl::abap::util {

// Deletes `dir` with everything below it. Symbolic links are removed, never
// followed; directories without write permission are made writable first.
// Throws FileUtilException (throwDeleteError) at the first failure.
void deleteDirectoryTree(const _bstr_t& dir);

// The name of the first non-directory entry of `dir` that equals `name`
// ignoring case (upper-casing of the global locale); empty when there is none
// or `dir` cannot be listed. Names are case-sensitive on Linux: open the
// returned name, not the one asked for.
std::optional<_bstr_t> findFileInDirectory(const _bstr_t& dir, const _bstr_t& name);
bool fileExistsInDirectory(const _bstr_t& dir, const _bstr_t& name);

// Each throws FileUtilException with its own source location.
// "Error while attempting to delete a file or directory:  <last error text>  Path: <path>"
[[noreturn]] void throwDeleteError(const _bstr_t& path);
// "Error while attempting to copy a file or directory:  <last error text>  FromPath: <from>  ToPath: <to>"
[[noreturn]] void throwCopyError(const _bstr_t& fromPath, const _bstr_t& toPath);
// "(#open files: 0) Errno=<errno>  Error: <C runtime text> - <text>"
[[noreturn]] void throwf_Exception(const _bstr_t& text);

} // namespace zl::abap::util
