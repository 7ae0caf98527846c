/*
 * Keeps a simulated system in one SQLite file: its attributes, users, table definitions, rows, and
 * the faults and answers planned for calls. A row is stored as its values joined by a separator,
 * under a key built from its key fields that sorts as bytes, so lookups, prefix scans and range
 * deletes all work on one primary key. defineTable writes a definition, drops its cached copy and
 * describes the table again as rows of DD03L; lookups load definitions back into the cache on
 * demand. beginCall numbers a call and uses up the faults due on it in one write transaction,
 * while answers are only read and can match again.
 */
#include "sapsim/SystemImage.h"

#include "sapsim/SortKey.h"
#include "win/Unicode.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace zl::platform::sapsim {

namespace {

// The user_version at the end has to equal kFormatVersion, or open refuses the images that create
// writes; change the two together with the layout. table_rows has no rowid, so its rows lie in the
// order of (tabname, rowkey) and an ordered scan needs no sorting. The NOT NULL columns reject a
// parameter that was left unbound.
constexpr const char* kSchema = R"sql(
PRAGMA journal_mode = WAL;
CREATE TABLE attributes(name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE hosts(name TEXT PRIMARY KEY COLLATE NOCASE);
CREATE TABLE system_info(field TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE users(client TEXT NOT NULL, name TEXT NOT NULL, salt BLOB NOT NULL, digest BLOB NOT NULL,
                   PRIMARY KEY(client, name));
CREATE TABLE dd_tables(tabname TEXT PRIMARY KEY, clidep INTEGER NOT NULL, tabclass TEXT NOT NULL);
CREATE TABLE dd_fields(tabname TEXT NOT NULL, position INTEGER NOT NULL, fieldname TEXT NOT NULL,
                       keyflag INTEGER NOT NULL, inttype TEXT NOT NULL, datatype TEXT NOT NULL,
                       leng INTEGER NOT NULL, decimals INTEGER NOT NULL, rollname TEXT NOT NULL,
                       PRIMARY KEY(tabname, position), UNIQUE(tabname, fieldname));
CREATE TABLE table_rows(tabname TEXT NOT NULL, rowkey TEXT NOT NULL, fields TEXT NOT NULL,
                        PRIMARY KEY(tabname, rowkey)) WITHOUT ROWID;
CREATE TABLE modules(name TEXT PRIMARY KEY, installed INTEGER NOT NULL, variant TEXT NOT NULL);
CREATE TABLE faults(id INTEGER PRIMARY KEY, module TEXT NOT NULL, call_no INTEGER NOT NULL,
                    remaining INTEGER NOT NULL, kind TEXT NOT NULL, err_group INTEGER NOT NULL,
                    err_key TEXT NOT NULL, message TEXT NOT NULL, delay_ms INTEGER NOT NULL);
CREATE TABLE answers(id INTEGER PRIMARY KEY, module TEXT NOT NULL, call_no INTEGER NOT NULL, action TEXT NOT NULL,
                     param TEXT NOT NULL, value TEXT NOT NULL);
CREATE TABLE call_counts(module TEXT PRIMARY KEY, calls INTEGER NOT NULL);
CREATE TABLE call_log(seq INTEGER PRIMARY KEY, module TEXT NOT NULL, call_no INTEGER NOT NULL, params TEXT NOT NULL,
                      where_lines TEXT NOT NULL, result TEXT NOT NULL);
PRAGMA user_version = 3;
)sql";

// Hashes the salt followed by the password and returns the 32 raw bytes, not hex text, which is
// why callers store the result as a blob. The chain stops at the first OpenSSL call that fails,
// and the context is freed either way before the throw.
std::string digestOf(std::string_view salt, std::string_view password)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, salt.data(), salt.size()) == 1 &&
                    EVP_DigestUpdate(ctx, password.data(), password.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx, digest, &length) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("SHA-256 failed");
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// Puts a separator between values but none at the end, so empty values keep their place: "A", ""
// and "C" become "A", two separators, "C". An empty list and a list with one empty value give the
// same empty text, which splits back into one empty value.
std::string join(const std::vector<std::string>& values)
{
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i)
            out.push_back(kValueSeparator);
        out += values[i];
    }
    return out;
}

} // namespace

std::string toUpperAscii(std::string text)
{
    // Bytes from 0x80 up pass unchanged, so multi-byte UTF-8 characters are not damaged. The
    // lambda takes unsigned char because std::toupper is undefined for negative values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return c < 0x80 ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
    });
    return text;
}

// Returns one more view than there are separators, so an empty text gives one empty value and a
// trailing separator gives an empty last value. The views point into `joined`, which must outlive
// them; splitValues makes copies for callers that keep the values.
std::vector<std::string_view> splitValueViews(std::string_view joined)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto end = joined.find(kValueSeparator, start);
        out.push_back(joined.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return out;
        start = end + 1;
    }
}

std::vector<std::string> splitValues(std::string_view joined)
{
    const auto views = splitValueViews(joined);
    return std::vector<std::string>(views.begin(), views.end());
}

