/*
 * Reads the transports imported into a system over RFC and files them in tables of the work
 * database. readImportedTransports fills an ImportedTR, whose data is a set of parallel columns in
 * which one index means one transport or one object; leaveOutTransports can then shrink those
 * columns in place, and the populate functions turn them into rows. populateImportedObjects
 * recreates DELETED_OBJS, so it has to run before a DeletedObjectInsert used elsewhere adds rows
 * of its own. Database errors surface through the value() calls as exceptions.
 */
#include "ImportedTransportTables.h"

#include "build/CodeUnitNames.h"
#include "build/SqlHelpers.h"
#include "rfccpp/RfcConn.h"
#include "rfcdata/ImportedTR.h"
#include "sqlite3xt/StatementBuilders.h"
#include "util/AgentExceptions.h"
#include "util/ILogger.h"
#include "util/TextConversion.h"
#include "util/UtcTime.h"

#include <initializer_list>
#include <set>
#include <regex>

namespace zl::abap {

namespace {

// The order is shared with the insertTexts call in populateImportedObjects, which binds by
// position, and with the types below, which are paired by index. A new column has to be added in
// each of these places.
constexpr const char* kObjectColumns[] = {"TRKORR", "OBJECT", "OBJ_NAME", "ACTUAL_TYPE", "ACTUAL_NAME", "OBJFUNC"};
constexpr const char* kObjectTypes[] = {"TEXT", "TEXT", "TEXT", "TEXT", "TEXT", "TEXT"};
constexpr const char* kDeletedColumns[] = {"TRANSPORT_NUM", "TYPE", "PARENT_NAME", "NAME"};
constexpr const char* kDeletedTypes[] = {"TEXT", "TEXT", "TEXT", "TEXT"};
constexpr const char* kTransportColumns[] = {"TRKORR", "TRTIME", "TRUSER"};
constexpr const char* kTransportTypes[] = {"TEXT", "TEXT", "TEXT"};

// A class name is padded with blanks to this length in front of a method's name.
constexpr std::size_t kClassNameLength = 30;

// Binds the values to the placeholders from 1 upwards, so their number and order must match the
// prepared statement. Callers pass temporaries; these live until the call returns, by which time
// the row is written. The reset makes the statement ready for the next row.
void insertTexts(sqlite3xt::Statement& statement, std::initializer_list<std::string_view> values)
{
    int index = 1;
    for (const auto value : values)
        statement.bind(index++, value).value();
    statement.execute().value();
    statement.reset().value();
}

// Removes blanks only, not tabs or other white space; text made up of blanks becomes empty.
std::string_view trimmedRight(std::string_view text)
{
    const auto end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::string_view trimmed(std::string_view text)
{
    const auto begin = text.find_first_not_of(' ');
    return begin == std::string_view::npos ? std::string_view{} : trimmedRight(text.substr(begin));
}

// A deleted method is named by its class, padded to 30 characters, and the
// method. Both are cut clean so that the row names the method as the build map does.
MethodRow deletedMethodRow(const _bstr_t& name)
{
    // The cut is made on the wide text because the 30 counts characters. In UTF-8 a character can
    // take several bytes, and the method would then start at the wrong place. ZCL_A, 25 blanks and
    // RUN give the class ZCL_A and the method RUN.
    const std::wstring_view wide = name.view();
    const std::string clas = util::toUtf8(wide.substr(0, std::min(wide.size(), kClassNameLength)));
    // A name of 30 characters or fewer has no method part. The length test also keeps substr from
    // throwing on a shorter name.
    const std::string method = wide.size() > kClassNameLength ? util::toUtf8(wide.substr(kClassNameLength)) : "";
    return classifyMethodRow(trimmedRight(clas), "METH", trimmed(method));
}

// The function-module include list of a function group (LZFOOUXX); it names no code unit of its own.
bool isFunctionGroupIncludeList(const std::string& name)
{
    // The whole name has to match: LZFOOUXX does, LZFOOU01 does not. Being static, the pattern is
    // compiled once.
    static const std::regex pattern("L.*UXX");
    return std::regex_match(name, pattern);
}

} // namespace

std::unique_ptr<rfcdata::ImportedTR> readImportedTransports(rfccpp::RfcConn& qas,
                                                            const ResolvedTransportSelection& selection,
                                                            const std::shared_ptr<util::ILogger>& logger)
{
    const std::string destination = util::toUtf8(qas.getDestinationName());
    std::unique_ptr<rfcdata::ImportedTR> transports;
    if (const auto* start = std::get_if<ImportStartTime>(&selection)) {
        // fmt writes a time point in local time; the start is UTC.
        logger->info("Retrieving transports from the RFC destination '{}' starting at '{}'", destination,
                     util::formatUtc("%F %T", start->time));
        transports = std::make_unique<rfcdata::ImportedTR>(&qas, start->time);
    } else if (const auto* number = std::get_if<TransportNumber>(&selection)) {
        logger->info("Retrieving the last import of the transport with a transport num '{}' from the RFC "
                     "destination '{}'",
                     number->number, destination);
        transports = std::make_unique<rfcdata::ImportedTR>(&qas, std::string_view(number->number));
    } else {
        // Reached when the selection holds neither a start time nor a transport number, so a new
        // alternative fails loudly until it is handled here.
        throw util::AgentException("Unexpected resolved transport selection for build modifications.");
    }
    // The constructors above take the selection; the columns are filled here. Finding no
    // transports is not an error, and the caller gets an object with empty columns.
    transports->ReadData(&qas, logger);
    if (transports->trNumbers.empty())
        logger->info("No transports found");
    else
        logger->info("Found {} transports", transports->trNumbers.size());
    return transports;
}

// Works in two passes: the first closes the gaps in the transport columns and remembers the
// numbers that stay, the second keeps the objects that belong to one of those. With A, B, C and B
// left out, C moves to index 1 and the columns shrink to two entries.
void leaveOutTransports(rfcdata::ImportedTR& transports, const ImportedTransportFilter& leaveOut,
                        const util::ILogger& logger)
{
    std::set<std::string> kept;
    std::size_t left = 0;
    std::size_t leftOut = 0;
    for (std::size_t i = 0; i < transports.trNumbers.size(); ++i) {
        std::string number = util::toUtf8(transports.trNumbers[i]);
        if (leaveOut(number, util::toUtf8(transports.trTimes.at(i)))) {
            ++leftOut;
            continue;
        }
        kept.insert(std::move(number));
        // `left` never runs ahead of `i`, so an entry is overwritten only after it has been looked
        // at.
        transports.trNumbers[left] = transports.trNumbers[i];
        transports.trTimes[left] = transports.trTimes[i];
        transports.trUsers[left] = transports.trUsers[i];
        ++left;
    }
    // With nothing left out, each entry was copied onto itself and the objects can stay as they
    // are.
    if (leftOut == 0)
        return;
    transports.trNumbers.resize(left);
    transports.trTimes.resize(left);
    transports.trUsers.resize(left);
    std::size_t objects = 0;
    for (std::size_t i = 0; i < transports.objTransports.size(); ++i) {
        if (!kept.contains(util::toUtf8(transports.objTransports[i])))
            continue;
        // The six columns must move together, because populateImportedObjects reads them with one
        // shared index.
        for (auto* column : {&transports.objTransports, &transports.objTypes, &transports.objNames,
                             &transports.objOrigTypes, &transports.objOrigNames, &transports.objDeleted})
            (*column)[objects] = (*column)[i];
        ++objects;
    }
    for (auto* column : {&transports.objTransports, &transports.objTypes, &transports.objNames,
                         &transports.objOrigTypes, &transports.objOrigNames, &transports.objDeleted})
        column->resize(objects);
    logger.info("Left out {} transports that a completed build already reported; {} transports remain", leftOut,
                left);
}

DeletedObjectInsert::DeletedObjectInsert(sqlite3xt::Db& work, const std::shared_ptr<util::ILogger>& logger)
    : statement_(work, logger)
{
    // The statement is prepared here, so DELETED_OBJS must exist before an object of this class is
    // made.
    statement_.prepare(sqlite3xt::insertStatement(kDeletedObjectsTable, kDeletedColumns)).value();
}

void DeletedObjectInsert::insert(std::string_view transport, std::string_view type, std::string_view parent,
                                 std::string_view name)
{
    insertTexts(statement_, {transport, type, parent, name});
}

// Splits the objects by their flag: deleted ones go to DELETED_OBJS, the others to
// IMPORTED_OBJECTS. Returns the names of the tables (TABL) among the latter, in reading order,
// with a name repeated if several entries carry it.
std::vector<std::string> populateImportedObjects(sqlite3xt::Db& work, const rfcdata::ImportedTR& transports,
                                                 const std::shared_ptr<util::ILogger>& logger)
{
    logger->info("Populating '{}' and '{}' table", kImportedObjectsTable, kDeletedObjectsTable);
    // Both tables are recreated before the statements below are prepared: preparing needs the
    // tables, and rows of an earlier call must not remain.
    runInTransaction(work, sqlite3xt::recreateTableStatement(kImportedObjectsTable, kObjectColumns, kObjectTypes),
                     logger);
    runInTransaction(work, sqlite3xt::recreateTableStatement(kDeletedObjectsTable, kDeletedColumns, kDeletedTypes),
                     logger);
    sqlite3xt::Statement objects(work, sqlite3xt::insertStatement(kImportedObjectsTable, kObjectColumns), logger);
    DeletedObjectInsert deleted(work, logger);

    std::vector<std::string> tableNames;
    const auto text = [](const std::vector<_bstr_t>& column, std::size_t i) { return util::toUtf8(column.at(i)); };
    for (std::size_t i = 0; i < transports.objNames.size(); ++i) {
        const std::string name = text(transports.objNames, i);
        if (name.empty())
            continue;
        const std::string transport = text(transports.objTransports, i);
        const std::string type = text(transports.objTypes, i);
        const std::string flag = text(transports.objDeleted, i);
        if (flag == "X") {
            // A method needs the raw name, since its class and method are told apart by position;
            // other types are classified from the converted name.
            const MethodRow row =
                type == "METH" ? deletedMethodRow(transports.objNames.at(i)) : classifyMethodRow(name, type, name);
            deleted.insert(transport, row.methodType, row.parent, row.methodName);
            continue;
        }
        // Comes after the flag test, so a deleted include list still gets its row in DELETED_OBJS;
        // one that is not deleted is skipped.
        if (type == "PROG" && isFunctionGroupIncludeList(name))
            continue;
        insertTexts(objects, {transport, type, name, text(transports.objOrigTypes, i),
                              text(transports.objOrigNames, i), flag});
        if (type == "TABL")
            tableNames.push_back(name);
    }
    logger->info("Table {} populated successfully", kImportedObjectsTable);
    return tableNames;
}

// Independent of populateImportedObjects, as it touches just its own table, which is emptied by
// being recreated. The number of transports sets the row count, and a shorter time or user column
// makes at() throw instead of writing a partial row.
void populateImportedTransports(sqlite3xt::Db& work, const rfcdata::ImportedTR& transports,
                                const std::shared_ptr<util::ILogger>& logger)
{
    logger->info("Populating {} table", kImportedTransportsTable);
    runInTransaction(
        work, sqlite3xt::recreateTableStatement(kImportedTransportsTable, kTransportColumns, kTransportTypes), logger);
    sqlite3xt::Statement insert(work, sqlite3xt::insertStatement(kImportedTransportsTable, kTransportColumns), logger);
    for (std::size_t i = 0; i < transports.trNumbers.size(); ++i)
        insertTexts(insert, {util::toUtf8(transports.trNumbers[i]), util::toUtf8(transports.trTimes.at(i)),
                             util::toUtf8(transports.trUsers.at(i))});
    logger->info("Table {} populated successfully", kImportedTransportsTable);
}

} // namespace zl::abap
