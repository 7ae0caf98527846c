#pragma once
// The transports a "BUILD_MODS" run reports and their object entries, read from
// the QAS system and kept in the run's work database: IMPORTED_TRANSPORTS,
// IMPORTED_OBJECTS and DELETED_OBJS (all columns TEXT).
#include "build/ResolvedTransportSelection.h"
#include "sqlite3xt/SqliteCpp.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zl::abap::rfccpp {
class RfcConn;
}
namespace zl::abap::rfcdata {
class ImportedTR;
}

namespace zl::abap {

inline constexpr std::string_view kImportedTransportsTable = "IMPORTED_TRANSPORTS";
inline constexpr std::string_view kImportedObjectsTable = "IMPORTED_OBJECTS";
inline constexpr std::string_view kDeletedObjectsTable = "DELETED_OBJS";

// Reads the transports of `selection` from the QAS system through the transport
// module and logs how many were found ("No transports found" when none). A
// failing module call is thrown: only an empty answer means nothing was imported.
std::unique_ptr<rfcdata::ImportedTR> readImportedTransports(rfccpp::RfcConn& qas,
                                                            const ResolvedTransportSelection& selection,
                                                            const std::shared_ptr<util::ILogger>& logger);

// True for an imported transport the run leaves out, given its number and its
// import time as SAP stores it (SAP local time, 14 digits).
using ImportedTransportFilter = std::function<bool(const std::string& number, const std::string& importTime)>;

// Drops the transports `leaveOut` names, and the object entries of the numbers
// that no transport left keeps; logs how many were left out.
void leaveOutTransports(rfcdata::ImportedTR& transports, const ImportedTransportFilter& leaveOut,
                        const util::ILogger& logger);

// IMPORTED_OBJECTS and DELETED_OBJS from the object entries, in entry order.
// Returns the OBJ_NAME of every stored TABL entry, in entry order with
// duplicates (the changed tables whose cross references are read).
std::vector<std::string> populateImportedObjects(sqlite3xt::Db& work, const rfcdata::ImportedTR& transports,
                                                 const std::shared_ptr<util::ILogger>& logger);

// IMPORTED_TRANSPORTS in the order SAP returned the transports.
void populateImportedTransports(sqlite3xt::Db& work, const rfcdata::ImportedTR& transports,
                                const std::shared_ptr<util::ILogger>& logger);

// A prepared insert of one DELETED_OBJS row (TRANSPORT_NUM, TYPE, PARENT_NAME, NAME).
class DeletedObjectInsert {
public:
    DeletedObjectInsert(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger);
    // A failing bind, step or reset is thrown as std::bad_expected_access<SqliteExecError>.
    void insert(std::string_view transport, std::string_view type, std::string_view parent, std::string_view name);

private:
    sqlite3xt::Statement statement_;
};

} // namespace zl::abap
