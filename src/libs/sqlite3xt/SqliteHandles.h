#pragma once
// Owners of raw SQLite handles for paths that may leave early.
#include <memory>
#include <sqlite3.h>

namespace zl::abap::sqlite3xt {

struct ConnectionCloser {
    // close_v2 also releases a connection that still has statements or backups.
    void operator()(sqlite3* connection) const noexcept { sqlite3_close_v2(connection); }
};
using OwnedConnection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct BackupFinisher {
    void operator()(sqlite3_backup* backup) const noexcept { sqlite3_backup_finish(backup); }
};
using OwnedBackup = std::unique_ptr<sqlite3_backup, BackupFinisher>;

} // namespace zl::abap::sqlite3xt
