/*
 * Runs one sapsim command against a system image and reports the outcome as text and an exit code.
 * runSapsim finds the command in a table, which also says which options and how many positional
 * arguments it takes; Arguments sorts the command line by those rules and the handler gets the
 * result. Handlers check their input, open the image named by positional 1 and call the library to
 * read or change it. Bad input travels as a UsageError, into which the refusing helpers also turn
 * the library's own refusals, and ends as exit code 2; other standard exceptions end as 1. Changes
 * grouped in a transaction count only once the handler reaches its commit.
 */
#include "sapsim/SapsimCli.h"

#include "sapsim/Activity.h"
#include "sapsim/Csv.h"
#include "sapsim/Generator.h"
#include "sapsim/ModuleRegistry.h"
#include "sapsim/ModuleStores.h"
#include "sapsim/RfcFailure.h"
#include "sapsim/SystemImage.h"
#include "sapsim/TransportImport.h"
#include "sapsim/UserMaster.h"
#include "win/Unicode.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>

namespace zl::platform::sapsim {

namespace {

// This text is not what the parser reads: the options a command accepts stand in commands(), so a
// new option must be entered in both places, or it is refused as unknown or stays undocumented.
constexpr const char* kUsage = R"(usage: sapsim <command> <image> [arguments]
  create <image> --sysid SID --sysnr NN --host HOST [--host HOST2] [--release 750] [--kernel 753]
                 [--codepage 4103|1100|0120] [--language E] [--iso-language EN] [--time-zone UTC]
                 [--clock-offset SECONDS] [--db-host HOST] [--ip-address ADDR]
                 [--admin USER] [--admin-client NNN]
                 the administrator (default ADMIN in client 100) holds SAP_ALL and has no
                 password until add-user gives one
  set <image> <attribute> <value>          system attribute (sysid, release, codepage, clock_offset, ...)
  add-host <image> <host>
  system-info <image> <field> <value>      an RFC_SYSTEM_INFO value (RFCDBHOST, RFCIPADDR, ...)
  add-user <image> <client> <user> [--full] [--replace]
                                           the password is read from the first line of standard input;
                                           --full gives SAP_ALL, --replace a new password to a user with one
  add-auth <image> <client> <user> <object> FIELD=VALUE[,VALUE]...
                                           one authorisation (all its fields) in the user's profile Z_<user>
  profile-auth <image> <client> <profile> <auth> <object> FIELD=VALUE[,VALUE]...
                                           the authorisation <auth> (all its fields) of a profile
  assign-profile <image> <client> <user> <profile>
  add-child-profile <image> <client> <composite> <profile>
                                           a profile (or composite) inside a composite profile
  define <image> <table> (--standard | <fields.csv>) [--client-dependent] [--replace]
                 --standard: a repository or user-master table, or a module's store (ZSIM_...)
                 fields.csv columns: fieldname,key,inttype,leng,decimals[,datatype[,rollname]]
                 a table with rows is redefined only with --replace, which drops its rows
  load <image> <table> <rows.csv>          first line names the fields; a key given twice is an error
  module <image> <name> (install [variant] | remove)
  fault <image> --module NAME|*|@LOGON|@ATTRIBUTES|@METADATA [--call N] [--remaining N]
                 [--kind error|message|drop|delay] [--group 1-7] [--key KEY] [--message TEXT] [--delay-ms MS]
  answer <image> --module NAME [--call N] (--set PARAM=VALUE | --clear TABLE)
  generate <image> --tadir ROWS [--tdevc ROWS] [--seed N] [--type-uses PERCENT] [--fast]
                 [--used-packages N]
                 a whole repository: TADIR of ROWS rows, TDEVC, TFDIR, TMDIR, WBCROSSI, WBCROSSGT,
                 ENHINCINX, TTZCU; the same seed gives the same rows; --type-uses scales WBCROSSGT (100);
                 --fast writes TADIR and TDEVC only (for benchmarks); --used-packages makes the image a
                 production system of that repository: workload statistics (ST03 stores) of this month
                 and the last naming objects of N packages, which it lists
  activity <image> --steps N [--seed N] [--max-age SECONDS] [--min-age SECONDS]
                 queues N dialog steps over the image's reports, transactions, function modules and
                 OData services; SCMON_COLLECT and SWNC_COLLECTOR_STARTER publish them into SCMON_VDATA
                 and the STAD stores, each step started up to --max-age (50) and at least --min-age (0)
                 seconds before
  import-transport <image> <request> [<objects.csv>] --time YYYYMMDDhhmmss [--user USER] [--package PKG]
                 [--remove-function NAME]... [--add-function NAME=GROUP]...
                 one import of a request at --time (local) with its object list (fields OBJECT, OBJ_NAME
                 [, MASTERTYPE, MASTERNAME, OBJFUNC]), and the repository changes it stands for: entries
                 with OBJFUNC D remove their objects, others add missing ones (FUNC with MASTERNAME its
                 group; TADIR objects in --package, default $TMP); the options change TFDIR alone
  inspect <image> [<table> [--limit N]]    the system, its users, authorisations, modules, faults and
                                           answers, or a table's rows
  calls <image> [--reset]
)";

// Bad input: exit code 2 and one line naming the problem; the image stays as it was.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::int64_t checkedNumber(const std::string& what, const std::string& text, std::int64_t min, std::int64_t max)
{
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(text, &used);
    } catch (const std::logic_error&) {
        // stoll throws invalid_argument for text without a number and out_of_range for one too
        // large for long long; both are logic_errors and are reported as not being a number.
        used = 0;
    }
    // stoll stops at the first character it cannot use: for "12x" it sets used to 2 while the size
    // is 3, so trailing text is refused and not dropped.
    if (used == 0 || used != text.size())
        throw UsageError(what + " needs a number, not '" + text + "'");
    if (value < min || value > max)
        throw UsageError(what + " must lie between " + std::to_string(min) + " and " + std::to_string(max));
    return value;
}

// Positional arguments and "--name value" options of one command; any other
// option, a missing value or a surplus argument is a usage error.
struct Arguments {
    // Index 0 is the command itself and 1 the image, so a command's own arguments begin at 2. The
    // limits in the command table count the same way.
    std::vector<std::string> positional;
    // A multimap, so that a repeated option such as --host keeps all its values; equal_range
    // yields them in the order of the command line.
    std::multimap<std::string, std::string> options;