namespace {

// Joins the sort keys of the chosen fields in the order of `keyFields`. A row shorter than the
// definition is allowed: a key field past its end counts as empty, so a row given only "100" for a
// two-field key gets the key of "100" and "".
std::string storedKey(const TableDefinition& definition, const std::vector<std::size_t>& keyFields,
                      const std::vector<std::string>& values)
{
    std::string key;
    for (std::size_t i : keyFields)
        key += sortKeyOf(definition.fields[i], i < values.size() ? values[i] : std::string());
    return key;
}

// Positions come out in field order. Stored keys and key prefixes both rely on this, so the first
// key value given by a caller belongs to the first key field.
std::vector<std::size_t> keyFieldsOf(const TableDefinition& definition)
{
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < definition.fields.size(); ++i)
        if (definition.fields[i].key)
            keys.push_back(i);
    return keys;
}

// A separator inside a value would be read back as two values and shift all later fields by one,
// so such a row is refused before it is stored.
void checkValues(const std::vector<std::string>& values)
{
    for (const auto& v : values)
        if (v.find(kValueSeparator) != std::string::npos)
            throw std::invalid_argument("a field value may not contain the unit separator U+001F");
}

// One table links the stored names to the text members and drives create, attributes and
// setAttribute, so a new text attribute needs its entry here. clock_offset is absent because it is
// a number, and those three methods handle it separately.
const std::map<std::string, std::string SystemAttributes::*>& attributeMembers()
{
    static const std::map<std::string, std::string SystemAttributes::*> members = {
        {"sysid", &SystemAttributes::sysId},
        {"sysnr", &SystemAttributes::sysnr},
        {"release", &SystemAttributes::release},
        {"kernel_release", &SystemAttributes::kernelRelease},
        {"codepage", &SystemAttributes::codepage},
        {"language", &SystemAttributes::language},
        {"iso_language", &SystemAttributes::isoLanguage},
        {"time_zone", &SystemAttributes::timeZone},
        {"db_host", &SystemAttributes::dbHost},
        {"ip_address", &SystemAttributes::ipAddress},
        {"db_system", &SystemAttributes::dbSystem},
        {"op_system", &SystemAttributes::opSystem},
    };
    return members;
}

template <typename Test>
bool allOf(const std::string& text, Test test)
{
    // An empty text passes, so checks that need a certain length test the size as well.
    return std::all_of(text.begin(), text.end(), [&](unsigned char c) { return test(c) != 0; });
}

} // namespace

