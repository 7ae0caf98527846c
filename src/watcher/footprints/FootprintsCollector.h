#pragma once
// One collection window turned into the footprints database: the window's STAD
// records and the changed SCMON rows are loaded into an in-memory database, the
// entry points that ran and the procedures they called are derived in SQL,
// FORM routines and local classes are replaced by the programs and includes
// that hold them (one source scan per program), and the result is saved,
// encrypted with the agent's key, as <private>/Footprints/<pipeline>/Footprints.db.
#include "config/ConfigModel.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zl::abap::rfccpp {
class RfcConn;
}

namespace zl::abap::sqlite3xt {
class Db;
}

namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

class IScmonDataSource;
class IStadDataSource;

// One FORM or CLASS definition found in a program's source.
struct elem_t {
    enum type_t : int { FORM = 0, CLASS = 1 };

    type_t type = FORM;
    std::string name;
    std::optional<std::string> include; // empty: the definition is in the main program

    bool operator==(const elem_t&) const = default;
};

} // namespace zl::abap

template <> struct std::hash<zl::abap::elem_t> {
    std::size_t operator()(const zl::abap::elem_t& element) const noexcept;
};

namespace zl::abap {

// "FORM" gives FORM, "CLASS" gives CLASS; anything else throws FootprintsException
// "Unknown elem_t::type_t name: {}".
elem_t::type_t name_to_elem_type(const std::string& name);

// The window length as HHMMSS, rounded up to whole seconds; FootprintsException
// "ReadTime is negative" when the end lies before the start.
std::string make_read_time(std::chrono::system_clock::time_point start, std::chrono::system_clock::time_point end);

struct StadReadParameters {
    std::string startDate; // YYYYMMDD of the window start
    std::string startTime; // HHMMSS of the window start, truncated to whole seconds
    std::string length;    // make_read_time

    bool operator==(const StadReadParameters&) const = default;
};

// The read parameters of a window (UTC fields of the time points), each
// replaced by [footprints] "readstartdate", "readstarttime" or "readtime" when
// that is present and not empty. The length is checked first, override or not.
StadReadParameters makeStadReadParameters(std::chrono::system_clock::time_point start,
                                          std::chrono::system_clock::time_point end,
                                          const config::FootprintsSection& footprints);

class FootprintsCollector {
public:
    struct ScmonView {
        std::string kind;
        std::string stadTable;
        char rootType;
        std::string stadNameColumn;
    };
    struct ExtraScmonView {
        std::string procType;
        char rootType;
    };
    struct ScmonType {
        std::string kind;
    };
    struct StadMinMaxView {
        std::string target;
        std::string source;
        std::string nameColumn;
    };
    struct CalledObjectView {
        std::string target;
        std::string objectType;
        std::string stadMinMaxTable;
        std::string substitutedScmonTable;
        std::string stadNameColumn;
    };

    // Takes over both sources. A null logger or connection ends the process.
    FootprintsCollector(const config::pipeline* pipeline, std::chrono::system_clock::time_point start,
                        std::chrono::system_clock::time_point end, rfccpp::RfcConn* connection,
                        std::unique_ptr<IStadDataSource> stad, std::unique_ptr<IScmonDataSource> scmon,
                        std::shared_ptr<util::ILogger> logger, std::vector<config::TypeQuery> typeQueries);
    ~FootprintsCollector();
    FootprintsCollector(const FootprintsCollector&) = delete;
    FootprintsCollector& operator=(const FootprintsCollector&) = delete;

    // The STAD read parameters (with the [footprints] overrides), the in-memory
    // database with its staging tables, and the SCMON source's check.
    void Init();
    // Loads, derives, substitutes and saves; nothing is caught.
    void Collect();

    const std::string& readStartDate() const { return readStartDate_; }
    const std::string& readStartTime() const { return readStartTime_; }
    const std::string& readTime() const { return readTime_; }
    const std::filesystem::path& databasePath() const { return dbPath_; }

    // The definition to look for: FORM gives the routine's name, METH the local
    // class; any other type gives "".
    static std::string makeElementKey(const std::string& procType, const std::string& procName,
                                      const std::string& className);

private:
    void InitDb();
    void ExtractProgsFromAllStats();
    void ExtractTcodsFromAllStats();
    void ExtractRfcsFromRfcStats();
    void ExtractOdatsFromWebStats();
    void CreateScmonView(char rootType);
    void CreateExtraScmonView(const ExtraScmonView& view);
    void CreateScmonType(const ScmonView& view);
    void createScmonTypes();
    void SubstituteScmonProctypes();
    void SubstituteScmonProctype(const ScmonType& type);
    std::optional<elem_t> findProgramElement(const std::string& program, const std::string& name);
    void ScanProgForElems(const std::string& program);
    void CreateStadMinMaxView(const StadMinMaxView& view);
    void createStadMinMaxViews();
    void CreateCalledObjectView(const CalledObjectView& view);
    void createCalledObjectViews();
    void SaveFootprintsDb();

    // Drops and recreates `target` from the SELECT in one transaction.
    void createTableFromSelect(const std::string& target, const std::string& select);
    void logMemoryUsage() const;

    std::shared_ptr<util::ILogger> logger_;
    const config::pipeline* pipeline_;
    std::chrono::system_clock::time_point start_;
    std::chrono::system_clock::time_point end_;
    std::string readStartDate_;
    std::string readStartTime_;
    std::string readTime_;
    std::filesystem::path dbPath_;
    std::unique_ptr<sqlite3xt::Db> db_;
    rfccpp::RfcConn* connection_;
    std::unordered_map<std::string, std::unordered_set<elem_t>> programElements_;
    std::unique_ptr<IStadDataSource> stad_;
    std::unique_ptr<IScmonDataSource> scmon_;
    std::vector<config::TypeQuery> typeQueries_;
};

} // namespace zl::abap