    // Sorts the arguments in one pass. Options may stand before, between or after the positional
    // arguments, because only the order among the positional ones matters. The upper limit is
    // checked here; the lower one is left to runSapsim.
    Arguments(const std::vector<std::string>& args, const std::set<std::string>& valued,
              const std::set<std::string>& flags, std::size_t maxPositional)
    {
        positional.push_back(args.at(0)); // the command
        for (std::size_t i = 1; i < args.size(); ++i) {
            const std::string& a = args[i];
            // Only a double dash marks an option. An argument such as "-5" is therefore positional
            // when it stands alone.
            if (a.rfind("--", 0) != 0) {
                positional.push_back(a);
                continue;
            }
            const std::string name = a.substr(2);
            if (flags.contains(name)) {
                options.emplace(name, "");
            } else if (valued.contains(name)) {
                if (i + 1 >= args.size())
                    throw UsageError("option --" + name + " needs a value");
                // The next argument is taken as the value whatever it looks like, so
                // "--clock-offset -30" works. The increment moves past it, or the loop would read
                // it again as an argument of its own.
                options.emplace(name, args[++i]);
            } else {
                throw UsageError("unknown option " + a + " for " + args[0]);
            }
        }
        if (positional.size() > maxPositional)
            throw UsageError("surplus argument '" + positional[maxPositional] + "' for " + args[0]);
    }

    bool has(const std::string& name) const { return options.contains(name); }
    std::string get(const std::string& name, const std::string& fallback = {}) const
    {
        const auto it = options.find(name);
        return it == options.end() ? fallback : it->second;
    }
    // The range applies to a given value only. A fallback is returned unchecked, which lets
    // inspect use -1 as "not given" although its range begins at 0.
    std::int64_t number(const std::string& name, std::int64_t fallback, std::int64_t min, std::int64_t max) const
    {
        const auto it = options.find(name);
        return it == options.end() ? fallback : checkedNumber("--" + name, it->second, min, max);
    }
    // Throws a UsageError where a vector's at() would throw out_of_range, so a missing optional
    // argument, such as the fields file of define without --standard, ends as exit code 2.
    const std::string& at(std::size_t i) const
    {
        if (i >= positional.size())
            throw UsageError("missing argument");
        return positional[i];
    }
};

// A CSV file, past the byte-order mark a spreadsheet program may have written.
std::ifstream openInput(const std::string& path)
{
    // Binary mode keeps the bytes as they are; text mode on Windows would translate line ends
    // before the CSV reader sees them.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UsageError("cannot read " + path);
    // Left in place, the mark would become part of the first header name, and the lookup of that
    // field would fail.
    skipUtf8ByteOrderMark(in);
    return in;
}

// Every value of a CSV record is UTF-8: the image keeps texts as UTF-8.
void checkUtf8(const std::vector<std::string>& record, const std::string& where)
{
    // Positions are reported from 1: a bad first byte in the second value reads "value 2 is not
    // UTF-8 (byte 1)".
    for (std::size_t i = 0; i < record.size(); ++i)
        if (const auto at = firstInvalidUtf8(record[i]))
            throw UsageError(where + ": value " + std::to_string(i + 1) + " is not UTF-8 (byte " +
                             std::to_string(*at + 1) + ")");
}

// The column of each header name, each named once.
template <typename ColumnOf>
std::vector<std::size_t> headerColumns(const std::vector<std::string>& header, ColumnOf columnOf)
{
    // The names are checked before the lookup because the callers put them into error texts and,
    // for load, convert them to wide text.
    checkUtf8(header, "the header");
    std::vector<std::size_t> columns;
    std::set<std::size_t> named;
    for (const auto& name : header) {
        // columnOf maps a name to its index in the target and throws for an unknown one. The
        // result is indexed by CSV position: for a target with fields A, B, C and the header "C,A"
        // it is {2, 0}.
        const std::size_t column = columnOf(name);
        // Two columns with one target would overwrite each other in each record, and the later
        // value would win unnoticed.
        if (!named.insert(column).second)
            throw UsageError("the header names the field " + name + " twice");
        columns.push_back(column);
    }
    return columns;
}

