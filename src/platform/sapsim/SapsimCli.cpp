#include "sapsim/SapsimCli.h"

#include "sapsim/Csv.h"
#include "sapsim/Generator.h"
#include "sapsim/SystemImage.h"
#include "sapsim/UserMaster.h"
#include "win/Unicode.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <stdexcept>

namespace zl::platform::sapsim {

namespace {

constexpr const char* kUsage = R"(usage: sapsim <command> <image> [arguments]
  create <image> --sysid SID --sysnr NN --host HOST [--host HOST2] [--release 750] [--kernel 753]
                 [--codepage 4103|1100|0120] [--language E] [--iso-language EN] [--time-zone UTC]
                 [--clock-offset SECONDS] [--db-host HOST] [--ip-address ADDR]
  set <image> <attribute> <value>          system attribute (sysid, release, codepage, clock_offset, ...)
  add-host <image> <host>
  system-info <image> <field> <value>      an RFC_SYSTEM_INFO value (RFCDBHOST, RFCIPADDR, ...)
  add-user <image> <client> <user>         the password is read from the first line of standard input
  add-auth <image> <client> <user> <object> FIELD=VALUE[,VALUE]...
                                           one authorisation (all its fields) in the user's profile Z_<user>
  define <image> <table> (--standard | <fields.csv>) [--client-dependent]
                 fields.csv columns: fieldname,key,inttype,leng,decimals[,datatype[,rollname]]
  load <image> <table> <rows.csv>          first line names the fields
  module <image> <name> (install [variant] | remove)
  fault <image> --module NAME|*|@LOGON|@ATTRIBUTES|@METADATA [--call N] [--remaining N] [--kind error|drop|delay]
                 [--group G] [--key KEY] [--message TEXT] [--delay-ms MS]
  answer <image> --module NAME [--call N] (--set PARAM=VALUE | --clear TABLE)
  generate <image> --tadir ROWS [--tdevc ROWS] [--seed N] [--type-uses PERCENT]
                 a whole repository: TADIR of ROWS rows, TDEVC, TFDIR, TMDIR, WBCROSSI, WBCROSSGT,
                 ENHINCINX, TTZCU; the same seed gives the same rows; --type-uses scales WBCROSSGT (100)
  inspect <image> [<table> [--limit N]]
  calls <image> [--reset]
)";

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Positional arguments and "--name value" options; "--flag" alone when listed.
struct Arguments {
    std::vector<std::string> positional;
    std::multimap<std::string, std::string> options;

    Arguments(const std::vector<std::string>& args, std::initializer_list<const char*> flags)
    {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a.rfind("--", 0) != 0) {
                positional.push_back(a);
                continue;
            }
            const std::string name = a.substr(2);
            if (std::find_if(flags.begin(), flags.end(), [&](const char* f) { return name == f; }) != flags.end()) {
                options.emplace(name, "");
            } else {
                if (i + 1 >= args.size())
                    throw UsageError("option --" + name + " needs a value");
                options.emplace(name, args[++i]);
            }
        }
    }

    bool has(const std::string& name) const { return options.contains(name); }
    std::string get(const std::string& name, const std::string& fallback = {}) const
    {
        const auto it = options.find(name);
        return it == options.end() ? fallback : it->second;
    }
    std::int64_t number(const std::string& name, std::int64_t fallback) const
    {
        const auto it = options.find(name);
        if (it == options.end())
            return fallback;
        std::size_t used = 0;
        long long value = 0;
        try {
            value = std::stoll(it->second, &used);
        } catch (const std::logic_error&) {
            used = 0;
        }
        if (used == 0 || used != it->second.size())
            throw UsageError("--" + name + " needs a number");
        return value;
    }
    const std::string& at(std::size_t i) const
    {
        if (i >= positional.size())
            throw UsageError("missing argument");
        return positional[i];
    }
};

std::ifstream openInput(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return in;
}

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
    s.clockOffsetSeconds = a.number("clock-offset", 0);
    s.dbHost = a.get("db-host");
    s.ipAddress = a.get("ip-address", s.ipAddress);
    for (auto [it, end] = a.options.equal_range("host"); it != end; ++it)
        s.hosts.push_back(it->second);
    if (s.hosts.empty())
        throw UsageError("create needs at least one --host");
    SystemImage::create(a.at(1), s);
    out << "created " << a.at(1) << '\n';
    return 0;
}

TableDefinition definitionFromCsv(const std::string& table, std::istream& in, bool clientDependent)
{
    TableDefinition d{utf8ToWide(table), clientDependent, {}};
    readCsvRecord(in); // header
    while (auto r = readCsvRecord(in)) {
        if (r->size() == 1 && r->front().empty())
            continue;
        if (r->size() < 5)
            throw std::runtime_error("a field line needs fieldname,key,inttype,leng,decimals");
        const std::wstring inttype = utf8ToWide((*r)[2]);
        if (inttype.size() != 1)
            throw std::runtime_error("inttype must be one ABAP type letter");
        d.fields.push_back({utf8ToWide((*r)[0]), (*r)[1] == "X" || (*r)[1] == "1", inttype[0],
                            r->size() > 5 ? utf8ToWide((*r)[5]) : std::wstring(),
                            static_cast<unsigned>(std::stoul((*r)[3])), static_cast<unsigned>(std::stoul((*r)[4])),
                            r->size() > 6 ? utf8ToWide((*r)[6]) : std::wstring()});
    }
    return d;
}

