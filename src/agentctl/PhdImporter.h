#pragma once
// Importing a directory of performance-history exports into the CachedUsage
// table of the production destination's performance-history database, each
// record typed by the QAS destination's repository.
#include "PhdFile.h"

#include <config/ConfigModel.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace zl::abap::rfccpp {
class RfcConn;
}
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap::cli {

// The seven object types in the order they are decided; a later one wins.
inline constexpr const char* kPhdObjectTypes[] = {"TCOD", "PROG", "WAPA", "FUNC", "IWSV", "G4BA", "WDYN"};

class PhdImporter {
public:
    PhdImporter(std::filesystem::path directory, config::rfc qas, config::rfc prd, config::RfcDataSection rfcdata,
                std::shared_ptr<util::ILogger> logger);

    // Adds each record to the one of the same name, or appends it.
    void mergeFileRecords(const std::vector<PhdRecord>& fileRecords);
    // Every regular file of the directory (not recursive).
    void readDirectory();

    void FindTypes_TCOD(rfccpp::RfcConn& connection);
    void FindTypes_PROG(rfccpp::RfcConn& connection);
    void FindTypes_WAPA(rfccpp::RfcConn& connection);
    void FindTypes_FUNC(rfccpp::RfcConn& connection);
    void FindTypes_IWSV(rfccpp::RfcConn& connection);
    void FindTypes_G4BA(rfccpp::RfcConn& connection);
    void FindTypes_WDYN(rfccpp::RfcConn& connection);
    void findAllTypes(rfccpp::RfcConn& connection);

    void aggregateRecords();
    void filterUntyped();
    void filterByTypeQueries();
    void logTypeCounts() const;
    // Replaces CachedUsage under the destination's "{}_PHD" write lock, in one
    // transaction: a failure leaves the previous table whole.
    void WriteDb();

    const std::vector<PhdRecord>& records() const { return records_; }
    // How long WriteDb waits for the write lock.
    void setWriteLockTimeout(std::chrono::milliseconds timeout) { writeLockTimeout_ = timeout; }

private:
    struct ExactTyping;
    struct PathTyping;
    void typeByExactName(rfccpp::RfcConn& connection, const ExactTyping& typing);
    void typeByPath(rfccpp::RfcConn& connection, const PathTyping& typing);

    std::filesystem::path directory_;
    config::rfc qas_;
    config::rfc prd_;
    config::RfcDataSection rfcdata_;
    std::vector<PhdRecord> records_;
    std::shared_ptr<util::ILogger> logger_;
    std::chrono::milliseconds writeLockTimeout_{3600000};
};

} // namespace zl::abap::cli