// True for empty text as well, so a caller that needs digits must check the length too, as
// checkedClient does. The unsigned char matters: isdigit is undefined for the negative values a
// plain char can have.
bool allDigits(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Returns its argument so that it can stand inside an initialiser. The client stays text, because
// leading zeros count: "001" is valid and "1" is not.
std::string checkedClient(const std::string& client)
{
    if (client.size() != 3 || !allDigits(client))
        throw UsageError("client must be three digits, not '" + client + "'");
    return client;
}

// Checks length, blanks and control characters but leaves the case as typed; add-user folds the
// name to upper case itself where it compares or prints it.
std::string checkedUser(const std::string& user)
{
    if (user.empty() || user.size() > 12 ||
        std::any_of(user.begin(), user.end(), [](unsigned char c) { return std::isspace(c) || std::iscntrl(c); }))
        throw UsageError("user name must have 1 to 12 characters without blanks, not '" + user + "'");
    return user;
}

// Runs a step of the library; its refusal of bad input is a usage error.
template <typename Step>
auto refusing(Step step)
{
    // Only these two kinds of exception are read as a refusal of the input. Others pass through
    // unchanged and reach runSapsim as a failure with exit code 1. The step's result is handed on,
    // and a step without a result works as well.
    try {
        return step();
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    } catch (const RfcFailure& f) {
        throw UsageError(wideToUtf8(f.message()));
    }
}

// As refusing, the refusal named by the line of input it concerns.
template <typename Step>
auto refusingAt(const std::string& where, Step step)
{
    try {
        return refusing(step);
    } catch (const UsageError& e) {
        throw UsageError(where + ": " + e.what());
    }
}

// The records of a CSV file; a badly quoted value is bad input.
class CsvInput {
public:
    explicit CsvInput(const std::string& path) : file_(openInput(path)), reader_(file_) {}

    // Gives the next record, or nullopt at the end of the input. Quoting errors come out of the
    // reader while it reads, so the call runs inside refusing.
    std::optional<std::vector<std::string>> next() { return refusing([&] { return reader_.next(); }); }
    // "line N": the line of the file the record last read began on.
    std::string where() const { return "line " + std::to_string(reader_.line()); }

private:
    // Must stay declared before reader_: members are built in the order of declaration, and the
    // reader is built on this stream.
    std::ifstream file_;
    CsvReader reader_;
};

// Builds a new image from the options; an attribute not given keeps the default of
// SystemAttributes. The options are checked before SystemImage::create is called, so a wrong
// client or user name leaves no half-made image behind.
int create(const Arguments& a, std::ostream& out)
{
    SystemAttributes s;
    s.sysId = a.get("sysid", s.sysId);
    s.sysnr = a.get("sysnr", s.sysnr);
    s.release = a.get("release", s.release);
    s.kernelRelease = a.get("kernel", s.kernelRelease);
    s.codepage = a.get("codepage", s.codepage);
    s.language = a.get("language", s.language);
    s.isoLanguage = a.get("iso-language", s.isoLanguage);
    s.timeZone = a.get("time-zone", s.timeZone);
    s.clockOffsetSeconds = a.number("clock-offset", 0, -kMaxClockOffset, kMaxClockOffset);
    s.dbHost = a.get("db-host");
    s.ipAddress = a.get("ip-address", s.ipAddress);
    // Each --host adds one entry, in the order given.
    for (auto [it, end] = a.options.equal_range("host"); it != end; ++it)
        s.hosts.push_back(it->second);
    // "--host" followed by an empty argument does reach this point, so the names are checked as
    // well as their number.
    if (s.hosts.empty() || std::any_of(s.hosts.begin(), s.hosts.end(), [](const auto& h) { return h.empty(); }))
        throw UsageError("create needs at least one non-empty --host");
    const UserRef admin{checkedClient(a.get("admin-client", "100")), checkedUser(a.get("admin", "ADMIN"))};
    // An existing path is refused whatever it holds, so create cannot replace a system by
    // accident.
    if (std::filesystem::exists(a.at(1)))
        throw UsageError("system image exists already: " + a.at(1));
    SystemImage image = refusing([&] { return SystemImage::create(a.at(1), s); });
    // The administrator gets full rights but no password; add-user can set the first one later
    // without --replace.
    image.addUserWithoutPassword(admin.client, admin.name);
    grantFullAuthorization(image, admin);
    out << "created " << a.at(1) << " with administrator " << admin.name << " in client " << admin.client << '\n';
    return 0;
}

// Reads a table definition by column position. The record "MANDT,X,C,3,0" becomes a key field
// MANDT of type C with length 3 and no decimals, and with empty datatype and rollname. Fields keep
// the order of the file, which is also the order in which rows store their values.
TableDefinition definitionFromCsv(const std::string& table, CsvInput& in, bool clientDependent)
{
    TableDefinition d{utf8ToWide(table), clientDependent, {}};
    // The header line is skipped unread: its names are not compared, so the columns must stand in
    // the documented order.
    in.next(); // header
    while (auto r = in.next()) {
        // An empty line arrives as one empty value and is passed over, so blank lines at the end
        // of a file do no harm.
        if (r->size() == 1 && r->front().empty())
            continue;
        const std::string where = "fields " + in.where();
        checkUtf8(*r, where);
        if (r->size() < 5 || r->size() > 7)
            throw UsageError(where + " needs fieldname,key,inttype,leng,decimals[,datatype[,rollname]]");
        const std::wstring inttype = utf8ToWide((*r)[2]);
        // The kind is stored as a single character, so both empty and longer text are refused
        // before inttype[0] is taken.
        if (inttype.size() != 1)
            throw UsageError(where + ": inttype must be one ABAP type letter");
        // "X" and "1" mark a key field; any other text, "x" included, makes an ordinary one. The
        // two optional columns are left empty when the record is shorter.
        d.fields.push_back({utf8ToWide((*r)[0]), (*r)[1] == "X" || (*r)[1] == "1", inttype[0],
                            r->size() > 5 ? utf8ToWide((*r)[5]) : std::wstring(),
                            static_cast<unsigned>(checkedNumber(where + " leng", (*r)[3], 0, 1'000'000)),
                            static_cast<unsigned>(checkedNumber(where + " decimals", (*r)[4], 0, 1'000'000)),
                            r->size() > 6 ? utf8ToWide((*r)[6]) : std::wstring()});
    }
    return d;
}

// Creates or replaces a table's definition, taken from the built-in ones or from a CSV file.
// --client-dependent has an effect only with a file, since a built-in definition brings its own
// setting.
int define(const Arguments& a, std::ostream& out)
{
    SystemImage image = SystemImage::open(a.at(1));
    const std::string table = a.at(2);
    TableDefinition definition;
    if (a.has("standard")) {
        // The command table allows a fourth argument for the fields file, so its presence next to
        // --standard has to be refused here.
        if (a.positional.size() > 3)
            throw UsageError("define --standard takes no fields file");
        // Two sources are asked in turn: the general standard tables first, then the stores of the
        // modules. The first that knows the name wins.
        auto standard = standardTable(utf8ToWide(table));
        if (!standard)
            standard = moduleStoreTable(utf8ToWide(table));
        if (!standard)
            throw UsageError("no standard definition of " + table);
        definition = *standard;
    } else {
        CsvInput in(a.at(3));
        definition = definitionFromCsv(table, in, a.has("client-dependent"));
    }
    // Rows keep their texts in field order: under another layout they would
    // read as other values, so a table with rows is replaced as a whole.
    const std::wstring name = utf8ToWide(table);
    // Rows are counted only for a table that exists; a new one counts as 0 and so needs no
    // --replace.
    const std::int64_t rows = image.tableDefinition(name) ? image.rowCount(name) : 0;
    if (rows > 0 && !a.has("replace"))
        throw UsageError("table " + table + " has " + std::to_string(rows) + " rows; --replace drops them");
    // Redefining and clearing belong together: if one took effect without the other, old rows
    // could remain under the new layout.
    SqlTransaction tx(image.database());
    refusing([&] { image.defineTable(definition); });
    if (rows > 0)
        image.clearTable(name);
    tx.commit();
    out << "defined " << table << " with " << definition.fields.size() << " fields\n";
    return 0;
}

// Appends the rows of a CSV file to a defined table. The header decides which fields are filled
// and in which order, and the whole file is one transaction: an error in any line ends the load
// before the commit.
int load(const Arguments& a, std::ostream& out)
{
    SystemImage image = SystemImage::open(a.at(1));
    const std::wstring table = utf8ToWide(a.at(2));
    const auto definition = image.tableDefinition(table);
    if (!definition)
        throw UsageError("table " + a.at(2) + " is not defined");
    CsvInput in(a.at(3));
    const auto header = in.next();
    if (!header)
        throw UsageError("empty CSV file");
    // For each CSV column the index of its field in the definition. An unknown field name stops
    // the load before the first row is written.
    const std::vector<std::size_t> columns = headerColumns(*header, [&](const std::string& name) {
        const auto index = definition->fieldIndex(utf8ToWide(name));
        if (!index)
            throw UsageError("table " + a.at(2) + " has no field " + name);
        return *index;
    });
    // Declared before the transaction and the writer on purpose to keep in mind: locals are
    // destroyed in reverse order, so this setting outlives both.
    const ScopedCacheSize cache(image.database(), 64 * 1024);
    SqlTransaction tx(image.database());
    auto writer = image.rowWriter(table);
    const TableLayout layout = tableLayout(*definition, image.attributes().encoding());
    std::int64_t rows = 0;
    // Both buffers have one slot per field of the table and are reused for all records. A field
    // the header leaves out is never assigned and so stays empty in each row.
    std::vector<std::string> values(definition->fields.size());
    std::vector<std::wstring> wide(definition->fields.size());
    while (auto record = in.next()) {
        const std::string where = in.where();
        if (record->size() != columns.size())
            throw UsageError(where + " has " + std::to_string(record->size()) + " values, the header " +
                             std::to_string(columns.size()));
        checkUtf8(*record, where);
        // With fields A, B, C and the header "C,A", the record "x,y" gives the values {"y", "",
        // "x"}. The text is moved out of the record, which is not needed afterwards; the wide copy
        // is made from its new place.
        for (std::size_t i = 0; i < columns.size(); ++i) {
            values[columns[i]] = std::move((*record)[i]);
            wide[columns[i]] = utf8ToWide(values[columns[i]]);
        }
        // The encoded row is thrown away; the call serves only to find out whether the values fit.
        // The writer below gets the UTF-8 texts.
        refusingAt(where, [&] { encodeRow(layout, wide); }); // a value the field cannot hold
        // A row with the key of a stored row would replace it silently.
        if (!refusingAt(where, [&] { return writer.addNew(values); }))
            throw UsageError(where + " repeats the key of a row already in " + a.at(2));
        ++rows;
    }
    // Reached only when the whole file has been read and each row accepted.
    tx.commit();
    out << "loaded " << rows << " rows into " << a.at(2) << '\n';
    return 0;
}

// Creates a user or sets the password of one. Client, name and password are checked before the
// image is opened, so bad input does not touch it.
int addUser(const Arguments& a, std::istream& in, std::ostream& out)
{
    const UserRef user{checkedClient(a.at(2)), checkedUser(a.at(3))};
    std::string password;
    // Reading from the input stream keeps the password out of the command line. getline fails only
    // if there is nothing at all to read; an empty first line is caught further down.
    if (!std::getline(in, password))
        throw UsageError("add-user reads the password from standard input");
    // Input with Windows line ends leaves a carriage return after getline, which would otherwise
    // become part of the password.
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (password.empty())
        throw UsageError("the password may not be empty");
    SystemImage image = SystemImage::open(a.at(1));
    const auto users = image.users();
    // The typed name is folded to upper case for the comparison, so "admin" finds ADMIN. A user
    // without a password does not match, which is how the administrator made by create gets a
    // first one without --replace.
    const bool withPassword = std::any_of(users.begin(), users.end(), [&](const auto& u) {
        return u.client == user.client && u.name == toUpperAscii(user.name) && u.hasPassword;
    });
    if (withPassword && !a.has("replace"))
        throw UsageError("user " + user.name + " has a password already; --replace sets a new one");
    // One transaction for the user and the rights of --full, so that a failed grant does not leave
    // the user changed without them.
    SqlTransaction tx(image.database());
    image.addUser(user.client, user.name, password);
    if (a.has("full"))
        grantFullAuthorization(image, user);
    tx.commit();
    out << (withPassword ? "password replaced for " : "user ") << toUpperAscii(user.name) << '\n';
    return 0;
}

// add-auth <image> <client> <user> <object> FIELD=VALUE[,VALUE]...: one authorisation in the user's own profile.
// The object at positional `at` and its FIELD=VALUE[,VALUE...] arguments after it.
Authorization authorizationOf(const Arguments& a, std::size_t at, const std::string& command)
{
    // `at` differs by command: 4 for add-auth, where the object follows the user, and 5 for
    // profile-auth, where it follows profile and authorisation name. Whatever comes after the
    // object is read as a field.
    Authorization authorization{a.at(at), {}};
    for (std::size_t i = at + 1; i < a.positional.size(); ++i) {
        const std::string& spec = a.positional[i];
        // The first equals sign splits, so a value may contain others: "F=A=B" is the field F with
        // the value "A=B".
        const auto eq = spec.find('=');
        if (eq == std::string::npos || eq == 0)
            throw UsageError("authorization field '" + spec + "' must be FIELD=VALUE[,VALUE...]");
        AuthorizationField field{spec.substr(0, eq), {}};
        // Cuts the values at commas: "ACTVT=01,02" gives "01" and "02". The loop stores before it
        // tests for the end, so "ACTVT=" yields one empty value and "ACTVT=01," yields "01" and an
        // empty one.
        for (std::size_t from = eq + 1;;) {
            const auto comma = spec.find(',', from);
            field.values.push_back(spec.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
            if (comma == std::string::npos)
                break;
            from = comma + 1;
        }
        authorization.fields.push_back(std::move(field));
    }
    if (authorization.fields.empty())
        throw UsageError(command + " needs at least one FIELD=VALUE");
    return authorization;
}

// A profile's authorisation `name` with all its fields, as an administrator
// builds a role's profile.
int addProfileAuthorizationVerb(const Arguments& a)
{
    // Client and fields are parsed before the image is opened, so a mistyped argument is reported
    // without touching it.
    const std::string client = checkedClient(a.at(2));
    const Authorization authorization = authorizationOf(a, 5, "profile-auth");
    SystemImage image = SystemImage::open(a.at(1));
    SqlTransaction tx(image.database());
    refusing([&] { addProfileAuthorization(image, client, a.at(3), a.at(4), authorization); });
    tx.commit();
    return 0;
}

int assignProfileVerb(const Arguments& a)
{
    const UserRef user{checkedClient(a.at(2)), checkedUser(a.at(3))};
    SystemImage image = SystemImage::open(a.at(1));
    // The profile is assigned to an existing user only; this command does not create one on the
    // way.
    if (!image.hasUser(user.client, user.name))
        throw UsageError("no user " + user.name + " in client " + user.client);
    SqlTransaction tx(image.database());
    refusing([&] { assignProfile(image, user, a.at(4)); });
    tx.commit();
    return 0;
}

int addChildProfileVerb(const Arguments& a)
{
    const std::string client = checkedClient(a.at(2));
    SystemImage image = SystemImage::open(a.at(1));
    SqlTransaction tx(image.database());
    // Positional 3 is the composite and 4 the profile put inside it; swapped arguments would nest
    // them the other way round.
    refusing([&] { addCompositeChild(image, client, a.at(3), a.at(4)); });
    tx.commit();
    return 0;
}

// Grants one authorisation with all its fields to an existing user. The library picks the name
// under which it is stored and returns it, and the command prints it so that it can be found again
// in the output of inspect.
int addAuthorization(const Arguments& a, std::ostream& out)
{
    const UserRef user{checkedClient(a.at(2)), checkedUser(a.at(3))};
    const Authorization authorization = authorizationOf(a, 4, "add-auth");
    SystemImage image = SystemImage::open(a.at(1));
    if (!image.hasUser(user.client, user.name))
        throw UsageError("no user " + user.name + " in client " + user.client);
    SqlTransaction tx(image.database());
    const std::string name = refusing([&] { return grantToUser(image, user, authorization); });
    tx.commit();
    out << "granted " << name << '\n';
    return 0;
}

// Marks a built-in module as installed, optionally in a variant, or as removed. Module and variant
// must be known to the built-in registry, and this is checked before the image is opened.
int module(const Arguments& a, std::ostream& out)
{
    const std::string& name = a.at(2);
    const std::string& action = a.at(3);
    // Empty when no variant is given. The empty text also goes to the registry lookup and into the
    // image, so it stands for "no particular variant" throughout.
    const std::string variant = a.positional.size() > 4 ? a.at(4) : std::string();
    if (action != "install" && action != "remove")
        throw UsageError("module action must be install or remove");
    if (action == "remove" && a.positional.size() > 4)
        throw UsageError("module remove takes no variant");
    if (!builtinModules().find(utf8ToWide(name), variant))
        throw UsageError(variant.empty() ? "no module " + name + " is registered"
                                         : "module " + name + " has no variant " + variant);
    SystemImage image = SystemImage::open(a.at(1));
    image.setModule(name, action == "install", variant);
    out << action << ' ' << name << '\n';
    return 0;
}

// Compares exactly, including case, with the names in the built-in registry. It does not ask
// whether the image has the module installed, so faults and answers can be prepared for a removed
// module too.
bool isKnownModule(const std::string& name)
{
    for (const auto* definition : builtinModules().all())
        if (definition->description->name() == utf8ToWide(name))
            return true;
    return false;
}

// Stores a fault for a module, or for one of the four special targets. Its fields are checked
// here, before the image is opened for the single call that adds it.
int fault(const Arguments& a, std::ostream& out)
{
    Fault f;
    f.module = a.get("module");
    // A missing --module leaves the name empty, which is neither a special target nor a registered
    // module, so this check covers that case too.
    if (f.module != "*" && f.module != "@LOGON" && f.module != "@ATTRIBUTES" && f.module != "@METADATA" &&
        !isKnownModule(f.module))
        throw UsageError("fault needs --module with a registered module, *, @LOGON, @ATTRIBUTES or @METADATA");
    // The upper limit keeps the number within 32 bits, although the parser could deliver a larger
    // one.
    f.callNo = a.number("call", 0, 0, std::numeric_limits<std::int32_t>::max());
    f.remaining = a.number("remaining", 1, 1, std::numeric_limits<std::int32_t>::max());
    f.kind = a.get("kind", "error");
    if (f.kind != "error" && f.kind != "message" && f.kind != "drop" && f.kind != "delay")
        throw UsageError("--kind must be error, message, drop or delay");
    // The SDK's error groups: 1 ABAP exception ... 7 external authorisation failure.
    f.group = static_cast<int>(a.number("group", f.module == "@LOGON" ? 3 : 1, 1, 7));
    f.key = a.get("key");
    // Without --message the key doubles as the text; without either, both stay empty.
    f.message = a.get("message", f.key);
    // The limit of 3,600,000 milliseconds is one hour.
    f.delayMs = a.number("delay-ms", 0, 0, 3'600'000);
    SystemImage::open(a.at(1)).addFault(f);
    out << "fault added\n";
    return 0;
}

// Stores an instruction for how a module answers: either a value for one parameter or the emptying
// of one table. Unlike fault it accepts registered modules only, with no wildcard or special
// target.
int answer(const Arguments& a, std::ostream& out)
{
    Answer ans;
    ans.module = a.get("module");
    if (!isKnownModule(ans.module))
        throw UsageError("answer needs --module with a registered module");
    ans.callNo = a.number("call", 0, 0, std::numeric_limits<std::int32_t>::max());
    // The two flags are equal when both options are given and when neither is, so this one test
    // demands exactly one of them.
    if (a.has("clear") == a.has("set"))
        throw UsageError("answer needs either --set PARAM=VALUE or --clear TABLE");
    if (a.has("clear")) {
        ans.action = "clear";
        ans.param = a.get("clear");
    } else {
        const std::string set = a.get("set");
        // Only the first equals sign counts: "P=a=b" sets P to "a=b", and "P=" sets it to empty
        // text. A missing name before the sign is refused.
        const auto eq = set.find('=');
        if (eq == std::string::npos || eq == 0)
            throw UsageError("--set needs PARAM=VALUE");
        ans.param = set.substr(0, eq);
        ans.value = set.substr(eq + 1);
    }
    SystemImage::open(a.at(1)).addAnswer(ans);
    out << "answer added\n";
    return 0;
}

// Fills the image with a generated repository and lists what it now holds. Only --tadir is
// required; the remaining options have defaults, so the same options with no --seed use seed 1
// again.
int generate(const Arguments& a, std::ostream& out)
{
    if (!a.has("tadir"))
        throw UsageError("generate needs --tadir");
    GeneratorOptions options;
    options.tadirRows = a.number("tadir", 0, 0, kMaxGeneratedObjects);
    options.tdevcRows = a.number("tdevc", 0, 0, kMaxGeneratedPackages);
    // The range ends at the largest 32-bit unsigned value, so the cast cannot change the number.
    options.seed = static_cast<std::uint32_t>(a.number("seed", 1, 0, std::numeric_limits<std::uint32_t>::max()));
    options.typeUsePercent = static_cast<int>(a.number("type-uses", 100, 0, 1000));
    options.fast = a.has("fast");
    options.usedPackages = static_cast<int>(a.number("used-packages", 0, 0, kMaxGeneratedPackages));
    SystemImage image = SystemImage::open(a.at(1));
    // The clock starts after the image has been opened, so the time printed is that of the
    // generation alone. A steady clock is not disturbed when the system time is set.
    const auto start = std::chrono::steady_clock::now();
    GenerationResult generated;
    refusing([&] { generated = generateRepository(image, options); });
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    out << "generated in " << ms << " ms\n";
    // Tables not defined in the image are passed over instead of being counted. The counts are the
    // rows now in the tables.
    for (const wchar_t* table : kGeneratedTables)
        if (image.tableDefinition(table))
            out << wideToUtf8(table) << ' ' << image.rowCount(table) << " rows\n";
    // Workload statistics are asked for only with --used-packages above 0, so their stores are
    // listed only then. The packages go out one per line after their number, in a form a script
    // can pick up.
    if (options.usedPackages > 0) {
        for (const auto& table : st03ResultTables())
            out << wideToUtf8(st03StoreTable(table).name) << ' ' << image.rowCount(st03StoreTable(table).name)
                << " rows\n";
        out << "used packages " << generated.usedPackages.size() << '\n';
        for (const auto& package : generated.usedPackages)
            out << "used package " << package << '\n';
    }
    return 0;
}

// Queues dialog steps for the collectors to publish later. Options not given keep the default of
// ActivityOptions, which serves as the fallback for both ages.
int activity(const Arguments& a, std::ostream& out)
{
    if (!a.has("steps"))
        throw UsageError("activity needs --steps");
    ActivityOptions options;
    options.steps = a.number("steps", 0, 1, kMaxActivitySteps);
    options.seed = static_cast<std::uint32_t>(a.number("seed", 1, 0, std::numeric_limits<std::uint32_t>::max()));
    options.maxAgeSeconds = static_cast<int>(a.number("max-age", options.maxAgeSeconds, 0, 86'400));
    // The maximum age has to be read first, because it is the upper limit here: with --max-age 20,
    // a --min-age of 30 is refused as out of range.
    options.minAgeSeconds = static_cast<int>(a.number("min-age", options.minAgeSeconds, 0, options.maxAgeSeconds));
    SystemImage image = SystemImage::open(a.at(1));
    refusing([&] { generateActivity(image, options); });
    out << "queued " << options.steps << " steps\n";
    return 0;
}

// Prints the whole state of the image in sections, one fact per line, each line beginning with a
// word that names its kind, such as host, user or table.
void inspectSystem(SystemImage& image, std::ostream& out)
{
    const SystemAttributes s = image.attributes();
    out << "sysid=" << s.sysId << " sysnr=" << s.sysnr << " release=" << s.release << " kernel=" << s.kernelRelease
        << " codepage=" << s.codepage << " language=" << s.language << '/' << s.isoLanguage
        << " time_zone=" << s.timeZone << " clock_offset=" << s.clockOffsetSeconds << '\n';
    for (const auto& h : s.hosts)
        out << "host " << h << '\n';
    // Profiles come from the same AuthorityCheck class for each user, built once for the loop and
    // not once per user.
    const AuthorityCheck check(image);
    for (const auto& u : image.users()) {
        out << "user " << u.client << ' ' << u.name << (u.hasPassword ? "" : " (no password)") << " profiles";
        for (const auto& p : check.profiles({u.client, u.name}))
            out << ' ' << p;
        out << '\n';
    }
    // An image need not have the authorisation tables defined; without UST10S this section is left
    // out.
    if (image.tableDefinition(L"UST10S")) {
        image.forEachRow(L"UST10S", [&](const std::vector<std::string>& r) {
            out << "authorization " << r.at(0) << ' ' << r.at(1) << ' ' << r.at(3) << ' ' << r.at(4) << ':';
            // The key of UST12 has another order than the UST10S row it is taken from: the third
            // value of the row, r.at(2), goes last. A value with an upper bound prints as a range,
            // "ACTVT=01..03", and one without as "ACTVT=01".
            image.forEachRowWithKey(L"UST12", {r.at(0), r.at(3), r.at(4), r.at(2)}, [&](const auto& v) {
                out << ' ' << v.at(4) << '=' << v.at(5) << (v.at(6).empty() ? "" : ".." + v.at(6));
                return true;
            });
            out << '\n';
            return true;
        });
    }
    for (const auto& [name, state] : image.modules())
        out << "module " << name << (state.installed ? " installed" : " removed")
            << (state.variant.empty() ? "" : " variant " + state.variant) << '\n';
    for (const auto& f : image.pendingFaults())
        out << "fault " << f.module << " call=" << f.callNo << " remaining=" << f.remaining << " kind=" << f.kind
            << " group=" << f.group << " key=" << f.key << " message=" << f.message << " delay_ms=" << f.delayMs
            << '\n';
    for (const auto& ans : image.answers())
        out << "answer " << ans.module << " call=" << ans.callNo << ' ' << ans.action << ' ' << ans.param
            << (ans.action == "set" ? "=" + ans.value : "") << '\n';
    for (const auto& t : image.tableNames())
        out << "table " << t << ' ' << image.rowCount(utf8ToWide(t)) << " rows\n";
}

// Without a table it describes the whole system; with one it writes the rows as CSV under a header
// of field names, the form that load reads.
int inspect(const Arguments& a, std::ostream& out)
{
    SystemImage image = SystemImage::open(a.at(1));
    if (a.positional.size() <= 2) {
        // The parser accepts --limit for either form, so the case where it would have no effect is
        // refused here.
        if (a.has("limit"))
            throw UsageError("--limit needs a table");
        inspectSystem(image, out);
        return 0;
    }
    const std::wstring table = utf8ToWide(a.at(2));
    const auto definition = image.tableDefinition(table);
    if (!definition)
        throw UsageError("table " + a.at(2) + " is not defined");
    // -1 means no limit: counting down from there moves away from 0, so the test in the loop does
    // not stop it. A given limit cannot be negative.
    std::int64_t left = a.number("limit", -1, 0, std::numeric_limits<std::int64_t>::max());
    std::vector<std::string> header;
    for (const auto& f : definition->fields)
        header.push_back(wideToUtf8(f.name));
    writeCsvRecord(out, header);
    // Returning false ends the walk through the table. With --limit 2 two rows are written and the
    // third call stops; with --limit 0 only the header appears.
    image.forEachRow(table, [&](const std::vector<std::string>& values) {
        if (left == 0)
            return false;
        --left;
        writeCsvRecord(out, values);
        return true;
    });
    return 0;
}

// Writes the call log as CSV records without a header line, or empties it. A reset does not print
// the entries first, so a caller who wants them must run calls without --reset beforehand.
int calls(const Arguments& a, std::ostream& out)
{
    SystemImage image = SystemImage::open(a.at(1));
    if (a.has("reset")) {
        image.resetCalls();
        out << "call log reset\n";
        return 0;
    }
    for (const auto& e : image.callLog())
        writeCsvRecord(out, {std::to_string(e.seq), e.module, std::to_string(e.callNo), e.result, e.params,
                             e.whereLines});
    return 0;
}

// Reads the object list of a transport. Columns may come in any order and the last three known
// ones may be missing; the result has the same layout for each entry either way.
std::vector<TransportEntry> transportEntries(const std::string& path)
{
    CsvInput in(path);
    const auto header = in.next();
    if (!header)
        throw UsageError("empty CSV file");
    // The order of this list is the meaning of the indexes below: 0 is OBJECT, 1 is OBJ_NAME, and
    // so on to 4. Changing it means changing the check for required fields and the building of the
    // entries as well.
    const std::vector<std::string> known{"OBJECT", "OBJ_NAME", "MASTERTYPE", "MASTERNAME", "OBJFUNC"};
    const std::vector<std::size_t> fields = headerColumns(*header, [&](const std::string& name) {
        const auto it = std::find(known.begin(), known.end(), name);
        if (it == known.end())
            throw UsageError("an object list has no field " + name);
        return static_cast<std::size_t>(it - known.begin());
    });
    // These search for the indexes 0 and 1 among the columns found, that is for OBJECT and
    // OBJ_NAME.
    if (std::find(fields.begin(), fields.end(), 0) == fields.end() ||
        std::find(fields.begin(), fields.end(), 1) == fields.end())
        throw UsageError("an object list needs the fields OBJECT and OBJ_NAME");
    std::vector<TransportEntry> entries;
    while (auto record = in.next()) {
        if (record->size() != fields.size())
            throw UsageError(in.where() + " has " + std::to_string(record->size()) + " values, the header " +
                             std::to_string(fields.size()));
        checkUtf8(*record, in.where());
        // A fresh vector for each record, so fields without a column are empty. With the header
        // "OBJ_NAME,OBJECT" the record "ZFOO,PROG" becomes {"PROG", "ZFOO", "", "", ""}.
        std::vector<std::string> values(known.size());
        for (std::size_t i = 0; i < fields.size(); ++i)
            values[fields[i]] = (*record)[i];
        entries.push_back({values[0], values[1], values[2], values[3], values[4]});
    }
    return entries;
}

// Collects the request, its object list and the function changes into one TransportImport and
// hands that over in a single call. Files and options are read before the image is opened.
int importTransportCommand(const Arguments& a, std::ostream& out)
{
    TransportImport import;
    import.request = a.at(2);
    import.time = a.get("time");
    import.user = a.get("user", "ADMIN");
    import.package = a.get("package", import.package);
    if (a.positional.size() > 3)
        import.entries = transportEntries(a.at(3));
    // An empty group is what marks a removal. Removals are queued ahead of additions, whatever
    // their order on the command line.
    for (auto [it, end] = a.options.equal_range("remove-function"); it != end; ++it)
        import.functionChanges.push_back({it->second, ""});
    for (auto [it, end] = a.options.equal_range("add-function"); it != end; ++it) {
        // Both sides of the equals sign must hold text: an addition with an empty group would look
        // the same as a removal.
        const auto equals = it->second.find('=');
        if (equals == std::string::npos || equals == 0 || equals + 1 == it->second.size())
            throw UsageError("--add-function needs NAME=GROUP");
        import.functionChanges.push_back({it->second.substr(0, equals), it->second.substr(equals + 1)});
    }
    SystemImage image = SystemImage::open(a.at(1));
    try {
        importTransport(image, import);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
    out << "imported " << import.request << " with " << import.entries.size() << " objects\n";
    return 0;
}

// The attribute's name and value are judged by the library alone; its refusal becomes a usage
// error and the transaction is not committed.
int setAttribute(const Arguments& a)
{
    SystemImage image = SystemImage::open(a.at(1));
    SqlTransaction tx(image.database());
    refusing([&] { image.setAttribute(a.at(2), a.at(3)); });
    tx.commit();
    return 0;
}

int addHost(const Arguments& a)
{
    // The same rule as in create, which also refuses empty host names.
    if (a.at(2).empty())
        throw UsageError("the host name may not be empty");
    SystemImage::open(a.at(1)).addHost(a.at(2));
    return 0;
}

int systemInfo(const Arguments& a)
{
    // The permitted fields are those of the structure type RFCSI in the built-in registry. If the
    // type cannot be found, the field is refused as unknown too, and the image is not opened.
    const TypeRef rfcsi = builtinModules().findType(L"RFCSI");
    if (!rfcsi || !rfcsi->fieldIndex(utf8ToWide(a.at(2))))
        throw UsageError("RFC_SYSTEM_INFO has no field " + a.at(2));
    SystemImage::open(a.at(1)).setSystemInfo(a.at(2), a.at(3));
    return 0;
}

// One row of the command table: what the parser needs to know about a command, and the handler to
// call once the arguments have passed.
struct Command {
    const char* name;
    // Both counts include the command name and the image, so 2 and 2 mean a command that takes the
    // image and nothing else but options.
    std::size_t minPositional, maxPositional;
    // An option in `valued` consumes the argument after it, one in `flags` does not; a name in
    // neither is refused for this command.
    std::set<std::string> valued, flags;
    std::function<int(const Arguments&, std::istream&, std::ostream&)> run;
};

// Builds the table on the first call and returns the same object from then on, so an iterator into
// it stays valid while the command runs.
const std::vector<Command>& commands()
{
    // Handlers come in three shapes, and the table stores one. This wraps those that write output
    // but read none; the returned lambda copies the function pointer, since the parameter is gone
    // by the time it runs.
    const auto plain = [](int (*f)(const Arguments&, std::ostream&)) {
        return [f](const Arguments& a, std::istream&, std::ostream& out) { return f(a, out); };
    };
    // For handlers that neither read nor print: success shows in the exit code alone. addUser
    // needs no wrapper, as it already takes both streams.
    const auto silent = [](int (*f)(const Arguments&)) {
        return [f](const Arguments& a, std::istream&, std::ostream&) { return f(a); };
    };
    // The largest size_t stands for "no upper limit" where a command takes a list of FIELD=VALUE
    // arguments.
    static const std::vector<Command> all = {
        {"create", 2, 2,
         {"sysid", "sysnr", "host", "release", "kernel", "codepage", "language", "iso-language", "time-zone",
          "clock-offset", "db-host", "ip-address", "admin", "admin-client"},
         {}, plain(create)},
        {"set", 4, 4, {}, {}, silent(setAttribute)},
        {"add-host", 3, 3, {}, {}, silent(addHost)},
        {"system-info", 4, 4, {}, {}, silent(systemInfo)},
        {"add-user", 4, 4, {}, {"full", "replace"}, addUser},
        {"add-auth", 6, std::numeric_limits<std::size_t>::max(), {}, {}, plain(addAuthorization)},
        {"profile-auth", 7, std::numeric_limits<std::size_t>::max(), {}, {}, silent(addProfileAuthorizationVerb)},
        {"assign-profile", 5, 5, {}, {}, silent(assignProfileVerb)},
        {"add-child-profile", 5, 5, {}, {}, silent(addChildProfileVerb)},
        {"define", 3, 4, {}, {"standard", "client-dependent", "replace"}, plain(define)},
        {"load", 4, 4, {}, {}, plain(load)},
        {"module", 4, 5, {}, {}, plain(module)},
        {"fault", 2, 2, {"module", "call", "remaining", "kind", "group", "key", "message", "delay-ms"}, {},
         plain(fault)},
        {"answer", 2, 2, {"module", "call", "set", "clear"}, {}, plain(answer)},
        {"generate", 2, 2, {"tadir", "tdevc", "seed", "type-uses", "used-packages"}, {"fast"}, plain(generate)},
        {"activity", 2, 2, {"steps", "seed", "max-age", "min-age"}, {}, plain(activity)},
        {"import-transport", 3, 4, {"time", "user", "package", "remove-function", "add-function"}, {},
         plain(importTransportCommand)},
        {"inspect", 2, 3, {"limit"}, {}, plain(inspect)},
        {"calls", 2, 2, {}, {"reset"}, plain(calls)},
    };
    return all;
}

// A problem as one line: names and values from a file may hold line breaks.
std::string oneLine(std::string_view problem)
{
    // A line feed becomes the two characters backslash and n, a carriage return backslash and r;
    // other characters pass unchanged. This keeps an error message on one line for scripts that
    // read it.
    std::string line;
    for (const char c : problem)
        line += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
    return line;
}

} // namespace

// The entry point: takes the arguments without the program name, and its streams as parameters, so
// it can run without the process's own. It returns 0 for success, 2 for bad input and 1 for other
// failures; messages about errors go to `err`, results to `out`.
int runSapsim(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err)
{
    try {
        // Help that was asked for is a result and goes to `out` with 0. No arguments at all is a
        // usage error, so the same text goes to `err` with 2.
        if (args.empty() || args[0] == "--help" || args[0] == "help") {
            (args.empty() ? err : out) << kUsage;
            return args.empty() ? 2 : 0;
        }
        const auto& all = commands();
        const auto command = std::find_if(all.begin(), all.end(), [&](const Command& c) { return args[0] == c.name; });
        if (command == all.end())
            throw UsageError("unknown command " + args[0] + " (sapsim --help lists them)");
        // The command has to be found first, because its sets decide whether an option takes the
        // next argument as its value.
        const Arguments a(args, command->valued, command->flags, command->maxPositional);
        // This check lets handlers use their required positional arguments without testing for
        // them; an optional one still has to be checked by count or fetched through at().
        if (a.positional.size() < command->minPositional)
            throw UsageError(args[0] + " needs more arguments (sapsim --help)");
        return command->run(a, in, out);
    } catch (const UsageError& e) {
        // UsageError is itself a std::exception, so its handler must stay ahead of the general
        // one, or bad input would return 1.
        err << "sapsim: " << oneLine(e.what()) << '\n';
        return 2;
    } catch (const std::exception& e) {
        err << "sapsim: " << oneLine(e.what()) << '\n';
        return 1;
    }
}

} // namespace zl::platform::sapsim
