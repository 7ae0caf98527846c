#pragma once
// One simulated SAP system stored in one SQLite file: its attributes, users,
// dictionary, table rows, installed modules, scripted faults and answers, and
// the log of the calls made to it. Texts are UTF-8. The layout is described
// in README.md beside this file.
#include "sapsim/Dictionary.h"
#include "sapsim/FieldCodec.h"
#include "sapsim/SqliteDb.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zl::platform::sapsim {

struct SystemAttributes {
    std::string sysId = "QAS";
    std::string sysnr = "00";
    std::string release = "750";
    std::string kernelRelease = "753";
    std::string codepage = "4103";
    std::string language = "E";
    std::string isoLanguage = "EN";
    std::string timeZone = "UTC";
    std::int64_t clockOffsetSeconds = 0;
    std::string dbHost;
    std::string ipAddress = "127.0.0.1";
    std::string dbSystem = "HDB";
    std::string opSystem = "Linux";
    std::vector<std::string> hosts;

    CharEncoding encoding() const { return encodingOfCodepage(codepage); }
    unsigned bytesPerChar() const { return sapsim::bytesPerChar(encoding()); }
};

struct ModuleState {
    bool installed = true;
    std::string variant;
};

// A scripted failure. `module` is a function module, "*" for any module, or
// "@LOGON" for logons. `callNo` counts from 1 (per module; over all modules for
// "*"); 0 means the next calls, `remaining` times. Kinds: "error" (group, key,
// message), "message" (an ABAP message of type E or A: key and text), "drop"
// (the connection breaks), "delay" (delayMs, then the call runs).
struct Fault {
    std::string module;
    std::int64_t callNo = 0;
    std::int64_t remaining = 1;
    std::string kind = "error";
    int group = 0;
    std::string key;
    std::string message;
    std::int64_t delayMs = 0;
};

// A scripted answer applied after the module ran: "set" gives a scalar
// parameter the value, "clear" empties a table. `callNo` 0 is every call.
struct Answer {
    std::string module;
    std::int64_t callNo = 0;
    std::string action = "set";
    std::string param;
    std::string value;
};

struct CallNumbers {
    std::int64_t module = 0;
    std::int64_t all = 0;
    // The image's data version when the call began (SystemImage::dataVersion).
    std::int64_t dataVersion = 0;
};

struct CallLogEntry {
    std::int64_t seq = 0;
    std::string module;
    std::int64_t callNo = 0;
    // One "NAME=value" line per supplied import; table rows as "TABLE[i] F=v F=v".
    std::string params;
    // The lines of the module's WHERE table, joined by "\n".
    std::string whereLines;
    // "OK" or the failure key.
    std::string result;
};

class SystemImage {
public:
    static constexpr int kFormatVersion = 3;

    // Fails when the file exists already.
    static SystemImage create(const std::string& path, const SystemAttributes& attributes);
    static SystemImage open(const std::string& path);

    const std::string& path() const { return path_; }
    SystemAttributes attributes() const;
    void setAttribute(const std::string& name, const std::string& value);
    void addHost(const std::string& host);

    // RFC_SYSTEM_INFO values set explicitly (field name to value).
    std::map<std::string, std::string> systemInfo() const;
    void setSystemInfo(const std::string& field, const std::string& value);

    // Passwords are kept as salted SHA-256 digests; user names are upper case.
    void addUser(const std::string& client, const std::string& user, const std::string& password);
    bool checkPassword(const std::string& client, const std::string& user, const std::string& password) const;
    bool hasUser(const std::string& client, const std::string& user) const;
    // A user without a password (no logon until one is set).
    void addUserWithoutPassword(const std::string& client, const std::string& user);

    // Defines (or redefines) a table and writes its DD03L rows.
    void defineTable(const TableDefinition& definition);
    std::optional<TableDefinition> tableDefinition(std::wstring_view name) const;
    // The same without a copy; nullptr for an unknown table. Valid until the
    // table is defined again.
    const TableDefinition* findTableDefinition(std::wstring_view name) const;
    std::vector<std::string> tableNames() const;

    // Rows are the fields' texts in field order; a row with the key of an
    // existing row replaces it. Use inside a transaction for bulk loads.
    class RowWriter {
    public:
        // Replaces a stored row with the same key.
        void add(const std::vector<std::string>& values);
        // Keeps a stored row with the same key and returns false.
        bool addNew(const std::vector<std::string>& values);

