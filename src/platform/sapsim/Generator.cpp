/*
 * Fills a system image with an invented ABAP repository that depends on a seed and the requested
 * sizes. generateRepository settles the sizes and empties the tables, then RepositoryWriter walks
 * the packages and the object serials in ascending order. Repository recomputes an object from its
 * serial whenever it is asked, so cross-references can point at objects that are written earlier
 * or later. This works only while the methods that repeat a decision draw from the same dice
 * stream in the same order. SourceWriter adds ABAP source that agrees with the include rows, and
 * UsageWriter adds workload rows for a limited set of packages.
 */
#include "sapsim/Generator.h"

#include "sapsim/AbapNames.h"
#include "sapsim/ModuleStores.h"
#include "sapsim/SimClock.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

namespace zl::platform::sapsim {

namespace {

// Reproducible dice: every stream of decisions is seeded from the generator's
// seed, a stream number and an index, so any object can be described again
// without remembering it.
class Dice {
public:
    // Stream and index enter through separate mixing rounds, so neighbouring serials, or the same
    // serial in two streams, do not start from neighbouring states. Equal arguments replay the
    // same sequence from its beginning.
    Dice(std::uint32_t seed, std::uint64_t stream, std::uint64_t index)
        : state_(mix(mix(seed + 0x51ED2701ull * stream) ^ index))
    {
    }
    // This is a SplitMix64 step: the state moves by a fixed odd constant, wrapping at 64 bits, and
    // the result is a mixed copy of it.
    std::uint64_t next() { return mix(state_ += 0x9E3779B97F4A7C15ull); }
    // Gives 0 to n-1. For n of 1 or less it returns 0 without drawing, so the position in the
    // stream depends on n; code that replays a sequence must pass the same bounds.
    std::int64_t below(std::int64_t n) { return n <= 1 ? 0 : static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(n)); }
    // Takes one draw even for 0 percent, so a component without a namespace still advances the
    // stream.
    bool chance(int percent) { return below(100) < percent; }

private:
    static std::uint64_t mix(std::uint64_t z)
    {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint64_t state_;
};

// The numbers go into the seeding, so renumbering or inserting an entry changes what existing
// seeds generate. Two Dice on the same stream and index see identical draws, which kindOf and
// isCustomer rely on.
enum Stream : std::uint64_t {
    kPackageStream = 1,
    kObjectStream,
    kUseStream,
    kEnhancementStream,
    kIncludeStream,
    kNameStream,
    kSourceStream
};

// Where a package comes from: its component, the start of its name, its author, and whether its
// objects count as the customer's. Serials are tied to it only through the weights.
struct Component {
    const char* dlvunit;
    const char* packagePrefix;
    const char* author;
    bool customer;
    const char* nameSpace; // objects in a namespace, or ""
    // Chance that an object of such a package is named in nameSpace; 0 wherever nameSpace is
    // empty.
    int namespacePercent;
    // Each package takes one of the three by a dice roll; an empty string leaves it without an
    // application component.
    std::array<const char*, 3> applicationComponents;
    int weight; // share of the packages, out of 100
};

// Most code is SAP's own; a few percent of the packages belong to the customer.
constexpr std::array<Component, 6> kComponents = {{
    {"SAP_BASIS", "S", "SAP", false, "", 0, {"BC-ABA-LA", "BC-DWB-TOO", "BC-CST-GW"}, 30},
    {"SAP_ABA", "A", "SAP", false, "", 0, {"CA-GTF-BS", "BC-SRV-BAL", "CA-BP"}, 20},
    {"SAP_APPL", "V", "SAP", false, "", 0, {"SD-SLS", "MM-PUR", "FI-GL"}, 27},
    {"S4CORE", "F", "SAP", false, "/SAPS4/", 40, {"FI-FIO-GL", "MM-FIO-PUR", "SD-FIO"}, 17},
    {"HOME", "Z", "DEVELOPER", true, "/ZLN/", 25, {"CA", "", "CA-GTF"}, 4},
    {"LOCAL", "$Z", "DEVELOPER", true, "", 0, {"", "", ""}, 2},
}};

// Finer than the TADIR object type: reports and include programs are both PROG there, but get
// different TRDIR types, sources and cross-references.
enum class Kind { Class, Report, ProgramInclude, FunctionGroup, Interface, Table, Transaction, Bsp, Enhancement,
                  Service, ServiceGroup, WebDynpro };

struct KindInfo {
    Kind kind;
    const char* object;
    const char* pattern; // namespace and prefix go in front, the serial behind
    int weight;          // out of 100
};

// The weights add up to 100 to match the roll of 0 to 99. Rolls 0 to 19 are classes, 20 to 44
// reports, 45 to 50 include programs and so on, so changing a weight or the order gives many
// serials another kind.
constexpr std::array<KindInfo, 12> kKinds = {{
    {Kind::Class, "CLAS", "CL_GEN_", 20},
    {Kind::Report, "PROG", "R_GEN_", 25},
    {Kind::ProgramInclude, "PROG", "I_GEN_", 6},
    {Kind::FunctionGroup, "FUGR", "FG_GEN_", 3},
    {Kind::Interface, "INTF", "IF_GEN_", 6},
    {Kind::Table, "TABL", "T", 25},
    {Kind::Transaction, "TRAN", "TR", 6},
    {Kind::Bsp, "WAPA", "BSP_GEN_", 2},
    {Kind::Enhancement, "ENHO", "ENH_GEN_", 3},
    {Kind::Service, "IWSV", "SRV_GEN_", 2},
    {Kind::ServiceGroup, "G4BA", "SG_GEN_", 1},
    {Kind::WebDynpro, "WDYN", "WD_GEN_", 1},
}};

// Subtracts weights until the roll turns negative. In kKinds a roll of 47 becomes 27, then 2, then
// -4, which picks the include program. Count must be at least 1; a roll beyond the total falls to
// the last item. The result refers into the caller's array.
template <typename Item> const Item& pickWeighted(const Item* items, std::size_t count, std::int64_t roll)
{
    for (std::size_t i = 0; i < count; ++i) {
        roll -= items[i].weight;
        if (roll < 0)
            return items[i];
    }
    return items[count - 1];
}

// Pads with zeros but never shortens to `digits`: 42 with six digits is "000042", while a
// seven-digit number stays seven long. Names keep their width only because the repository size is
// limited beforehand.
std::string serialText(std::int64_t serial, int digits)
{
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%0*lld", digits, static_cast<long long>(serial));
    return buffer;
}

// Customer names start with Z or Y: about a third of them with Y.
char customerLetter(std::uint64_t decision) { return decision % 10 < 3 ? 'Y' : 'Z'; }

// The letter comes from the serial rather than from dice, so the name can be rebuilt from
// component and serial. HOME package 12 is YPKG_HOME_000012, since 12 % 10 is below 3; LOCAL
// package 15 is $ZPKG_LOCAL_000015, its dollar sign untouched.
std::string packageName(const Component& c, std::int64_t serial)
{
    std::string prefix = c.packagePrefix;
    if (c.customer)
        std::replace(prefix.begin(), prefix.end(), 'Z', customerLetter(static_cast<std::uint64_t>(serial)));
    return prefix + "PKG_" + c.dlvunit + "_" + serialText(serial, 6);
}

// Gives YYYYMMDD with years 2000 to 2024. Days stop at 28, so every month and year yields a valid
// date without a calendar check.
std::string dateText(Dice& dice)
{
    return serialText(2000 + dice.below(25), 4) + serialText(1 + dice.below(12), 2) + serialText(1 + dice.below(28), 2);
}

// One repository object as the seed makes it. The counts matter only for the
// kinds that have them.
struct RepositoryObject {
    std::int64_t serial = 0;
    // Points into kKinds, as `component` points into kComponents. Both are constants with static
    // lifetime, so copies of the object stay valid.
    const KindInfo* kind = nullptr;
    std::int64_t package = 0;
    const Component* component = nullptr;
    std::string name;
    std::string createdOn;
    bool germanOriginal = false;
    int modules = 0;       // function group: function modules
    bool forms = false;    // function group: form routine include F01
    bool screens = false;  // function group: PAI/PBO includes I01, O01
    bool remote = false;   // function group: its modules are remote-enabled
    int methods = 0;       // class: implemented methods (index 1..methods)
    bool abstractMethod = false;
    bool testClasses = false;
    bool constructor = false;
    std::int64_t interfaceSerial = -1; // class: an interface it implements, or -1
};

// A stateless view of the repository: it holds the seed and the sizes and works out everything
// else per call. Needs at least one package; with no objects the searches return -1.
class Repository {
public:
    Repository(std::uint32_t seed, std::int64_t packages, std::int64_t objects)
        : seed_(seed), packages_(packages), objects_(objects)
    {
    }

