/*
 * Applies one transport request to a system image inside a single database transaction. The import
 * and its object list are recorded first, then each entry is routed by its object type to the
 * directory tables TADIR, TFDIR or TMDIR, and explicit function changes come last. An addition
 * whose row already exists changes nothing, so importing the same objects again does not duplicate
 * their directory rows. An exception at any step leaves the commit unreached.
 */
#include "sapsim/TransportImport.h"

#include "sapsim/Dictionary.h"
#include "sapsim/ModuleStores.h"
#include "sapsim/SapTimestamp.h"
#include "sapsim/SqliteDb.h"
#include "win/Unicode.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace zl::platform::sapsim {

namespace {

// Object-list types that name a part of an object, or table contents, not a TADIR object.
const std::set<std::string> kPartTypes = {"FUNC", "METH", "REPS", "CINC", "CLSD", "CPUB", "CPRI",
                                          "CPRO", "TABU", "VDAT", "TDAT", "INCL", "LIMU"};

// Method entries carry the class name in the first 30 characters, padded with blanks, and the
// method name after it.
constexpr std::size_t kClassNameLength = 30;

// A NUMC value: the digits of `value` with leading zeros to `width`.
std::string numc(std::size_t value, std::size_t width)
{
    std::string digits = std::to_string(value);
    // Capping at `width` keeps the unsigned subtraction from wrapping: 7 at width 2 gives "07",
    // while 123 at width 2 stays "123", uncut.
    return std::string(width - std::min(width, digits.size()), '0') + digits;
}

std::string trimmed(std::string text)
{
    // For a text of blanks only, the search yields npos, and npos + 1 wraps to 0, so everything is
    // erased. The min in the next step then handles the empty text, where npos would otherwise be
    // the count.
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
    return text;
}

void requireTable(const SystemImage& image, const wchar_t* table)
{
    if (!image.tableDefinition(table))
        throw std::invalid_argument("the image defines no " + wideToUtf8(table));
}

// SAPL<group>, or /NS/SAPL<rest> for a group in a namespace.
std::string mainProgramOf(const std::string& group)
{
    // "/CORVA/OBJ" becomes "/CORVA/SAPLOBJ" and "ZGRP" becomes "SAPLZGRP". A leading slash without
    // a second one counts as no namespace.
    if (group.size() > 1 && group[0] == '/') {
        const auto end = group.find('/', 1);
        if (end != std::string::npos)
            return group.substr(0, end + 1) + "SAPL" + group.substr(end + 1);
    }
    return "SAPL" + group;
}

// Names are gathered into a list so that callers can delete the rows after the scan has ended, not
// during it.
std::vector<std::string> tfdirRowsOfProgram(const SystemImage& image, const std::string& program)
{
    std::vector<std::string> functions;
    image.forEachRow(L"TFDIR", [&](const std::vector<std::string>& row) {
        if (row.size() > 1 && row[1] == program)
            functions.push_back(row[0]);
        return true;
    });
    return functions;
}

bool hasRowWithKey(const SystemImage& image, const wchar_t* table, const std::vector<std::string>& key)
{
    bool found = false;
    image.forEachRowWithKey(table, key, [&](const std::vector<std::string>&) {
        found = true;
        // One match is enough, so the scan stops here; callbacks that need every row return true.
        return false;
    });
    return found;
}

void removeFunction(SystemImage& image, const std::string& function)
{
    requireTable(image, L"TFDIR");
    image.deleteRow(L"TFDIR", {function});
}

void addFunction(SystemImage& image, const std::string& function, const std::string& group)
{
    requireTable(image, L"TFDIR");
    // A function that already has a row keeps its program and include number, even when `group`
    // differs from its present one.
    if (hasRowWithKey(image, L"TFDIR", {function}))
        return;
    const std::string program = mainProgramOf(group);
    int include = 0;
    // The new include number is one above the highest in use by this program: with 01 and 04 taken
    // it is 05, and the gap is not refilled. A program without rows starts at 01.
    image.forEachRow(L"TFDIR", [&](const std::vector<std::string>& row) {
        if (row.size() > 2 && row[1] == program && !row[2].empty())
            include = std::max(include, std::stoi(row[2]));
        return true;
    });
    image.rowWriter(L"TFDIR").add({function, program, numc(static_cast<std::size_t>(include) + 1, 2)});
}

std::pair<std::string, std::string> classAndMethod(const std::string& name)
{
    // A name of 30 characters or fewer yields an empty method. The length test also matters
    // because substr throws when it starts beyond the end.
    return {trimmed(name.substr(0, std::min(name.size(), kClassNameLength))),
            name.size() > kClassNameLength ? trimmed(name.substr(kClassNameLength)) : std::string()};
}

void changeMethod(SystemImage& image, const std::string& name, bool deleted)
{
    requireTable(image, L"TMDIR");
    const auto [clas, method] = classAndMethod(name);
    std::optional<std::vector<std::string>> existing;
    int highest = 0;
    // One pass over the class's rows finds both the highest method number and the row of the named
    // method, if there is one.
    image.forEachRowWithKey(L"TMDIR", {clas}, [&](const std::vector<std::string>& row) {
        highest = std::max(highest, std::stoi(row.at(1)));
        if (row.size() > 2 && row[2] == method)
            existing = row;
        return true;
    });
    // The whole row found by the scan serves as the key, since the entry itself does not carry the
    // method's number. Deleting an unknown method or adding a known one does nothing.
    if (deleted && existing)
        image.deleteRow(L"TMDIR", *existing);
    else if (!deleted && !existing)
        image.rowWriter(L"TMDIR").add({clas, std::to_string(highest + 1), method});
}

void changeObject(SystemImage& image, const TransportEntry& entry, const std::string& package)
{
    requireTable(image, L"TADIR");
    const std::vector<std::string> key{"R3TR", entry.object, entry.name};
    if (entry.function != "D") {
        // An object already in the directory keeps its row, including its old package.
        if (!hasRowWithKey(image, L"TADIR", key))
            image.rowWriter(L"TADIR").add({"R3TR", entry.object, entry.name, "", "", "", "", package});
        return;
    }
    image.deleteRow(L"TADIR", key);
    // Deleting a class takes its method rows along, and deleting a function group takes the
    // functions of its main program. Unlike TADIR, these tables may be undefined in the image, in
    // which case that part is skipped.
    if (entry.object == "CLAS" && image.tableDefinition(L"TMDIR"))
        image.deleteRowsWithKey(L"TMDIR", {entry.name});
    if (entry.object == "FUGR" && image.tableDefinition(L"TFDIR"))
        for (const auto& function : tfdirRowsOfProgram(image, mainProgramOf(entry.name)))
            image.deleteRow(L"TFDIR", {function});
}

// The order of the tests matters: a deleted FUNC needs no group, but an added one does, because
// its program name is derived from it. Without a FUGR master it falls through to the part types
// and is ignored, as are the other parts that have no branch here.
void applyEntry(SystemImage& image, const TransportEntry& entry, const std::string& package)
{
    const bool deleted = entry.function == "D";
    if (entry.object == "METH")
        changeMethod(image, entry.name, deleted);
    else if (entry.object == "FUNC" && deleted)
        removeFunction(image, entry.name);
    else if (entry.object == "FUNC" && entry.masterType == "FUGR" && !entry.masterName.empty())
        addFunction(image, entry.name, entry.masterName);
    else if (!kPartTypes.contains(entry.object))
        changeObject(image, entry, package);
}

void recordImport(SystemImage& image, const TransportImport& import)
{
    // The two store tables are created on demand, so an image that has never seen an import needs
    // no preparation.
    for (const auto& store : {transportImportStoreTable(), transportObjectStoreTable()})
        if (!image.tableDefinition(store.name))
            image.defineTable(store);
    image.rowWriter(transportImportStoreTable().name).add({import.time, import.request, import.user});
    // Importing a request again replaces its object list, so no positions from a longer earlier
    // list remain. Positions run from 000001 in entry order.
    image.deleteRowsWithKey(transportObjectStoreTable().name, {import.request});
    auto objects = image.rowWriter(transportObjectStoreTable().name);
    std::size_t position = 0;
    for (const auto& entry : import.entries)
        objects.add({import.request, numc(++position, 6), entry.object, entry.name, entry.masterType,
                     entry.masterName, entry.function});
}

} // namespace

void importTransport(SystemImage& image, const TransportImport& import)
{
    if (import.request.empty())
        throw std::invalid_argument("the transport request may not be empty");
    if (import.time.size() != 14 || !parseSapTimestamp(import.time))
        throw std::invalid_argument("the import time must be YYYYMMDDhhmmss, not '" + import.time + "'");
    // Opened before the first write and after the argument checks, so a rejected request never
    // starts a transaction.
    SqlTransaction transaction(image.database());
    recordImport(image, import);
    for (const auto& entry : import.entries)
        applyEntry(image, entry, import.package);
    // Running after the entries gives these changes the last word: a function removed along with
    // its group above can be added again here. An empty group means removal.
    for (const auto& change : import.functionChanges) {
        if (change.group.empty())
            removeFunction(image, change.function);
        else
            addFunction(image, change.function, change.group);
    }
    transaction.commit();
}

} // namespace zl::platform::sapsim
