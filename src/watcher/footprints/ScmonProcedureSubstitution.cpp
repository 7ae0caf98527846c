// SCMON records FORM routines and methods of local classes; the footprints name
// the objects and includes that hold them. Which include holds a definition is
// read from the program's statements (/CORVA/RFC_SCAN_SOURCE), once per program.
#include "FootprintsCollector.h"

#include "abapinc/AbapNames.h"
#include "config/TypeMatching.h"
#include "rfccpp/RfcCallTable.h"
#include "rfccpp/RfcScanSource.h"
#include "sqlite3xt/SqliteCpp.h"
#include "util/ILogger.h"
#include "util/TextConversion.h"
#include "util/RunTimer.h"
#include "footprints/FootprintsException.h"
#include "footprints/sapdata/StagingTables.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gsl/assert>

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>

// Mixes name, type and include, the three members read here, into one value. Two elements that
// compare equal have to hash alike, so a change to the equality of elem_t has to be matched here.
std::size_t std::hash<zl::abap::elem_t>::operator()(const zl::abap::elem_t& element) const noexcept
{
    std::size_t seed = std::hash<std::string>{}(element.name);
    // The running seed feeds back through its own shifts, so the order of the combine calls is
    // part of the result.
    const auto combine = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
    combine(static_cast<std::size_t>(element.type));
    // An absent include contributes a fixed constant instead of the hash of a string, which keeps
    // it apart from an include that is present but empty.
    combine(element.include ? std::hash<std::string>{}(*element.include) : 0x51ed27u);
    return seed;
}

namespace zl::abap {

namespace {

using std::chrono::steady_clock;

// Result columns of an SCMON_VDATA row (0-based) and its insert positions (1-based).
enum ScmonColumn : int {
    // The rows are read with SELECT *, so these numbers hold only while the staging layout keeps
    // its column order. Moving a column there means changing them here.
    kRootName = 7,
    kProgName = 8,
    kObject = 9,
    kObjName = 10,
    kProcType = 11,
    kProcName = 12,
    kClassName = 13,
};
// One above the matching result column, because SQLite counts parameters from 1: column 11
// (kProcType) is bound at 12, column 12 (kProcName) at 13.
constexpr int kProcTypeParameter = 12;
constexpr int kProcNameParameter = 13;

// Each kind names its pair of tables, such as SCMON_PROG read and SCMON_PROG_SUBs written, and is
// also the type that the type queries are matched against.
const std::array<FootprintsCollector::ScmonType, 4> kScmonTypes{{{"PROG"}, {"RFC"}, {"TCOD"}, {"ODAT"}}};

// INCLUDE statements that bring in no program: typed structures, icon and
// symbol definitions, and the structures of a DATA BEGIN OF.
bool includesProgram(const std::string& parameter)
{
    return !parameter.empty() && parameter != "TYPE" && parameter != "<SYMBOL>" && parameter != "BOUND" &&
           parameter != "STRUCTURE";
}

std::string textField(rfccpp::RfcCallTable& table, const wchar_t* name)
{
    return util::toUtf8(table.getCharField(name));
}

// The row being read, inserted as it is or with another PROCTYPE and PROCNAME.
class SubstitutedRow {
public:
    // Keeps references, so both statements must outlive this object, and the select must stand on
    // a row whenever insert() is called.
    SubstitutedRow(sqlite3xt::Statement& select, sqlite3xt::Statement& insert, int columns)
        : select_(select), insert_(insert), columns_(columns)
    {
    }