    std::int64_t packages() const { return packages_; }
    std::int64_t objects() const { return objects_; }
    std::uint32_t seed() const { return seed_; }

    const Component& componentOf(std::int64_t package) const
    {
        // Takes the first draw of the package's stream. writePackages replays that stream and has
        // to skip this draw.
        Dice dice(seed_, kPackageStream, static_cast<std::uint64_t>(package));
        return pickWeighted(kComponents.data(), kComponents.size(), dice.below(100));
    }

    // Kind and package must remain the first two draws, in this order, because kindOf and
    // isCustomer repeat just those. Other decisions may follow but not come before them.
    RepositoryObject describe(std::int64_t serial) const
    {
        Dice dice(seed_, kObjectStream, static_cast<std::uint64_t>(serial));
        RepositoryObject o;
        o.serial = serial;
        o.kind = &pickWeighted(kKinds.data(), kKinds.size(), dice.below(100));
        o.package = dice.below(packages_);
        o.component = &componentOf(o.package);
        const bool inNamespace = dice.chance(o.component->namespacePercent);
        // The customer letter has a stream of its own, so drawing it or not leaves the later draws
        // of the object unchanged.
        Dice naming(seed_, kNameStream, static_cast<std::uint64_t>(serial));
        std::string prefix = inNamespace            ? o.component->nameSpace
                             : o.component->customer ? std::string(1, customerLetter(naming.next()))
                                                     : "";
        // A few SAP programs and classes begin with L without being function-group includes.
        if (prefix.empty() && (o.kind->kind == Kind::Report || o.kind->kind == Kind::Class) && dice.chance(4))
            prefix = "L";
        // The serial makes the name unique within its kind. Class 42 is CL_GEN_0000042 for SAP,
        // with Z or Y in front for a customer class outside a namespace.
        o.name = prefix + o.kind->pattern + serialText(serial, 7);
        // An OData service's entry carries its version behind the name, padded to 35.
        if (o.kind->kind == Kind::Service)
            o.name = o.name + std::string(35 - std::min<std::size_t>(35, o.name.size()), ' ') + "0001";
        o.createdOn = dateText(dice);
        o.germanOriginal = !o.component->customer && dice.chance(50);
        // Starts at 1, so module 1 exists in every function group; UsageWriter and the rolls over
        // the modules count on that.
        o.modules = 1 + static_cast<int>(dice.below(10));
        o.forms = dice.chance(50);
        o.screens = dice.chance(20);
        o.remote = dice.chance(15);
        // Usually 1 to 3. One object in ten may get up to 23 more, so some classes reach 26
        // methods.
        o.methods = 1 + static_cast<int>(dice.below(3)) + (dice.chance(10) ? static_cast<int>(dice.below(24)) : 0);
        o.abstractMethod = dice.chance(12);
        o.testClasses = dice.chance(30);
        // The search below tests candidates with kindOf and isCustomer instead of describe, so
        // describing a class does not describe further classes in turn. If no interface is near,
        // the serial stays -1.
        o.constructor = dice.chance(30);
        // SAP's classes implement SAP's interfaces only; customer classes either.
        if (o.kind->kind == Kind::Class && dice.chance(20))
            o.interfaceSerial = findNearWhere(dice.below(objects_), [&](std::int64_t s) {
                return kindOf(s) == Kind::Interface && (o.component->customer || !isCustomer(s));
            });
        return o;
    }