// add-auth <image> <client> <user> <object> FIELD=VALUE[,VALUE]...: one authorisation in the user's own profile.
int addAuthorization(const Arguments& a, std::ostream& out)
{
    Authorization authorization{a.at(4), {}};
    for (std::size_t i = 5; i < a.positional.size(); ++i) {
        const std::string& spec = a.positional[i];
        const auto eq = spec.find('=');
        if (eq == std::string::npos || eq == 0)
            throw UsageError("authorization field '" + spec + "' must be FIELD=VALUE[,VALUE...]");
        AuthorizationField field{spec.substr(0, eq), {}};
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
        throw UsageError("add-auth needs at least one FIELD=VALUE");
    SystemImage image = SystemImage::open(a.at(1));
    try {
        out << "granted " << grantToUser(image, {a.at(2), a.at(3)}, authorization) << '\n';
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
    return 0;
}

int define(const Arguments& a, std::ostream& out)
{
    SystemImage image = SystemImage::open(a.at(1));
    const std::string table = a.at(2);
    TableDefinition definition;
    if (a.has("standard")) {
        auto standard = standardTable(utf8ToWide(table));
        if (!standard)
            throw std::runtime_error("no standard definition of " + table);
        definition = *standard;
    } else {
        auto in = openInput(a.at(3));
        definition = definitionFromCsv(table, in, a.has("client-dependent"));
    }
    SqlTransaction tx(image.database());
    image.defineTable(definition);
    tx.commit();
    out << "defined " << table << " with " << definition.fields.size() << " fields\n";
    return 0;
}

int load(const Arguments& a, std::ostream& out)
{
    SystemImage image = SystemImage::open(a.at(1));
    const std::wstring table = utf8ToWide(a.at(2));
    const auto definition = image.tableDefinition(table);
    if (!definition)
        throw std::runtime_error("table " + a.at(2) + " is not defined");
    auto in = openInput(a.at(3));
    const auto header = readCsvRecord(in);
    if (!header)
        throw std::runtime_error("empty CSV file");
    std::vector<std::size_t> columns;
    for (const auto& name : *header) {
        const auto index = definition->fieldIndex(utf8ToWide(name));
        if (!index)
            throw std::runtime_error("table " + a.at(2) + " has no field " + name);
        columns.push_back(*index);
    }
    SqlTransaction tx(image.database());
    auto writer = image.rowWriter(table);
    const TableLayout layout = tableLayout(*definition, image.attributes().encoding());
    std::int64_t rows = 0;
    while (auto record = readCsvRecord(in)) {
        if (record->size() != columns.size())
            throw std::runtime_error("line " + std::to_string(rows + 2) + " has " + std::to_string(record->size()) +
                                     " values, the header " + std::to_string(columns.size()));
        std::vector<std::string> values(definition->fields.size());
        std::vector<std::wstring> wide(definition->fields.size());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            values[columns[i]] = (*record)[i];
            wide[columns[i]] = utf8ToWide((*record)[i]);
        }
        encodeRow(layout, wide); // refuses a value the field cannot hold
        writer.add(values);
        ++rows;
    }
    tx.commit();
    out << "loaded " << rows << " rows into " << a.at(2) << '\n';
    return 0;
}

int module(const Arguments& a, std::ostream& out)
{
    SystemImage image = SystemImage::open(a.at(1));
    const std::string& action = a.at(3);
    if (action == "install")
        image.setModule(a.at(2), true, a.positional.size() > 4 ? a.at(4) : std::string());
    else if (action == "remove")
        image.setModule(a.at(2), false);
    else
        throw UsageError("module action must be install or remove");
    out << action << ' ' << a.at(2) << '\n';
    return 0;
}

int fault(const Arguments& a, std::ostream& out)
{
    Fault f;
    f.module = a.get("module");
    if (f.module.empty())
        throw UsageError("fault needs --module");
    f.callNo = a.number("call", 0);
    f.remaining = a.number("remaining", 1);
    f.kind = a.get("kind", "error");
    if (f.kind != "error" && f.kind != "drop" && f.kind != "delay")
        throw UsageError("--kind must be error, drop or delay");
    f.group = static_cast<int>(a.number("group", f.module == "@LOGON" ? 3 : 1));
    f.key = a.get("key");
    f.message = a.get("message", f.key);
    f.delayMs = a.number("delay-ms", 0);
    SystemImage::open(a.at(1)).addFault(f);
    out << "fault added\n";
    return 0;
}

int answer(const Arguments& a, std::ostream& out)
{
    Answer ans;
    ans.module = a.get("module");
    ans.callNo = a.number("call", 0);
    if (a.has("clear")) {
        ans.action = "clear";
        ans.param = a.get("clear");
    } else {
        const std::string set = a.get("set");
        const auto eq = set.find('=');
        if (eq == std::string::npos)
            throw UsageError("--set needs PARAM=VALUE");
        ans.param = set.substr(0, eq);
        ans.value = set.substr(eq + 1);
    }
    if (ans.module.empty())
        throw UsageError("answer needs --module");
    SystemImage::open(a.at(1)).addAnswer(ans);
    out << "answer added\n";
    return 0;
}

int generate(const Arguments& a, std::ostream& out)
{
    SystemImage image = SystemImage::open(a.at(1));
    GeneratorOptions options;
    if (!a.has("tadir"))
        throw UsageError("generate needs --tadir");
    options.tadirRows = a.number("tadir", 0);
    options.tdevcRows = a.number("tdevc", 0);
    const std::int64_t seed = a.number("seed", 1);
    const std::int64_t typeUses = a.number("type-uses", 100);
    if (options.tadirRows < 0 || options.tadirRows > kMaxGeneratedObjects || options.tdevcRows < 0)
        throw UsageError("--tadir must lie between 0 and " + std::to_string(kMaxGeneratedObjects));
    if (seed < 0 || seed > std::numeric_limits<std::uint32_t>::max())
        throw UsageError("--seed must lie between 0 and 4294967295");
    if (typeUses < 0 || typeUses > 1000)
        throw UsageError("--type-uses must lie between 0 and 1000");
    options.seed = static_cast<std::uint32_t>(seed);
    options.typeUsePercent = static_cast<int>(typeUses);
    const auto start = std::chrono::steady_clock::now();
    generateRepository(image, options);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    out << "generated in " << ms << " ms\n";
    for (const wchar_t* table : kGeneratedTables)
        out << wideToUtf8(table) << ' ' << image.rowCount(table) << " rows\n";
    return 0;
}

int inspect(const Arguments& a, std::ostream& out)
{
    SystemImage image = SystemImage::open(a.at(1));
    if (a.positional.size() > 2) {
        const std::wstring table = utf8ToWide(a.at(2));
        const auto definition = image.tableDefinition(table);
        if (!definition)
            throw std::runtime_error("table " + a.at(2) + " is not defined");
        std::vector<std::string> header;
        for (const auto& f : definition->fields)
            header.push_back(wideToUtf8(f.name));
        writeCsvRecord(out, header);
        std::int64_t left = a.number("limit", -1);
        image.forEachRow(table, [&](const std::vector<std::string>& values) {
            if (left == 0)
                return false;
            --left;
            writeCsvRecord(out, values);
            return true;
        });
        return 0;
    }
    const SystemAttributes s = image.attributes();
    out << "sysid=" << s.sysId << " sysnr=" << s.sysnr << " release=" << s.release << " kernel=" << s.kernelRelease
        << " codepage=" << s.codepage << " language=" << s.language << '/' << s.isoLanguage
        << " time_zone=" << s.timeZone << " clock_offset=" << s.clockOffsetSeconds << '\n';
    for (const auto& h : s.hosts)
        out << "host " << h << '\n';
    for (const auto& t : image.tableNames())
        out << "table " << t << ' ' << image.rowCount(utf8ToWide(t)) << " rows\n";
    return 0;
}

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

} // namespace