std::optional<std::string> attributeProblem(const std::string& name, const std::string& value)
{
    const auto bad = [&](const std::string& what) { return "attribute " + name + " must be " + what + ": '" + value + "'"; };
    const auto upperOrDigit = [](int c) { return std::isdigit(c) || std::isupper(c) ? 1 : 0; };
    const auto digit = [](int c) { return std::isdigit(c); };
    const auto alnum = [](int c) { return std::isalnum(c); };
    // "A01" passes and "1AB" does not, because the first character must be a capital. The size is
    // tested first, so value[0] is read only when it exists.
    if (name == "sysid" &&
        (value.size() != 3 || !std::isupper(static_cast<unsigned char>(value[0])) || !allOf(value, upperOrDigit)))
        return bad("three characters, a capital letter first, then capitals or digits");
    if (name == "sysnr" && (value.size() != 2 || !allOf(value, digit)))
        return bad("two digits");
    if ((name == "release" || name == "kernel_release") && (value.size() > 4 || !allOf(value, alnum)))
        return bad("at most 4 letters or digits");
    if (name == "codepage") {
        // The list of accepted code pages is kept by encodingOfCodepage; its exception is turned
        // into the same kind of message as the other rules give.
        try {
            encodingOfCodepage(value);
        } catch (const std::exception&) {
            return bad("4103, 1100 or 0120");
        }
    }
    if (name == "language" && (value.size() != 1 || !std::isalnum(static_cast<unsigned char>(value[0]))))
        return bad("one letter or digit (the SAP language key)");
    if (name == "iso_language" && (value.size() != 2 || !allOf(value, [](int c) { return std::isalpha(c); })))
        return bad("two letters");
    if (name == "time_zone" && value.empty())
        return bad("a time zone");
    if (name == "clock_offset") {
        std::size_t used = 0;
        long long seconds = 0;
        // stoll stops at the first character that is not part of the number, so `used` must reach
        // the end: "60s" uses 2 of 3 characters and is refused. Text without a number, or one too
        // large for long long, throws and leaves `used` at 0, which is refused too.
        try {
            seconds = std::stoll(value, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != value.size() || seconds < -kMaxClockOffset || seconds > kMaxClockOffset)
            return bad("a number of seconds within +-" + std::to_string(kMaxClockOffset));
    }
    // Also reached for attributes without a rule, such as db_host, and for unknown names.
    // setAttribute therefore checks the name itself before it asks for problems.
    return std::nullopt;
}

SystemImage::SystemImage(std::string path, SqliteDb db) : path_(std::move(path)), db_(std::move(db))
{
    // SQLite keeps this setting per connection and not in the file, so it is set on every
    // construction. With the write-ahead log, NORMAL can lose the latest commits on a power
    // failure but does not corrupt the database.
    db_.exec("PRAGMA synchronous = NORMAL");
}

SystemImage SystemImage::create(const std::string& path, const SystemAttributes& attributes)
{
    // SQLite's create flag opens a file that is already there, so an existing image has to be
    // refused here.
    if (std::filesystem::exists(path))
        throw std::runtime_error("system image exists already: " + path);
    // Refuse a value the system could not hold before writing anything.
    for (const auto& [name, member] : attributeMembers())
        if (const auto problem = attributeProblem(name, attributes.*member))
            throw std::invalid_argument(*problem);
    SystemImage image(path, SqliteDb(path, SqliteDb::Mode::Create));
    // The schema runs before the transaction starts, since SQLite cannot switch to the write-ahead
    // log inside one.
    image.db_.exec(kSchema);
    // Attributes, hosts and tables are committed as one unit. Attributes go in ahead of the tables
    // because defineTable reads the code page from them, and DD03L is the first table because each
    // definition writes rows into it.
    SqlTransaction tx(image.db_);
    for (const auto& [name, member] : attributeMembers())
        image.setAttribute(name, attributes.*member);
    image.setAttribute("clock_offset", std::to_string(attributes.clockOffsetSeconds));
    for (const auto& host : attributes.hosts)
        image.addHost(host);
    // Every system has the dictionary, the user master and the tables an
    // administrator's readiness checks read.
    for (const wchar_t* table : {L"DD03L", L"UST04", L"UST10C", L"UST10S", L"UST12", L"CVERS", L"TSTC", L"TSTCP",
                                 L"TRDIR"})
        image.defineTable(*standardTable(table));
    tx.commit();
    return image;
}

SystemImage SystemImage::open(const std::string& path)
{
    if (!std::filesystem::is_regular_file(path))
        throw std::runtime_error("no system image at " + path);
    SystemImage image(path, SqliteDb(path, SqliteDb::Mode::ReadWrite));
    // A SQLite file that never set a user_version reports 0, so foreign databases are refused as
    // well as images of another format.
    auto version = image.db_.prepare("PRAGMA user_version");
    version.step();
    if (version.integer(0) != kFormatVersion)
        throw std::runtime_error("not a system image of format " + std::to_string(kFormatVersion) + ": " + path);
    return image;
}

// Starts from the defaults of SystemAttributes and overwrites what is stored, so a missing name
// keeps its default and an unknown one is skipped. It reads the database on each call; nothing is
// cached.
SystemAttributes SystemImage::attributes() const
{
    SystemAttributes a;
    auto& db = db_;
    auto query = db.prepare("SELECT name, value FROM attributes");
    const auto& members = attributeMembers();
    while (query.step()) {
        const std::string name = query.text(0);
        if (const auto it = members.find(name); it != members.end())
            a.*(it->second) = query.text(1);
        else if (name == "clock_offset")
            a.clockOffsetSeconds = std::stoll(query.text(1));
    }
    auto hosts = db.prepare("SELECT name FROM hosts ORDER BY name");
    while (hosts.step())
        a.hosts.push_back(hosts.text(0));
    return a;
}

void SystemImage::setAttribute(const std::string& name, const std::string& value)
{
    if (!attributeMembers().contains(name) && name != "clock_offset")
        throw std::invalid_argument("unknown system attribute " + name);
    if (const auto problem = attributeProblem(name, value))
        throw std::invalid_argument(*problem);
    // Decided before the write, because attributes() must still see the old code page. Only a
    // different encoding counts, so storing the same code page again leaves the tables alone.
    const bool layoutChanges = name == "codepage" && attributes().encoding() != encodingOfCodepage(value);
    db_.prepare("INSERT OR REPLACE INTO attributes(name, value) VALUES(?1, ?2)").bind(1, name).bind(2, value).run();
    // Each table is defined again as it stands, just to write its DD03L rows anew. tableDefinition
    // hands over a copy, which is needed because defineTable erases the cached entry while it
    // still uses its argument.
    if (layoutChanges) // DD03L's internal lengths follow the code page
        for (const auto& table : tableNames())
            defineTable(*tableDefinition(utf8ToWide(table)));
}

void SystemImage::addHost(const std::string& host)
{
    // The host column ignores ASCII case, so adding "HOST1" after "host1" changes nothing and the
    // first spelling stays.
    db_.prepare("INSERT OR IGNORE INTO hosts(name) VALUES(?1)").bind(1, host).run();
}

std::map<std::string, std::string> SystemImage::systemInfo() const
{
    std::map<std::string, std::string> values;
    auto query = db_.prepare("SELECT field, value FROM system_info");
    while (query.step())
        values[query.text(0)] = query.text(1);
    return values;
}

void SystemImage::setSystemInfo(const std::string& field, const std::string& value)
{
    db_.prepare("INSERT OR REPLACE INTO system_info(field, value) VALUES(?1, ?2)").bind(1, field).bind(2, value).run();
}

void SystemImage::addUser(const std::string& client, const std::string& user, const std::string& password)
{
    // A fresh salt for each call gives two users with the same password different digests. Adding
    // an existing user replaces both salt and digest, which is how a password is changed. The name
    // is stored in capitals, so "bob" and "BOB" are one user within a client.
    unsigned char salt[16];
    if (RAND_bytes(salt, sizeof salt) != 1)
        throw std::runtime_error("no random bytes for a password salt");
    const std::string saltText(reinterpret_cast<const char*>(salt), sizeof salt);
    db_.prepare("INSERT OR REPLACE INTO users(client, name, salt, digest) VALUES(?1, ?2, ?3, ?4)")
        .bind(1, client)
        .bind(2, toUpperAscii(user))
        .bindBlob(3, saltText)
        .bindBlob(4, digestOf(saltText, password))
        .run();
}

bool SystemImage::checkPassword(const std::string& client, const std::string& user, const std::string& password) const
{
    auto query = db_.prepare("SELECT salt, digest FROM users WHERE client = ?1 AND name = ?2");
    query.bind(1, client).bind(2, toUpperAscii(user));
    if (!query.step())
        return false;
    // text() returns a blob's bytes with their full length, zero bytes included, so it serves for
    // the digest and the salt alike.
    const std::string expected = query.text(1);
    const std::string actual = digestOf(query.text(0), password);
    // The sizes must match before the bytes are compared, as CRYPTO_memcmp takes a single length.
    // Its running time does not depend on where the bytes differ.
    return expected.size() == actual.size() && CRYPTO_memcmp(expected.data(), actual.data(), actual.size()) == 0;
}

bool SystemImage::hasUser(const std::string& client, const std::string& user) const
{
    auto query = db_.prepare("SELECT 1 FROM users WHERE client = ?1 AND name = ?2");
    query.bind(1, client).bind(2, toUpperAscii(user));
    return query.step();
}

void SystemImage::addUserWithoutPassword(const std::string& client, const std::string& user)
{
    // An empty digest never equals a SHA-256 digest: no password opens it.
    db_.prepare("INSERT OR IGNORE INTO users(client, name, salt, digest) VALUES(?1, ?2, ?3, ?3)")
        .bind(1, client)
        .bind(2, toUpperAscii(user))
        .bindBlob(3, std::string())
        .run();
}

// Replaces the definition of a table but leaves the rows already stored for it as they are, with
// the keys they were stored under. It starts no transaction, because create calls it inside its
// own and SQLite does not nest BEGIN; a caller that wants the steps to succeed or fail together
// wraps them in a SqlTransaction.
void SystemImage::defineTable(const TableDefinition& definition)
{
    // All checks come before the first write, so a refused definition leaves the stored one
    // untouched.
    if (definition.name.empty() || definition.name.size() > 30 || definition.fields.empty())
        throw std::invalid_argument("a table needs a name of 1 to 30 characters and at least one field");
    for (const auto& f : definition.fields)
        if (const auto problem = fieldProblem(f))
            throw std::invalid_argument(*problem);
    definition.typeDescription(); // refuses duplicate fields
    const std::string table = wideToUtf8(definition.name);
    db_.prepare("INSERT OR REPLACE INTO dd_tables(tabname, clidep, tabclass) VALUES(?1, ?2, ?3)")
        .bind(1, table)
        .bind(2, std::int64_t{definition.clientDependent})
        .bind(3, wideToUtf8(definition.tabclass))
        .run();
    // The old fields are deleted, not overwritten by position, since a new definition with fewer
    // fields would otherwise keep the tail of the old one.
    db_.prepare("DELETE FROM dd_fields WHERE tabname = ?1").bind(1, table).run();
    auto insert = db_.prepare("INSERT INTO dd_fields(tabname, position, fieldname, keyflag, inttype, datatype, leng, "
                              "decimals, rollname) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    for (std::size_t i = 0; i < definition.fields.size(); ++i) {
        const DictField& f = definition.fields[i];
        // Positions are stored from 1, so the first field gets 1. run() clears the bindings, so
        // each round binds all nine parameters. A missing datatype is stored as the default for
        // its inttype, and reading the definition back shows that type instead of an empty one.
        insert.bind(1, table)
            .bind(2, static_cast<std::int64_t>(i + 1))
            .bind(3, wideToUtf8(f.name))
            .bind(4, std::int64_t{f.key})
            .bind(5, wideToUtf8(std::wstring(1, f.inttype)))
            .bind(6, wideToUtf8(f.datatype.empty() ? defaultDatatype(f.inttype) : f.datatype))
            .bind(7, std::int64_t{f.leng})
            .bind(8, std::int64_t{f.decimals})
            .bind(9, wideToUtf8(f.rollname))
            .run();
    }
    // This must come before rowWriter below: when DD03L itself is being defined, the lookup there
    // has to load the new definition. A pointer that findTableDefinition gave out for this table
    // is invalid from here on.
    definitions_.erase(definition.name);

    // DD03L describes every table, DD03L included; its TABNAME is the first key field.
    const TableDefinition dd = *standardTable(L"DD03L");
    // Only the TABNAME part of the key is compared, which removes the rows for all fields of this
    // table whatever their number was. The 30 has to match the length of that part of the stored
    // key.
    db_.prepare("DELETE FROM table_rows WHERE tabname = 'DD03L' AND substr(rowkey, 1, 30) = ?1")
        .bind(1, storedKey(dd, {0}, {table}))
        .run();
    // Throws unless DD03L is defined already. Defining DD03L itself works because its definition
    // was written above.
    RowWriter writer = rowWriter(L"DD03L");
    // The code page is read from the stored attributes at this moment, so setAttribute stores a
    // new one before it defines the tables again.
    for (const auto& row : dd03lRows(definition, attributes().encoding())) {
        std::vector<std::string> values;
        for (const auto& v : row)
            values.push_back(wideToUtf8(v));
        writer.add(values);
    }
}

// Returns a copy that stays usable after the table is defined again, unlike the pointer from
// findTableDefinition.
std::optional<TableDefinition> SystemImage::tableDefinition(std::wstring_view name) const
{
    if (const TableDefinition* definition = findTableDefinition(name))
        return *definition;
    return std::nullopt;
}

// Looks in the cache, then in the database, and remembers what it finds. A missing table is not
// remembered, so one defined later is found. The pointer refers to the cached entry, which
// defineTable erases; callers use it before they redefine the table, or copy it.
const TableDefinition* SystemImage::findTableDefinition(std::wstring_view name) const
{
    if (const auto it = definitions_.find(name); it != definitions_.end())
        return &it->second;
    auto& db = db_;
    const std::string table = wideToUtf8(name);
    auto head = db.prepare("SELECT clidep, tabclass FROM dd_tables WHERE tabname = ?1");
    head.bind(1, table);
    if (!head.step())
        return nullptr;
    TableDefinition definition{std::wstring(name), head.integer(0) != 0, {}, utf8ToWide(head.text(1))};
    // Sorting by position restores the field order of the definition, on which the order of values
    // in the stored rows depends.
    auto fields = db.prepare("SELECT fieldname, keyflag, inttype, datatype, leng, decimals, rollname FROM dd_fields "
                             "WHERE tabname = ?1 ORDER BY position");
    fields.bind(1, table);
    while (fields.step()) {
        const std::wstring inttype = utf8ToWide(fields.text(2));
        definition.fields.push_back({utf8ToWide(fields.text(0)), fields.integer(1) != 0,
                                     inttype.empty() ? L'C' : inttype[0], utf8ToWide(fields.text(3)),
                                     static_cast<unsigned>(fields.integer(4)),
                                     static_cast<unsigned>(fields.integer(5)), utf8ToWide(fields.text(6))});
    }
    return &definitions_.insert_or_assign(definition.name, std::move(definition)).first->second;
}

std::vector<std::string> SystemImage::tableNames() const
{
    auto query = db_.prepare("SELECT tabname FROM dd_tables ORDER BY tabname");
    std::vector<std::string> names;
    while (query.step())
        names.push_back(query.text(0));
    return names;
}

// Works out the key fields and prepares both inserts once, so adding many rows repeats only
// binding and stepping. The writer has its own copy of the definition and does not notice a later
// defineTable. It points to the database, so it must not outlive it.
SystemImage::RowWriter::RowWriter(SqliteDb& db, TableDefinition definition)
    : db_(&db), definition_(std::move(definition)), table_(wideToUtf8(definition_.name)),
      keyFields_(keyFieldsOf(definition_)),
      insert_(db.prepare("INSERT OR REPLACE INTO table_rows(tabname, rowkey, fields) VALUES(?1, ?2, ?3)")),
      insertNew_(db.prepare("INSERT OR IGNORE INTO table_rows(tabname, rowkey, fields) VALUES(?1, ?2, ?3)"))
{
}

SqlStatement& SystemImage::RowWriter::bound(SqlStatement& statement, const std::vector<std::string>& values)
{
    // Fewer values than fields are accepted and stored as given; more are refused, since the extra
    // ones would belong to no field.
    if (values.size() > definition_.fields.size())
        throw std::invalid_argument("more values than " + table_ + " has fields");
    checkValues(values);
    return statement.bind(1, table_).bind(2, storedKey(definition_, keyFields_, values)).bind(3, join(values));
}

// A row with the same key replaces the stored one.
void SystemImage::RowWriter::add(const std::vector<std::string>& values) { bound(insert_, values).run(); }

// The table's primary key (table, stored key) finds the stored row, however many rows there are.
bool SystemImage::RowWriter::addNew(const std::vector<std::string>& values)
{
    bound(insertNew_, values).run();
    // An ignored insert changes no row, so 0 means the key was taken and the stored row stayed.
    // The count belongs to the latest write on the connection and has to be read before another
    // one runs.
    return db_->changes() == 1;
}

SystemImage::RowWriter SystemImage::rowWriter(std::wstring_view table)
{
    const TableDefinition* definition = findTableDefinition(table);
    if (!definition)
        throw std::invalid_argument("table " + wideToUtf8(table) + " is not defined");
    return RowWriter(db_, *definition);
}

// count(*) yields a row even when nothing matches, so an unknown table gives 0 and the result of
// step needs no check.
std::int64_t SystemImage::rowCount(std::wstring_view table) const
{
    auto query = db_.prepare("SELECT count(*) FROM table_rows WHERE tabname = ?1");
    query.bind(1, wideToUtf8(table));
    query.step();
    return query.integer(0);
}

// Deletes the rows only; the definition and its description in DD03L stay.
void SystemImage::clearTable(std::wstring_view table)
{
    db_.prepare("DELETE FROM table_rows WHERE tabname = ?1").bind(1, wideToUtf8(table)).run();
}

// `fromKey` is a stored key as rowKey builds it, not a plain field value, and the row with exactly
// that key is included. An empty one starts at the first row.
void SystemImage::forEachRow(std::wstring_view table, const std::function<bool(const std::vector<std::string>&)>& visit,
                             const std::string& fromKey) const
{
    scanRows(table, fromKey, [&](std::string_view, std::string_view fields) { return visit(splitValues(fields)); });
}

// Visits rows in key order until `visit` returns false. The views it passes are overwritten by the
// next step, so a visitor copies what it wants to keep. Leaving early is fine: the statement's
// destructor resets it and so ends the read.
void SystemImage::scanRows(std::wstring_view table, const std::string& fromKey,
                           const std::function<bool(std::string_view key, std::string_view fields)>& visit) const
{
    auto query = db_.prepare(
        "SELECT rowkey, fields FROM table_rows WHERE tabname = ?1 AND rowkey >= ?2 ORDER BY rowkey");
    query.bind(1, wideToUtf8(table)).bind(2, fromKey);
    while (query.step())
        if (!visit(query.textView(0), query.textView(1)))
            return;
}

namespace {

// The stored-key prefix of the leading key values.
std::string keyPrefixOf(const TableDefinition& definition, const std::vector<std::string>& keyPrefix)
{
    // Fewer values than key fields are allowed and give a shorter prefix, down to an empty one
    // that matches every row of the table.
    const auto keys = keyFieldsOf(definition);
    if (keyPrefix.size() > keys.size())
        throw std::invalid_argument("more key values than key fields");
    std::string prefix;
    for (std::size_t i = 0; i < keyPrefix.size(); ++i)
        prefix += sortKeyOf(definition.fields[keys[i]], keyPrefix[i]);
    return prefix;
}

// The least text above every text that starts with `prefix`, in byte order;
// nullopt when there is none (an empty prefix, or only 0xFF bytes).
std::optional<std::string> prefixSuccessor(std::string prefix)
{
    // A 0xFF byte cannot be raised, so it is dropped and the byte before it is raised instead.
    // "AB" becomes "AC", and "A" followed by 0xFF becomes "B".
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF)
        prefix.pop_back();
    if (prefix.empty())
        return std::nullopt;
    prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

} // namespace

void SystemImage::forEachRowWithKey(std::wstring_view table, const std::vector<std::string>& keyPrefix,
                                    const std::function<bool(const std::vector<std::string>&)>& visit) const
{
    const TableDefinition* definition = findTableDefinition(table);
    if (!definition)
        return;
    const std::string prefix = keyPrefixOf(*definition, keyPrefix);
    // The prefix itself is the least text that starts with it, so the scan begins there, and in
    // sorted order the first key without it ends the scan. For "AB" it visits "AB" and "ABX" and
    // stops at "AC".
    scanRows(table, prefix, [&](std::string_view key, std::string_view fields) {
        return key.starts_with(prefix) && visit(splitValues(fields));
    });
}

// Only the key fields of `values` matter, each at its position in the table, so a full row works
// as well as one cut off after its last key field. An undefined table gives false, not an
// exception.
bool SystemImage::deleteRow(std::wstring_view table, const std::vector<std::string>& values)
{
    const TableDefinition* definition = findTableDefinition(table);
    if (!definition)
        return false;
    auto erase = db_.prepare("DELETE FROM table_rows WHERE tabname = ?1 AND rowkey = ?2");
    erase.bind(1, wideToUtf8(table)).bind(2, rowKey(*definition, values)).run();
    return db_.changes() > 0;
}

std::int64_t SystemImage::deleteRowsWithKey(std::wstring_view table, const std::vector<std::string>& keyPrefix)
{
    // With equal bounds the range covers exactly the keys that start with the prefix.
    return deleteRowsWithKeyBetween(table, keyPrefix, keyPrefix);
}

std::int64_t SystemImage::deleteRowsWithKeyBetween(std::wstring_view table, const std::vector<std::string>& first,
                                                   const std::vector<std::string>& last)
{
    const TableDefinition* definition = findTableDefinition(table);
    if (!definition)
        return 0;
    const std::string from = keyPrefixOf(*definition, first);
    // Keys compare as bytes (BINARY collation), so the keys from `first` up
    // to those starting with `last` form one range.
    if (const auto end = prefixSuccessor(keyPrefixOf(*definition, last))) {
        // The upper bound is exclusive but lies above everything that starts with `last`. With
        // stored prefixes "A" and "C" the range is from "A" to below "D", so "C1" is deleted too.
        // If `first` sorts above that bound, nothing matches and the result is 0.
        db_.prepare("DELETE FROM table_rows WHERE tabname = ?1 AND rowkey >= ?2 AND rowkey < ?3")
            .bind(1, wideToUtf8(table))
            .bind(2, from)
            .bind(3, *end)
            .run();
    } else {
        // Without an upper bound the range runs to the end of the table. An empty `last` leads
        // here, so two empty lists delete every row of the table.
        db_.prepare("DELETE FROM table_rows WHERE tabname = ?1 AND rowkey >= ?2")
            .bind(1, wideToUtf8(table))
            .bind(2, from)
            .run();
    }
    return db_.changes();
}

// Gives callers the key under which a row is stored, for instance as the start of forEachRow or
// scanRows.
std::string SystemImage::rowKey(const TableDefinition& definition, const std::vector<std::string>& values) const
{
    return storedKey(definition, keyFieldsOf(definition), values);
}

void SystemImage::setModule(const std::string& name, bool installed, const std::string& variant)
{
    db_.prepare("INSERT OR REPLACE INTO modules(name, installed, variant) VALUES(?1, ?2, ?3)")
        .bind(1, name)
        .bind(2, std::int64_t{installed})
        .bind(3, variant)
        .run();
}

// nullopt means the module was never set, which differs from a stored module with installed false.
std::optional<ModuleState> SystemImage::moduleState(const std::string& name) const
{
    auto query = db_.prepare("SELECT installed, variant FROM modules WHERE name = ?1");
    query.bind(1, name);
    if (!query.step())
        return std::nullopt;
    return ModuleState{query.integer(0) != 0, query.text(1)};
}

std::vector<SystemImage::UserEntry> SystemImage::users() const
{
    std::vector<UserEntry> out;
    // The length test tells users with a password from those added by addUserWithoutPassword,
    // without handing out the digest.
    auto query = db_.prepare("SELECT client, name, length(digest) > 0 FROM users ORDER BY client, name");
    while (query.step())
        out.push_back({query.text(0), query.text(1), query.integer(2) != 0});
    return out;
}

std::map<std::string, ModuleState> SystemImage::modules() const
{
    std::map<std::string, ModuleState> out;
    auto query = db_.prepare("SELECT name, installed, variant FROM modules");
    while (query.step())
        out[query.text(0)] = {query.integer(1) != 0, query.text(2)};
    return out;
}

std::vector<Fault> SystemImage::pendingFaults() const
{
    std::vector<Fault> out;
    // Used-up faults stay in the table with remaining at 0, so they are filtered out here. Listing
    // faults does not use them up.
    auto query = db_.prepare("SELECT module, call_no, remaining, kind, err_group, err_key, message, delay_ms "
                             "FROM faults WHERE remaining > 0 ORDER BY id");
    while (query.step())
        out.push_back({query.text(0), query.integer(1), query.integer(2), query.text(3),
                       static_cast<int>(query.integer(4)), query.text(5), query.text(6), query.integer(7)});
    return out;
}

std::vector<Answer> SystemImage::answers() const
{
    std::vector<Answer> out;
    auto query = db_.prepare("SELECT module, call_no, action, param, value FROM answers ORDER BY id");
    while (query.step())
        out.push_back({query.text(0), query.integer(1), query.text(2), query.text(3), query.text(4)});
    return out;
}

void SystemImage::addFault(const Fault& f)
{
    // The id is left to SQLite, which numbers new rows upwards, so faults are later taken in the
    // order they were added.
    db_.prepare("INSERT INTO faults(module, call_no, remaining, kind, err_group, err_key, message, delay_ms) "
                "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
        .bind(1, f.module)
        .bind(2, f.callNo)
        .bind(3, f.remaining)
        .bind(4, f.kind)
        .bind(5, std::int64_t{f.group})
        .bind(6, f.key)
        .bind(7, f.message)
        .bind(8, f.delayMs)
        .run();
}

void SystemImage::addAnswer(const Answer& a)
{
    db_.prepare("INSERT INTO answers(module, call_no, action, param, value) VALUES(?1, ?2, ?3, ?4, ?5)")
        .bind(1, a.module)
        .bind(2, a.callNo)
        .bind(3, a.action)
        .bind(4, a.param)
        .bind(5, a.value)
        .run();
}

namespace {

// Inserts or raises the counter and returns the new value in one statement: 1 for the first call
// of a module, 2 for the next.
std::int64_t bumpCounter(SqliteDb& db, const std::string& module)
{
    auto bump = db.prepare("INSERT INTO call_counts(module, calls) VALUES(?1, 1) "
                           "ON CONFLICT(module) DO UPDATE SET calls = calls + 1 RETURNING calls");
    bump.bind(1, module);
    bump.step();
    const std::int64_t calls = bump.integer(0);
    // The value is read before this line because run() steps on to the end and resets, which
    // discards the row. It leaves the insert finished before the transaction goes on.
    bump.run();
    return calls;
}

// Takes the faults of `module` that fire on call `callNo`: a fault for exactly
// that call, or a pending "next calls" fault.
void takeFaults(SqliteDb& db, const std::string& module, std::int64_t callNo, std::vector<Fault>& out)
{
    auto query = db.prepare("SELECT id, module, call_no, remaining, kind, err_group, err_key, message, delay_ms "
                            "FROM faults WHERE module = ?1 AND remaining > 0 AND (call_no = ?2 OR call_no = 0) "
                            "ORDER BY id");
    query.bind(1, module).bind(2, callNo);
    std::vector<std::int64_t> ids;
    while (query.step()) {
        ids.push_back(query.integer(0));
        out.push_back({query.text(1), query.integer(2), query.integer(3), query.text(4),
                       static_cast<int>(query.integer(5)), query.text(6), query.text(7), query.integer(8)});
    }
    // The updates wait until the query has delivered all its rows, so they do not change the table
    // under a running read. A fault with call_no 0 and remaining 2 fires on the next two calls and
    // then no more. The faults in `out` show the count from before this deduction.
    auto consume = db.prepare("UPDATE faults SET remaining = remaining - 1 WHERE id = ?1");
    for (auto id : ids)
        consume.bind(1, id).run();
}

bool anyFaultPending(SqliteDb& db)
{
    auto query = db.prepare("SELECT 1 FROM faults WHERE remaining > 0 LIMIT 1");
    return query.step();
}

} // namespace

std::pair<CallNumbers, std::vector<Fault>> SystemImage::beginCall(const std::string& module)
{
    // Inside the write transaction, so a fault another process just added is seen.
    SqlTransaction tx(db_);
    // Braces evaluate from left to right, so the module's counter rises first and then "*", which
    // counts the calls of all modules. After calls to A, B and A, the third gets module number 2
    // and overall number 3.
    CallNumbers numbers{bumpCounter(db_, module), bumpCounter(db_, "*"), dataVersion()};
    std::vector<Fault> faults;
    // One cheap test spares both lookups when no fault is pending at all.
    if (anyFaultPending(db_)) {
        takeFaults(db_, module, numbers.module, faults);
        // Faults for "*" are matched against the overall number, not the module's, and come after
        // the module's own in the result.
        takeFaults(db_, "*", numbers.all, faults);
    }
    tx.commit();
    return {numbers, faults};
}

std::int64_t SystemImage::dataVersion() const
{
    // SQLite changes this number when another connection commits, not for commits made here.
    // Values can be compared only if they come from the same connection.
    auto query = db_.prepare("PRAGMA data_version");
    query.step();
    return query.integer(0);
}

std::optional<Fault> SystemImage::takeEventFault(const std::string& event)
{
    SqlTransaction tx(db_);
    // Events share the counter table with modules, under their own name, and do not raise the "*"
    // count. The number therefore tells how often this event has occurred since the last reset.
    const CallNumbers numbers{bumpCounter(db_, event), 0};
    std::vector<Fault> faults;
    takeFaults(db_, event, numbers.module, faults);
    tx.commit();
    if (faults.empty())
        return std::nullopt;
    // Faults are taken in id order, so this is the one added first.
    return faults.front();
}

std::vector<Answer> SystemImage::answersFor(const std::string& module, std::int64_t callNo) const
{
    // An answer with call_no 0 applies to every call of the module, any other only to the call
    // with that number. Nothing is used up, so the same question gets the same answers again.
    auto query = db_.prepare(
        "SELECT module, call_no, action, param, value FROM answers WHERE module = ?1 AND (call_no = ?2 OR call_no = 0) "
        "ORDER BY id");
    query.bind(1, module).bind(2, callNo);
    std::vector<Answer> out;
    while (query.step())
        out.push_back({query.text(0), query.integer(1), query.text(2), query.text(3), query.text(4)});
    return out;
}

void SystemImage::logCall(const CallLogEntry& e)
{
    // seq is assigned by SQLite in rising order, and callLog sorts by it to return the calls as
    // they were logged.
    db_.prepare("INSERT INTO call_log(module, call_no, params, where_lines, result) VALUES(?1, ?2, ?3, ?4, ?5)")
        .bind(1, e.module)
        .bind(2, e.callNo)
        .bind(3, e.params)
        .bind(4, e.whereLines)
        .bind(5, e.result)
        .run();
}

std::vector<CallLogEntry> SystemImage::callLog() const
{
    auto query = db_.prepare(
        "SELECT seq, module, call_no, params, where_lines, result FROM call_log ORDER BY seq");
    std::vector<CallLogEntry> out;
    while (query.step())
        out.push_back({query.integer(0), query.text(1), query.integer(2), query.text(3), query.text(4), query.text(5)});
    return out;
}

void SystemImage::resetCalls()
{
    SqlTransaction tx(db_);
    // Log and counters go in one transaction, so they cannot get out of step. Counting starts at 1
    // again, which lets answers and remaining faults for a fixed call number match once more;
    // neither is deleted here.
    db_.exec("DELETE FROM call_log; DELETE FROM call_counts");
    tx.commit();
}

} // namespace zl::platform::sapsim