    // Repeats only the first draw of describe, which keeps the searches cheap when they test up to
    // 64 serials.
    Kind kindOf(std::int64_t serial) const
    {
        Dice dice(seed_, kObjectStream, static_cast<std::uint64_t>(serial));
        return pickWeighted(kKinds.data(), kKinds.size(), dice.below(100)).kind;
    }

    bool isCustomer(std::int64_t serial) const
    {
        // Kind and package are drawn with the same bounds as in describe; otherwise the answer
        // would belong to another package.
        Dice dice(seed_, kObjectStream, static_cast<std::uint64_t>(serial));
        dice.below(100); // the kind
        return componentOf(dice.below(packages_)).customer;
    }

    // The first object from `start` on (wrapping, a few tries) that passes.
    template <typename Predicate> std::int64_t findNearWhere(std::int64_t start, Predicate wanted) const
    {
        // Both limits matter: with fewer than 64 objects none is tested twice, and with none the
        // modulo is not reached. From start 98 of 100 objects the order is 98, 99, 0, 1 and so on.
        for (std::int64_t tries = 0; tries < 64 && tries < objects_; ++tries) {
            const std::int64_t serial = (start + tries) % objects_;
            if (wanted(serial))
                return serial;
        }
        return -1;
    }
    template <typename Predicate> std::int64_t findNear(std::int64_t start, Predicate wanted) const
    {
        return findNearWhere(start, [&](std::int64_t serial) { return wanted(kindOf(serial)); });
    }

    // The report an include program belongs to: the nearest report before it,
    // when there is one close by; SAP's reports never pull in a customer include.
    std::int64_t includeOwner(std::int64_t include) const
    {
        const bool customerInclude = isCustomer(include);
        // SourceWriter::report scans the same 64 serials forward to find its includes. If one
        // window changes without the other, the INCLUDE statements and the WBCROSSI rows disagree.
        for (std::int64_t s = include - 1; s >= 0 && s >= include - 64; --s)
            if (kindOf(s) == Kind::Report && (!customerInclude || isCustomer(s)))
                return s;
        return -1;
    }

    // Indices start at 1 and match the TMDIR rows and the method includes. The constructor takes
    // index 1 and the interface method index 2, such as IF_GEN_0000031~EXECUTE. A class with a
    // single method therefore has no interface method even when interfaceSerial is set.
    std::string methodName(const RepositoryObject& cls, int index) const
    {
        if (index == 1 && cls.constructor)
            return "CONSTRUCTOR";
        if (index == 2 && cls.interfaceSerial >= 0)
            return describe(cls.interfaceSerial).name + "~EXECUTE";
        return "METHOD_" + serialText(index, 2);
    }

    // The prefix repeats the group's own first letter, so a Y group gets Y modules: module 3 of
    // YFG_GEN_0000042 is Y_FM_0000042_03. In a namespace, the namespace takes the place of that
    // letter.
    static std::string functionName(const RepositoryObject& group, int number)
    {
        const auto [space, name] = splitNamespace(group.name);
        const std::string prefix = space.empty() && group.component->customer ? std::string(1, group.name[0]) + "_" : "";
        return std::string(space) + prefix + "FM_" + serialText(group.serial, 7) + "_" + serialText(number, 2);
    }

private:
    std::uint32_t seed_;
    std::int64_t packages_;
    std::int64_t objects_;
};

// These are the kinds for which usingInclude can name an include; a new kind here needs a suitable
// case there.
bool isCodeUnit(Kind k)
{
    return k == Kind::Class || k == Kind::Report || k == Kind::ProgramInclude || k == Kind::FunctionGroup ||
           k == Kind::Interface || k == Kind::Enhancement;
}

// The main program that holds an object's code.
std::string mainProgram(const RepositoryObject& o)
{
    // Reports and include programs fall under the default, as their program carries the object's
    // name.
    switch (o.kind->kind) {
    case Kind::FunctionGroup: return functionGroupProgram(o.name);
    case Kind::Class: return poolInclude(o.name, "CP");
    case Kind::Interface: return poolInclude(o.name, "IP");
    default: return o.name;
    }
}

// The components whose packages the agent leaves out unless configured
// otherwise; production usage is never taken from them.
constexpr std::array<std::string_view, 4> kIgnoredByDefault = {"SAP_BASIS", "SAP_UI", "SAP_GWFND", "PERSONAS"};

bool usableInProduction(const Component& c)
{
    // Of the components above this leaves SAP_ABA, SAP_APPL, S4CORE and HOME: local packages start
    // with '$', and SAP_BASIS is on the ignore list.
    return std::string(c.packagePrefix).front() != '$' &&
           std::find(kIgnoredByDefault.begin(), kIgnoredByDefault.end(), c.dlvunit) == kIgnoredByDefault.end();
}

// The workload statistics of production: which objects of the used packages
// ran. Packages become used in object order, at their first report.
class UsageWriter {
public:
    UsageWriter(SystemImage& image, int usedPackages)
        : wanted_(usedPackages), appl_(image.rowWriter(L"ZSIM_ST03_APPL")), rfc_(image.rowWriter(L"ZSIM_ST03_RFC"))
    {
        using namespace std::chrono;
        // The clock is read once so both months come from the same moment. The year_month
        // arithmetic crosses the year: in January 2024 the dates are 20231201 and 20240101.
        const year_month_day today{floor<days>(simNow())};
        const year_month current = today.year() / today.month();
        for (const year_month month : {current - months(1), current})
            monthDates_.push_back(serialText(static_cast<int>(month.year()), 4) +
                                  serialText(static_cast<unsigned>(month.month()), 2) + "01");
    }

