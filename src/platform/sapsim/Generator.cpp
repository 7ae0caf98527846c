#include "sapsim/Generator.h"

#include <array>
#include <cstdio>
#include <random>

namespace zl::platform::sapsim {

namespace {

struct Component {
    const char* dlvunit;
    const char* prefix;
    const char* author;
    bool customer;
};

constexpr std::array<Component, 6> kComponents = {{
    {"SAP_BASIS", "S", "SAP", false},
    {"SAP_ABA", "A", "SAP", false},
    {"SAP_APPL", "V", "SAP", false},
    {"S4CORE", "F", "SAP", false},
    {"HOME", "Z", "DEVELOPER", true},
    {"LOCAL", "$Z", "DEVELOPER", true},
}};

struct ObjectType {
    const char* object;
    const char* namePattern; // %s prefix, %07lld serial
};

constexpr std::array<ObjectType, 9> kObjectTypes = {{
    {"CLAS", "%sCL_GEN_%07lld"},
    {"PROG", "%sR_GEN_%07lld"},
    {"FUGR", "%sFG_GEN_%07lld"},
    {"INTF", "%sIF_GEN_%07lld"},
    {"TABL", "%sT_GEN_%07lld"},
    {"TRAN", "%sTR%07lld"},
    {"WAPA", "%sBSP_GEN_%07lld"},
    {"ENHO", "%sENH_GEN_%07lld"},
    {"IWSV", "%sSRV_GEN_%07lld"},
}};
// How often each type occurs, out of 100.
constexpr std::array<int, 9> kTypeWeights = {34, 26, 10, 8, 12, 4, 2, 2, 2};

std::string format(const char* pattern, const char* prefix, long long serial)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, prefix, serial);
    return buffer;
}

std::string packageName(const Component& c, long long serial)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%sPKG_%s_%06lld", c.prefix, c.dlvunit, serial);
    return buffer;
}

} // namespace

void generateRepository(SystemImage& image, const GeneratorOptions& options)
{
    const std::int64_t packages =
        options.tdevcRows > 0 ? options.tdevcRows : std::max<std::int64_t>(1, options.tadirRows / 25);
    std::mt19937 random(options.seed);
    std::discrete_distribution<int> pickType(kTypeWeights.begin(), kTypeWeights.end());
    // Most code is SAP's own; a tenth of the packages belong to customers.
    std::discrete_distribution<int> pickComponent({30, 20, 25, 15, 8, 2});

    SqlTransaction tx(image.database());
    for (const wchar_t* table : {L"TADIR", L"TDEVC"}) {
        if (!image.tableDefinition(table))
            image.defineTable(*standardTable(table));
        image.clearTable(table);
    }

    struct Package {
        std::string name;
        const Component* component;
    };
    std::vector<Package> packageList;
    packageList.reserve(static_cast<std::size_t>(packages));
    auto tdevc = image.rowWriter(L"TDEVC");
    for (std::int64_t i = 0; i < packages; ++i) {
        const Component& c = kComponents[static_cast<std::size_t>(pickComponent(random))];
        packageList.push_back({packageName(c, i), &c});
        tdevc.add({packageList.back().name, "", "", c.dlvunit, c.customer ? "" : "BC-GEN", "", "", c.author,
                   "20200101"});
    }

    auto tadir = image.rowWriter(L"TADIR");
    std::int64_t written = 0;
    for (const auto& p : packageList) {
        if (written >= options.tadirRows)
            break;
        tadir.add({"R3TR", "DEVC", p.name, "", "QAS", p.component->author, "", p.name, "", "", "", "E"});
        ++written;
    }
    std::uniform_int_distribution<std::size_t> pickPackage(0, packageList.size() - 1);
    for (long long serial = 0; written < options.tadirRows; ++serial, ++written) {
        const Package& p = packageList[pickPackage(random)];
        const ObjectType& t = kObjectTypes[static_cast<std::size_t>(pickType(random))];
        const char* prefix = p.component->customer ? "Z" : "";
        tadir.add({"R3TR", t.object, format(t.namePattern, prefix, serial), "", "QAS", p.component->author, "",
                   p.name, "", "", "", "E"});
    }
    tx.commit();
}

} // namespace zl::platform::sapsim
