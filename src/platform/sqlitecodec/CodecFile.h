#pragma once
// The file layer of the codec VFS: a codec file wraps a file of the base VFS
// and stores database pages and rollback-journal page images encrypted.
#include "sqlitecodec/DbFileState.h"

#include <cstddef>
#include <memory>
#include <sqlite3.h>

namespace zl::platform::sqlitecodec {

class CodecVfs;

// Bytes a codec file takes in front of the base VFS's file (sqlite3_vfs::szOsFile).
std::size_t codecFileHeaderSize() noexcept;
// xOpen of the codec VFS: opens `name` through the base VFS of `codec`.
int openCodecFile(CodecVfs& codec, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags);
// The state of the database file behind a codec file, or null.
std::shared_ptr<DbFileState> databaseStateOf(sqlite3_file* file) noexcept;
// Ends a hold set through DbFileState::holdSharedLock: the real lock falls back
// to what SQLite last asked for.
void releaseHeldLock(sqlite3_file* file) noexcept;

} // namespace zl::platform::sqlitecodec