    void insert(const std::string* procType = nullptr, const std::string* procName = nullptr)
    {
        // Every insert binds the complete row again. Several inserts follow one another for the
        // same source row, and without this a plain insert() would still carry the PROCTYPE and
        // PROCNAME of the one before. The overrides must therefore come after the loop.
        for (int i = 0; i < columns_; ++i)
            insert_.bindColumnOf(i + 1, select_, i).value();
        if (procType)
            insert_.bind(kProcTypeParameter, *procType).value();
        if (procName)
            insert_.bind(kProcNameParameter, *procName).value();
        insert_.execute().value();
    }
    void insert(const std::string& procType, const std::string& procName) { insert(&procType, &procName); }

private:
    sqlite3xt::Statement& select_;
    sqlite3xt::Statement& insert_;
    int columns_;
};

} // namespace

// Case-sensitive, and anything but the two names throws. The scan below calls it for just those
// two.
elem_t::type_t name_to_elem_type(const std::string& name)
{
    if (name == "FORM")
        return elem_t::FORM;
    if (name == "CLASS")
        return elem_t::CLASS;
    throw FootprintsException(fmt::format("Unknown elem_t::type_t name: {}", name));
}

// The scan records FORM and CLASS statements but no methods, so a method is looked up through its
// class: FORM with procName INIT gives INIT, METH with procName RUN and className LCL_APP gives
// LCL_APP. Other types give an empty key; the caller copies their rows without a lookup.
std::string FootprintsCollector::makeElementKey(const std::string& procType, const std::string& procName,
                                                const std::string& className)
{
    if (procType == "FORM")
        return procName;
    if (procType == "METH")
        return className;
    return {};
}

// The four kinds share programElements_, so a program scanned for one kind is not scanned again
// for the next.
void FootprintsCollector::SubstituteScmonProctypes()
{
    logger_->debug("Substituting SCMON_VDATA proctypes");
    const auto start = steady_clock::now();
    for (const auto& type : kScmonTypes)
        SubstituteScmonProctype(type);
    logger_->debug("Done substituting SCMON_VDATA proctypes. Time taken={:%T}", util::elapsedSince(start));
}

// Rebuilds the target table from the source rows. A global class gives four rows, a FORM or METH
// found in an include three, one found outside an include one, and other types one. Rows with
// nulls, excluded roots and elements that cannot be found give none.
void FootprintsCollector::SubstituteScmonProctype(const ScmonType& type)
{
    const std::string source = fmt::format("SCMON_{}", type.kind);
    const std::string target = fmt::format("SCMON_{}_SUBs", type.kind);
    // The target is created with this layout and rows are copied by position, so the source table
    // must have the same columns in the same order.
    const auto layout = findStagingTableLayout(kScmonTable);
    if (layout == collectorStagingTables.end())
        throw std::runtime_error(fmt::format("Table not found in schema: {}", kScmonTable));

    logger_->debug("Creating table: {}", target);
    std::string script = makeDropTableSql(target).str();
    sqlite3xt::appendSql(script, makeCreateTableSql(target, layout->columns).str());
    // The script has to run before the statements below are made: SQLite resolves table names when
    // it prepares a statement, and the insert names the new table.
    db_->exec(script).value();

    sqlite3xt::Statement select(*db_, sqlite3xt::SqlStatement(fmt::format("SELECT * FROM {}", source)), logger_);
    sqlite3xt::Statement insert(*db_, makeInsertSql(target, layout->columnNames()), logger_);
    SubstitutedRow row(select, insert, static_cast<int>(layout->columns.size()));
    while (select.step() == 100) { // SQLITE_ROW
        const auto rootName = select.getColumnString(kRootName);
        const auto progName = select.getColumnString(kProgName);
        const auto object = select.getColumnString(kObject);
        const auto objName = select.getColumnString(kObjName);
        const auto procType = select.getColumnString(kProcType);
        const auto procName = select.getColumnString(kProcName);
        const auto className = select.getColumnString(kClassName);
        // The code below dereferences these values without further checks, so a single null among
        // the seven drops the row.
        if (!rootName || !progName || !object || !objName || !procType || !procName || !className) {
            const auto shown = [](const std::optional<std::string>& value) { return value.value_or("null"); };
            logger_->trace("Skipping row with null values: rootname='{}', progname='{}', object='{}', obj_name='{}', "
                           "proctype='{}', procname='{}', classname='{}'",
                           shown(rootName), shown(progName), shown(object), shown(objName), shown(procType),
                           shown(procName), shown(className));
            continue;
        }
        // The query is matched against the root that started the call, not the object called, so
        // one excluded root takes its whole set of rows out of the target.
        if (std::any_of(typeQueries_.begin(), typeQueries_.end(), [&](const config::TypeQuery& query) {
                return config::matchesTypeQuery(type.kind, *rootName, query);
            })) {
            logger_->trace("Skipping SCMON footprint root due to footprints.typequeries: type='{}', name='{}'",
                           type.kind, *rootName);
            continue;
        }
        // Tested before the procedure type, so a METH row of a global class takes this branch and
        // causes no program scan.
        if (*object == "CLAS") {
            // A global class: its local definitions, implementations and macros count as called too.
            static const std::string include = "INCL";
            const std::wstring classWide = util::fromAnsi(*objName);
            for (const auto suffix : {work::ExtendedClassTypeValue::Def, work::ExtendedClassTypeValue::Imp,
                                      work::ExtendedClassTypeValue::Mac})
                row.insert(include, util::toAnsi(work::classIncludeName(classWide, suffix)));
            row.insert();
        } else if (*procType != "FORM" && *procType != "METH") {
            row.insert();
        } else {
            const auto element = findProgramElement(*progName, makeElementKey(*procType, *procName, *className));
            // A definition that the scan did not find drops the row; it is not copied unchanged.
            if (!element) {
                logger_->debug("Element not found: {} in program: {}", *procName, *progName);
                continue;
            }
            // For FORM INIT of program ZREP, defined in include ZREP_F01, with object PROG and
            // name ZREP, the rows become INCL ZREP_F01, PROG ZREP_F01 and PROG ZREP. Without an
            // include just the last is written.
            if (element->include) {
                row.insert("INCL", *element->include);
                row.insert("PROG", *element->include);
            }
            row.insert(*object, *objName);
        }
    }
}

// Looks in the cache first and scans on a miss. The result is a copy, so it stays valid when later
// scans add programs to the map.
std::optional<elem_t> FootprintsCollector::findProgramElement(const std::string& program, const std::string& name)
{
    auto found = programElements_.find(program);
    if (found == programElements_.end()) {
        ScanProgForElems(program);
        found = programElements_.find(program);
        if (found == programElements_.end())
            return std::nullopt;
    }
    const auto& elements = found->second;
    const auto element =
        std::find_if(elements.begin(), elements.end(), [&](const elem_t& e) { return e.name == name; });
    if (element == elements.end())
        return std::nullopt;
    return *element;
}

void FootprintsCollector::ScanProgForElems(const std::string& program)
{
    logger_->debug("Scanning program for elements: {}", program);
    const auto start = steady_clock::now();
    rfccpp::RfcScanSource scan(*connection_, logger_);
    scan.programName = program;
    scan.call();
    // A missing result table is a broken contract, not an empty program, and GSL terminates on it
    // by default.
    Expects(scan.criticalStatements != nullptr);
    rfccpp::RfcCallTable& statements = *scan.criticalStatements;

    // Creates the entry even when the program defines nothing, so such a program is not scanned
    // again. It comes after the call, so a call that throws leaves no entry and the next lookup
    // tries again.
    auto& elements = programElements_[program];
    // One current include, not a stack: a nested INCLUDE replaces it and the
    // first END_INCLUDE clears it.
    std::string currentInclude;
    const unsigned rows = statements.getRowCount();
    // Row order carries the meaning: INCLUDE ZREP_F01, FORM INIT, END_INCLUDE, FORM MAIN puts INIT
    // in ZREP_F01 and leaves MAIN without an include.
    for (unsigned i = 0; i < rows; ++i) {
        statements.moveTo(i);
        const std::string name = textField(statements, L"NAME");
        if (name.empty())
            continue;
        if (name == "INCLUDE") {
            const std::string parameter = textField(statements, L"PARAMETER");
            // A refused parameter leaves the current include as it was, so a structure include
            // inside ZREP_F01 does not end it.
            if (includesProgram(parameter))
                currentInclude = parameter;
        } else if (name == "FORM" || name == "CLASS") {
            const std::string parameter = textField(statements, L"PARAMETER");
            if (!parameter.empty())
                elements.insert(elem_t{name_to_elem_type(name), parameter,
                                       currentInclude.empty() ? std::nullopt : std::optional(currentInclude)});
        } else if (name == "END_INCLUDE") {
            currentInclude.clear();
        }
    }
    logger_->debug("Done scanning program for elements: {}. Time taken={:%T}", program, util::elapsedSince(start));
}

} // namespace zl::abap