    // Relies on being called in ascending serial order. An unused package opens only at a report,
    // and only while fewer than wanted_ are open, so its objects before that report get no rows.
    void consider(const RepositoryObject& o)
    {
        const Kind kind = o.kind->kind;
        if (!used_.contains(o.package)) {
            if (kind != Kind::Report || static_cast<int>(usedPackages_.size()) >= wanted_ ||
                !usableInProduction(*o.component))
                return;
            used_.insert(o.package);
            usedPackages_.push_back(packageName(*o.component, o.package));
        }
        switch (kind) {
        case Kind::Report: dialog(o.name, 'R', o.serial); break;
        case Kind::Transaction: dialog(o.name, 'T', o.serial); break;
        case Kind::Class: dialog(poolInclude(o.name, "CP"), 'R', o.serial); break;
        case Kind::FunctionGroup:
            // Each function group contributes its first module, once per month. rowNo_ is shared
            // with dialog, so the numbers do not repeat across the two tables but may have gaps
            // within one.
            for (const auto& date : monthDates_)
                rfc_.add({"M", date, serialText(++rowNo_, 6), Repository::functionName(o, 1), count(o.serial),
                          "TESTER"});
            break;
        default: break;
        }
    }

    std::vector<std::string> usedPackages() const { return usedPackages_; }

private:
    // A figure from 1 to 9 fixed by the serial, the same in both months: serial 42 gives 7.
    static std::string count(std::int64_t serial) { return std::to_string(1 + serial % 9); }

    // An entry id: the name in 72 characters, then the type letter.
    void dialog(const std::string& name, char letter, std::int64_t serial)
    {
        std::string entry = name;
        // Pads a short name with blanks or cuts a long one, so the type letter lands at offset 72
        // whatever the name's length.
        entry.resize(72, ' ');
        entry += letter;
        for (const auto& date : monthDates_)
            appl_.add({"M", date, serialText(++rowNo_, 6), entry, "TESTER", count(serial)});
    }