    private:
        friend class SystemImage;
        RowWriter(SqliteDb& db, TableDefinition definition);
        SqlStatement& bound(SqlStatement& statement, const std::vector<std::string>& values);
        SqliteDb* db_;
        TableDefinition definition_;
        std::string table_;
        std::vector<std::size_t> keyFields_;
        SqlStatement insert_;
        SqlStatement insertNew_;
    };
    RowWriter rowWriter(std::wstring_view table);
    std::int64_t rowCount(std::wstring_view table) const;
    void clearTable(std::wstring_view table);
    // Rows in key order, starting at the first row whose stored key is not
    // below `fromKey` (a prefix of rowKey()). Stops when `visit` returns false.
    void forEachRow(std::wstring_view table, const std::function<bool(const std::vector<std::string>&)>& visit,
                    const std::string& fromKey = {}) const;
    // Rows whose leading key fields hold `keyPrefix` (values in key order), in key order.
    void forEachRowWithKey(std::wstring_view table, const std::vector<std::string>& keyPrefix,
                           const std::function<bool(const std::vector<std::string>&)>& visit) const;
    // Removes the row with the key of `values` (non-key values are ignored); false when none had it.
    bool deleteRow(std::wstring_view table, const std::vector<std::string>& values);
    // Removes every row whose leading key fields hold `keyPrefix` (one range
    // of stored keys, removed in one statement); returns how many.
    std::int64_t deleteRowsWithKey(std::wstring_view table, const std::vector<std::string>& keyPrefix);
    // Removes the rows from the first whose leading key fields hold `first`
    // to the last whose leading key fields hold `last`, in key order.
    std::int64_t deleteRowsWithKeyBetween(std::wstring_view table, const std::vector<std::string>& first,
                                          const std::vector<std::string>& last);
    // The same with the stored key and the joined field texts (splitValues),
    // both valid during the visit only.
    void scanRows(std::wstring_view table, const std::string& fromKey,
                  const std::function<bool(std::string_view key, std::string_view fields)>& visit) const;
    // The stored key: the key fields' sort keys (SortKey.h) in field order;
    // character fields appear as their texts padded to their lengths.
    std::string rowKey(const TableDefinition& definition, const std::vector<std::string>& values) const;

    struct UserEntry {
        std::string client, name;
        bool hasPassword = false;
    };
    std::vector<UserEntry> users() const;

    void setModule(const std::string& name, bool installed, const std::string& variant = {});
    std::map<std::string, ModuleState> modules() const;
    // Pending scripted faults and every scripted answer, in the order they were added.
    std::vector<Fault> pendingFaults() const;
    std::vector<Answer> answers() const;
    std::optional<ModuleState> moduleState(const std::string& name) const;

    void addFault(const Fault& fault);
    void addAnswer(const Answer& answer);
    // Counts a call of the module and takes the faults that fire on it.
    std::pair<CallNumbers, std::vector<Fault>> beginCall(const std::string& module);
    // Takes a logon fault when one is pending.
    std::optional<Fault> takeLogonFault() { return takeEventFault("@LOGON"); }
    // Counts one event of a session ("@LOGON", "@ATTRIBUTES") and takes the
    // first fault that fires on it.
    std::optional<Fault> takeEventFault(const std::string& event);
    std::vector<Answer> answersFor(const std::string& module, std::int64_t callNo) const;
    void logCall(const CallLogEntry& entry);
    std::vector<CallLogEntry> callLog() const;
    // Empties the call log and the call counters.
    void resetCalls();

    SqliteDb& database() { return db_; }
    // Changes whenever another connection (of any process) has changed the
    // image since this one last read it; this connection's own changes leave it.
    std::int64_t dataVersion() const;

private:
    SystemImage(std::string path, SqliteDb db);

    std::string path_;
    mutable SqliteDb db_; // reads prepare statements too
    mutable std::map<std::wstring, TableDefinition, std::less<>> definitions_;
};

// Why a value cannot be stored as the system attribute `name`, or nullopt.
std::optional<std::string> attributeProblem(const std::string& name, const std::string& value);
// About a century either way.
constexpr long long kMaxClockOffset = 3'200'000'000LL;

// User names, as the system stores them: ASCII letters in upper case.
std::string toUpperAscii(std::string text);

// Values of a stored row are joined with this separator.
constexpr char kValueSeparator = '\x1f';
std::vector<std::string> splitValues(std::string_view joined);
std::vector<std::string_view> splitValueViews(std::string_view joined);

} // namespace zl::platform::sapsim