int runSapsim(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err)
{
    try {
        if (args.empty() || args[0] == "--help" || args[0] == "help") {
            (args.empty() ? err : out) << kUsage;
            return args.empty() ? 2 : 0;
        }
        const std::string& command = args[0];
        const Arguments a(args, {"standard", "client-dependent", "reset"});
        if (command == "create")
            return create(a, out);
        if (command == "set") {
            SystemImage::open(a.at(1)).setAttribute(a.at(2), a.at(3));
            return 0;
        }
        if (command == "add-host") {
            SystemImage::open(a.at(1)).addHost(a.at(2));
            return 0;
        }
        if (command == "system-info") {
            SystemImage::open(a.at(1)).setSystemInfo(a.at(2), a.at(3));
            return 0;
        }
        if (command == "add-user") {
            std::string password;
            if (!std::getline(in, password))
                throw UsageError("add-user reads the password from standard input");
            if (!password.empty() && password.back() == '\r')
                password.pop_back();
            SystemImage::open(a.at(1)).addUser(a.at(2), a.at(3), password);
            return 0;
        }
        if (command == "add-auth")
            return addAuthorization(a, out);
        if (command == "define")
            return define(a, out);
        if (command == "load")
            return load(a, out);
        if (command == "module")
            return module(a, out);
        if (command == "fault")
            return fault(a, out);
        if (command == "answer")
            return answer(a, out);
        if (command == "generate")
            return generate(a, out);
        if (command == "inspect")
            return inspect(a, out);
        if (command == "calls")
            return calls(a, out);
        throw UsageError("unknown command " + command);
    } catch (const UsageError& e) {
        err << "sapsim: " << e.what() << '\n' << kUsage;
        return 2;
    } catch (const std::exception& e) {
        err << "sapsim: " << e.what() << '\n';
        return 1;
    }
}

} // namespace zl::platform::sapsim