    int wanted_;
    std::unordered_set<std::int64_t> used_;
    std::vector<std::string> usedPackages_;
    std::vector<std::string> monthDates_;
    std::int64_t rowNo_ = 0;
    SystemImage::RowWriter appl_, rfc_;
};

std::string lowerText(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// ZSIM_SOURCE: the ABAP source of reports, include programs and function
// groups. Several statements share a line. FORM routines and local classes
// sit in the main program or in its includes, after INCLUDE TYPE, INCLUDE
// <symbol> and INCLUDE BOUND statements that bring in no program; a
// function group nests its module includes in its UXX include. No definition
// follows a nested include within its including include, and a local class
// keeps its DEFINITION and IMPLEMENTATION in one place, so every definition
// has one include. About one report in ten has no stored source.
class SourceWriter {
public:
    SourceWriter(SystemImage& image, const Repository& repository)
        : repo_(repository), source_(image.rowWriter(sourceStoreTable().name))
    {
    }

    // Writes nothing for the tenth without source, although the caller still adds the TRDIR row.
    // The steps below run from includes to definitions, so the main program's own forms and class
    // stand after every INCLUDE.
    void report(const RepositoryObject& o)
    {
        Dice dice(repo_.seed(), kSourceStream, static_cast<std::uint64_t>(o.serial));
        if (dice.chance(10))
            return;
        std::vector<std::string> lines{"REPORT " + lowerText(o.name) + "."};
        if (dice.chance(30))
            lines.push_back("INCLUDE <symbol>.");
        if (dice.chance(30))
            lines.push_back(typedStructure("ty_line"));
        if (dice.chance(20))
            lines.push_back("INCLUDE BOUND.");
        // Walks forward over the serials that could name this report as their owner and asks
        // includeOwner for each. An include that lies closer to another eligible report is left to
        // that one.
        for (std::int64_t s = o.serial + 1; s < repo_.objects() && s <= o.serial + 64; ++s)
            if (repo_.kindOf(s) == Kind::ProgramInclude && repo_.includeOwner(s) == o.serial)
                lines.push_back("INCLUDE " + lowerText(repo_.describe(s).name) + ".");
        lines.push_back(forms("f_main_", 1 + dice.below(3)));
        if (dice.chance(40))
            lines.push_back(localClass("lcl_report"));
        write(o.name, lines);
    }

    void include(const RepositoryObject& o)
    {
        Dice dice(repo_.seed(), kSourceStream, static_cast<std::uint64_t>(o.serial));
        const std::string serial = serialText(o.serial, 7);
        std::vector<std::string> lines;
        if (dice.chance(40))
            lines.push_back(typedStructure("ty_inc"));
        // The serial in the names keeps forms and classes apart when one report pulls in several
        // includes: include 42 starts with f_inc_0000042_01.
        lines.push_back(forms("f_inc_" + serial + "_", 1 + dice.below(2)));
        if (dice.chance(30))
            lines.push_back(localClass("lcl_inc_" + serial));
        write(o.name, lines);
    }

    // Writes each include as a program of its own and collects the INCLUDE statements in `main`,
    // which is written last because forms and screens still add to it. The includes must be the
    // ones that RepositoryWriter::writeFunctionGroup lists in WBCROSSI.
    void functionGroup(const RepositoryObject& o)
    {
        Dice dice(repo_.seed(), kSourceStream, static_cast<std::uint64_t>(o.serial));
        const std::string top = functionGroupInclude(o.name, "TOP"), list = functionGroupInclude(o.name, "UXX");
        std::vector<std::string> main{"INCLUDE " + lowerText(top) + ".", "INCLUDE " + lowerText(list) + "."};
        std::vector<std::string> topLines{"FUNCTION-POOL " + lowerText(std::string(splitNamespace(o.name).name)) + "."};
        if (dice.chance(50))
            topLines.push_back(typedStructure("ty_data"));
        if (dice.chance(30))
            topLines.push_back(localClass("lcl_group"));
        write(top, topLines);
        std::vector<std::string> modules;
        for (int m = 1; m <= o.modules; ++m) {
            const std::string include = functionGroupInclude(o.name, "U" + serialText(m, 2));
            // Module includes are listed in UXX, not in the main program, which gives the group
            // its second level of nesting.
            modules.push_back("INCLUDE " + lowerText(include) + ".");
            write(include, {"FUNCTION " + lowerText(Repository::functionName(o, m)) + ".", "ENDFUNCTION."});
        }
        write(list, modules);
        if (o.forms) {
            const std::string include = functionGroupInclude(o.name, "F01");
            main.push_back("INCLUDE " + lowerText(include) + ".");
            write(include, {forms("f_group_", 1 + dice.below(3))});
        }
        if (o.screens) {
            const std::string pai = functionGroupInclude(o.name, "I01"), pbo = functionGroupInclude(o.name, "O01");
            main.push_back("INCLUDE " + lowerText(pai) + ". INCLUDE " + lowerText(pbo) + ".");
            write(pai, {"MODULE user_command_0100 INPUT. ENDMODULE."});
            write(pbo, {"MODULE status_0100 OUTPUT. ENDMODULE."});
        }
        write(functionGroupProgram(o.name), main);
    }

private:
    static std::string typedStructure(const std::string& type)
    {
        return "TYPES BEGIN OF " + type + ". INCLUDE TYPE syst. TYPES END OF " + type + ".";
    }
    // Puts all routines on one source line. A count of 2 gives "FORM f_main_01. ENDFORM. FORM
    // f_main_02. ENDFORM." after the prefix f_main_.
    static std::string forms(const std::string& prefix, std::int64_t count)
    {
        std::string line;
        for (std::int64_t f = 1; f <= count; ++f)
            line += (line.empty() ? "" : " ") + ("FORM " + prefix + serialText(f, 2) + ". ENDFORM.");
        return line;
    }
    static std::string localClass(const std::string& name)
    {
        return "CLASS " + name + " DEFINITION. PUBLIC SECTION. METHODS run. ENDCLASS. CLASS " + name +
               " IMPLEMENTATION. METHOD run. ENDMETHOD. ENDCLASS.";
    }
    // Each element becomes one numbered source line, starting at 000001, even if it holds several
    // statements.
    void write(const std::string& program, const std::vector<std::string>& lines)
    {
        for (std::size_t i = 0; i < lines.size(); ++i)
            source_.add({program, serialText(static_cast<std::int64_t>(i + 1), 6), lines[i]});
    }

    const Repository& repo_;
    SystemImage::RowWriter source_;
};

// Turns the described objects into table rows. It keeps references to the image and the
// repository, so both must outlive it; `usage` may be null, and then no workload is recorded.
class RepositoryWriter {
public:
    RepositoryWriter(SystemImage& image, const Repository& repository, const GeneratorOptions& options,
                     UsageWriter* usage)
        : image_(image), repo_(repository), usage_(usage), tadirRows_(options.tadirRows),
          typeUsePercent_(options.typeUsePercent),
          fast_(options.fast),
          sysId_(image.attributes().sysId), tadir_(image.rowWriter(L"TADIR")), tdevc_(image.rowWriter(L"TDEVC")),
          tfdir_(image.rowWriter(L"TFDIR")), tmdir_(image.rowWriter(L"TMDIR")), wbcrossi_(image.rowWriter(L"WBCROSSI")),
          wbcrossgt_(image.rowWriter(L"WBCROSSGT")), enhincinx_(image.rowWriter(L"ENHINCINX")),
          tstc_(image.rowWriter(L"TSTC")), trdir_(image.rowWriter(L"TRDIR")), o2appl_(image.rowWriter(L"O2APPL")),
          wdyComponent_(image.rowWriter(L"WDY_COMPONENT")), sources_(image, repository)
    {
    }

    // Serials go up so that UsageWriter sees the objects in order. Fast mode still records usage,
    // but leaves out the time zones.
    void write()
    {
        writePackages();
        for (std::int64_t serial = 0; serial < repo_.objects(); ++serial) {
            const RepositoryObject o = repo_.describe(serial);
            writeObject(o);
            if (usage_)
                usage_->consider(o);
        }
        if (!fast_)
            writeTimeZones();
    }

private:
    void writePackages()
    {
        for (std::int64_t p = 0; p < repo_.packages(); ++p) {
            const Component& c = repo_.componentOf(p);
            const std::string name = packageName(c, p);
            Dice dice(repo_.seed(), kPackageStream, static_cast<std::uint64_t>(p));
            // Skips the draw that componentOf already used to choose the component, so the date is
            // not tied to that roll.
            dice.next();
            const std::string created = dateText(dice);
            tdevc_.add({name, "", "", c.dlvunit, c.applicationComponents[static_cast<std::size_t>(dice.below(3))], "",
                        "", c.author, created});
            // Keeps TADIR at the requested size when there are more packages than rows. With 100
            // TADIR rows and 500 packages, TDEVC gets 500 rows, TADIR gets the first 100 packages,
            // and there are no objects.
            if (p < tadirRows_)
                tadir_.add({"R3TR", "DEVC", name, "", c.customer ? sysId_ : "SAP", c.author, "", name, "", "", "",
                            c.customer ? "E" : "D", "", "", "", "", "", "", "", created});
        }
    }

    void writeObject(const RepositoryObject& o)
    {
        const Component& c = *o.component;
        tadir_.add({"R3TR", o.kind->object, o.name, "", c.customer ? sysId_ : "SAP", c.author, "",
                    packageName(c, o.package), "", "", "", o.germanOriginal ? "D" : "E", "", "", "", "", "", "", "",
                    o.createdOn});
        // Fast mode ends here: the object has its TADIR row but no programs, cross-references,
        // sources or type uses.
        if (fast_)
            return;
        switch (o.kind->kind) {
        case Kind::FunctionGroup:
            writeFunctionGroup(o);
            programRow(functionGroupProgram(o.name), "F", o);
            sources_.functionGroup(o);
            break;
        case Kind::Class: writeClass(o); break;
        case Kind::Interface: writeInterface(o); break;
        case Kind::ProgramInclude:
            writeProgramInclude(o);
            programRow(o.name, "I", o);
            sources_.include(o);
            break;
        case Kind::Enhancement: writeEnhancement(o); break;
        case Kind::Report:
            programRow(o.name, "1", o);
            sources_.report(o);
            break;
        case Kind::Transaction: writeTransaction(o); break;
        case Kind::Bsp: o2appl_.add({o.name, "A", "", "", "", packageName(*o.component, o.package), o.component->author,
                                     o.createdOn}); break;
        case Kind::WebDynpro:
            wdyComponent_.add({o.name, "A", "1", o.component->author, o.createdOn, "", "00000000"});
            break;
        default: break;
        }
        // Only these kinds are global types that other code can refer to. Tables get no row of
        // their own in the switch, just these uses.
        if (o.kind->kind == Kind::Table || o.kind->kind == Kind::Class || o.kind->kind == Kind::Interface)
            writeTypeUses(o);
    }

    // TRDIR: the program's type (1 report, I include, F function pool, K class
    // pool, J interface pool) and author.
    void programRow(const std::string& name, const char* type, const RepositoryObject& o)
    {
        trdir_.add({name, "", type, "", o.component->author, o.createdOn, "", "", "", "X", "", "", "", "", "", "",
                    "", "", "X"});
    }

    // A transaction starts the nearest report before it that it may call: SAP's
    // transactions never start customer reports.
    void writeTransaction(const RepositoryObject& o)
    {
        std::string program;
        for (std::int64_t s = o.serial - 1; s >= 0 && s >= o.serial - 64; --s)
            if (repo_.kindOf(s) == Kind::Report && (o.component->customer || !repo_.isCustomer(s))) {
                program = repo_.describe(s).name;
                break;
            }
        // Without a suitable report in the 64 serials before it, the transaction is still written,
        // with an empty program and screen 0000.
        tstc_.add({o.name, program, program.empty() ? "0000" : "1000", "", "", ""});
    }

    // Takes the direct includer and the main program separately. They differ for function modules:
    // the include of module 1 is included by UXX, while its master is the group's main program.
    void includeRow(const std::string& include, const std::string& includer, const std::string& master)
    {
        wbcrossi_.add({include, includer, master, "IC", ""});
    }

    void writeFunctionGroup(const RepositoryObject& o)
    {
        const std::string program = functionGroupProgram(o.name);
        const std::string list = functionGroupInclude(o.name, "UXX");
        includeRow(functionGroupInclude(o.name, "TOP"), program, program);
        includeRow(list, program, program);
        for (int m = 1; m <= o.modules; ++m) {
            const std::string number = serialText(m, 2);
            // Number, function name and the U include below share the same index, so a module can
            // be traced from its name to its source.
            tfdir_.add({Repository::functionName(o, m), program, number, "", "", "", o.remote ? "R" : "", ""});
            includeRow(functionGroupInclude(o.name, "U" + number), list, program);
        }
        if (o.forms)
            includeRow(functionGroupInclude(o.name, "F01"), program, program);
        if (o.screens) {
            includeRow(functionGroupInclude(o.name, "I01"), program, program);
            includeRow(functionGroupInclude(o.name, "O01"), program, program);
        }
    }

    void writeClass(const RepositoryObject& o)
    {
        const std::string pool = poolInclude(o.name, "CP");
        programRow(pool, "K", o);
        // The abstract method takes index 0 and gets no method include, as it has no
        // implementation; the implemented methods start at 1.
        if (o.abstractMethod)
            tmdir_.add({o.name, "0", "ABSTRACT_METHOD"});
        for (int m = 1; m <= o.methods; ++m)
            tmdir_.add({o.name, std::to_string(m), repo_.methodName(o, m)});
        // Uses the same indices as the TMDIR loop, so an include name leads back to its method
        // name.
        for (int m = 1; m <= o.methods; ++m)
            includeRow(methodInclude(o.name, m), pool, pool);
        // CCAU is listed only for classes with test classes; the other sections are listed for
        // every class. The string_view makes the comparison look at the characters, not at pointer
        // values.
        for (const char* section : {"CCAU", "CCIMP", "CI", "CO", "CU"})
            if (section != std::string_view("CCAU") || o.testClasses)
                includeRow(poolInclude(o.name, section), pool, pool);
    }

    void writeInterface(const RepositoryObject& o)
    {
        const std::string pool = poolInclude(o.name, "IP");
        programRow(pool, "J", o);
        includeRow(poolInclude(o.name, "IU"), pool, pool);
    }

    void writeProgramInclude(const RepositoryObject& o)
    {
        const std::int64_t owner = repo_.includeOwner(o.serial);
        // An include without an owner keeps its TADIR and TRDIR rows and its source, but no
        // program includes it.
        if (owner < 0)
            return;
        const std::string report = repo_.describe(owner).name;
        includeRow(o.name, report, report);
    }

    void writeEnhancement(const RepositoryObject& o)
    {
        Dice dice(repo_.seed(), kEnhancementStream, static_cast<std::uint64_t>(o.serial));
        // Customer enhancements change SAP's code or their own; SAP's enhance only SAP's.
        const std::int64_t target = repo_.findNearWhere(dice.below(repo_.objects()), [&](std::int64_t s) {
            const Kind k = repo_.kindOf(s);
            return (k == Kind::FunctionGroup || k == Kind::Class || k == Kind::Report) &&
                   (o.component->customer || !repo_.isCustomer(s));
        });
        // With no target in reach the enhancement exists only in TADIR.
        if (target < 0)
            return;
        const RepositoryObject t = repo_.describe(target);
        // Builds the full name of the enhanced place. A plain method gives
        // \TY:CL_GEN_0000042\ME:METHOD_03; an interface method is split at the tilde into an \IN:
        // and an \ME: part; a report gives just \PR: and its name.
        std::string fullName;
        if (t.kind->kind == Kind::FunctionGroup) {
            fullName = "\\FU:" + Repository::functionName(t, 1 + static_cast<int>(dice.below(t.modules)));
        } else if (t.kind->kind == Kind::Class) {
            const std::string method = repo_.methodName(t, 1 + static_cast<int>(dice.below(t.methods)));
            const auto tilde = method.find('~');
            fullName = "\\TY:" + t.name +
                       (tilde == std::string::npos ? "\\ME:" + method
                                                   : "\\IN:" + method.substr(0, tilde) + "\\ME:" + method.substr(tilde + 1));
        } else {
            fullName = "\\PR:" + t.name;
        }
        enhincinx_.add({o.name, "A", "1", fullName, mainProgram(t)});
        if (dice.chance(10))
            enhincinx_.add({o.name, "I", "1", fullName, mainProgram(t)});
    }

    // A code include that uses a global type: a method, section or pool of a
    // class, a function module or global-data include, a program, an interface
    // pool section or an enhancement include. A customer type is used by
    // customer code only.
    std::optional<std::string> usingInclude(Dice& dice, bool customerType) const
    {
        // Gives nothing when none of the tried serials fits, so a customer type in a repository
        // with few customer objects may end up with fewer uses than planned.
        const std::int64_t serial = repo_.findNearWhere(dice.below(repo_.objects()), [&](std::int64_t s) {
            return isCodeUnit(repo_.kindOf(s)) && (!customerType || repo_.isCustomer(s));
        });
        if (serial < 0)
            return std::nullopt;
        const RepositoryObject o = repo_.describe(serial);
        // Splits the uses within a class into 60 percent methods, 15 CU, 10 CCIMP and 15 CP. In a
        // function group 70 percent go to modules and 20 to TOP; the last 10 go to F01, or to TOP
        // when the group has no forms.
        const std::int64_t roll = dice.below(100);
        switch (o.kind->kind) {
        case Kind::Class:
            if (roll < 60)
                return methodInclude(o.name, 1 + static_cast<int>(dice.below(o.methods)));
            return poolInclude(o.name, roll < 75 ? "CU" : roll < 85 ? "CCIMP" : "CP");
        case Kind::Interface: return poolInclude(o.name, "IU");
        case Kind::FunctionGroup:
            if (roll < 70)
                return functionGroupInclude(o.name, "U" + serialText(1 + dice.below(o.modules), 2));
            return functionGroupInclude(o.name, roll < 90 || !o.forms ? "TOP" : "F01");
        case Kind::Enhancement: return poolInclude(o.name, "E");
        default: return o.name;
        }
    }

    void writeTypeUses(const RepositoryObject& type)
    {
        if (typeUsePercent_ <= 0)
            return;
        Dice dice(repo_.seed(), kUseStream, static_cast<std::uint64_t>(type.serial));
        // Tables are used most: up to 42 times, against 8 for a class and 12 for an interface,
        // before the percentage applies.
        const std::int64_t usual = type.kind->kind == Kind::Table ? dice.below(43)
                                   : type.kind->kind == Kind::Class ? dice.below(9)
                                                                    : dice.below(13);
        // Rounds down, so small counts vanish at low percentages: 3 uses at 25 percent give none,
        // 10 at 50 percent give 5.
        const std::int64_t uses = usual * typeUsePercent_ / 100;
        // One Dice runs through all rounds, so each search starts from a new random serial.
        for (std::int64_t u = 0; u < uses; ++u)
            if (const auto include = usingInclude(dice, type.component->customer))
                wbcrossgt_.add({"TY", type.name, *include, "X", ""});
    }

    void writeTimeZones()
    {
        std::string zone = image_.attributes().timeZone;
        // A missing zone or one longer than six characters is replaced by UTC as a whole; cutting
        // it could produce a different name.
        if (zone.empty() || zone.size() > 6)
            zone = "UTC";
        // Client 000 gets a row even when no user belongs to it. UNION drops duplicates, so each
        // client appears once.
        auto clients = image_.database().prepare("SELECT '000' UNION SELECT client FROM users ORDER BY 1");
        auto ttzcu = image_.rowWriter(L"TTZCU");
        while (clients.step())
            ttzcu.add({clients.text(0), zone, zone, "X"});
    }

    SystemImage& image_;
    const Repository& repo_;
    UsageWriter* usage_;
    std::int64_t tadirRows_;
    int typeUsePercent_;
    bool fast_;
    std::string sysId_;
    SystemImage::RowWriter tadir_, tdevc_, tfdir_, tmdir_, wbcrossi_, wbcrossgt_, enhincinx_, tstc_, trdir_, o2appl_,
        wdyComponent_;
    SourceWriter sources_;
};

// Outside WAL mode new pages reach the file once instead of twice (log, then
// checkpoint). The switch fails while another connection has the image open;
// then the image stays in WAL mode and only the speed differs.
class RollbackJournalWhileAlone {
public:
    // SQLite cannot leave or enter WAL mode inside a transaction, so this object must be created
    // before the transaction begins and destroyed after it ends.
    explicit RollbackJournalWhileAlone(SqliteDb& db) : db_(db)
    {
        try {
            db_.exec("PRAGMA journal_mode = DELETE");
        } catch (const SqliteError&) {
        }
    }
    // A copy would switch back to WAL in its destructor while the original is still in use.
    RollbackJournalWhileAlone(const RollbackJournalWhileAlone&) = delete;
    RollbackJournalWhileAlone& operator=(const RollbackJournalWhileAlone&) = delete;
    ~RollbackJournalWhileAlone()
    {
        // An exception leaving a destructor would end the program, so a failed switch back is
        // swallowed here.
        try {
            db_.exec("PRAGMA journal_mode = WAL");
        } catch (const SqliteError&) {
        }
    }

private:
    SqliteDb& db_;
};

} // namespace

// Replaces the generated tables of the image and returns the names of the packages that count as
// used. Throws std::invalid_argument for negative or too large sizes before it touches the
// database.
GenerationResult generateRepository(SystemImage& image, const GeneratorOptions& options)
{
    if (options.tadirRows < 0 || options.tdevcRows < 0)
        throw std::invalid_argument("the repository size cannot be negative");
    // Without an explicit count there is one package per 25 TADIR rows, and at least one, because
    // every object needs a package. For 1000 rows that makes 40 packages and 960 objects, which
    // fill TADIR to 1000 together.
    const std::int64_t packages =
        options.tdevcRows > 0 ? options.tdevcRows : std::max<std::int64_t>(1, options.tadirRows / 25);
    const std::int64_t objects = std::max<std::int64_t>(0, options.tadirRows - packages);
    // The names hold serials of fixed width, so larger counts would make them longer than planned.
    if (objects > kMaxGeneratedObjects || packages > kMaxGeneratedPackages)
        throw std::invalid_argument("the repository is larger than the generator can name");
    const Repository repository(options.seed, packages, objects);

    SqliteDb& db = image.database();
    // Rows arrive in key order per kind of name, so a modest cache keeps the inserts appending.
    db.exec("PRAGMA cache_size = -65536");
    const RollbackJournalWhileAlone journal(db);
    // Declared after the journal switch, so it is destroyed first. Emptying and refilling share
    // this transaction, so other connections do not see half-filled tables.
    SqlTransaction tx(db);
    for (const wchar_t* table : kGeneratedTables) {
        // A table the image already has keeps its definition and is only emptied. A missing one is
        // defined from the standard tables or, failing that, from the module stores.
        if (!image.tableDefinition(table))
            image.defineTable(standardTable(table) ? *standardTable(table) : *moduleStoreTable(table));
        image.clearTable(table);
    }
    std::optional<UsageWriter> usage;
    if (options.usedPackages > 0) {
        for (const auto& table : st03ResultTables()) {
            const TableDefinition store = st03StoreTable(table);
            if (!image.tableDefinition(store.name))
                image.defineTable(store);
            image.clearTable(store.name);
        }
        // Comes after the loop because the constructor opens row writers on the workload tables
        // right away.
        usage.emplace(image, options.usedPackages);
    }
    // The writer is a temporary that ends with this statement. `usage` lives on, since its package
    // list is read after the commit.
    RepositoryWriter(image, repository, options, usage ? &*usage : nullptr).write();
    tx.commit();
    // May hold fewer names than requested when too few packages suitable for production contain a
    // report.
    return {usage ? usage->usedPackages() : std::vector<std::string>{}};
}

} // namespace zl::platform::sapsim
