#include "rfcdata/WebAppResolution.h"

#include "rfcdata/testing/St03Fixture.h"
#include "util/AgentExceptions.h"
#include "util/TextConversion.h"

#include <gmock/gmock.h>

using namespace zl::abap::rfcdata;
using namespace zl::abap::rfcdata::test;
using zl::abap::util::toBstr;
using zl::abap::util::toUtf8;

namespace {

class WebAppResolution : public St03Fixture {
protected:
    WebResolvers resolvers() { return {*bsp, *webDynpro, *serviceProxy, *odataV4}; }

    std::string resolve(const std::string& entry, const std::string& path)
    {
        const WebApplication found = resolveWebApplication(toBstr(entry), toBstr(path), resolvers());
        return found.letter ? std::string(1, static_cast<char>(found.letter)) + " " + toUtf8(found.name)
                            : "- " + toUtf8(found.name);
    }

    void fillRepository()
    {
        addRows(L"O2APPL", {{"ZBSP_APP", "A"}, {"ZFIN_AP", "A"}, {"ZGEN=APP", "A"}});
        storeFiori({{"F0842", "ZFIN_AP"}, {"F1", "ZOLD"}, {"F1", "ZNEW"}, {"F2", ""}, {"", "ZNOID"}});
        addRows(L"SPROXREG", {{"CLAS", "ZCL_PROXY", "", "", "", "GetCustomer"}, {"CLAS", "ZCL_EMPTY", "", "", "", ""}});
        addRows(L"WDY_COMPONENT", {{"Z_WD_COMP", "A"}, {"/ABC/WD_COMP", "A"}});
        addRows(L"TADIR", {{"R3TR", "G4BA", "ZGROUP"}, {"R3TR", "PROG", "ZOTHER"}});
    }

    std::int64_t metadataLookups() const
    {
        auto image = landscape.image();
        auto query = image.database().prepare("SELECT calls FROM call_counts WHERE module = '@METADATA'");
        return query.step() ? query.integer(0) : 0;
    }

    static std::string webDynproId(char filler = 'A') { return "{" + std::string(72, filler); }
};

TEST_F(WebAppResolution, TheFirstResolverThatKnowsTheRequestNamesIt)
{
    fillRepository();
    struct Case {
        std::string entry;
        std::string path;
        std::string expected;
    };
    const std::vector<Case> cases{
        // BSP application by entry id: as it is, before " T"/" R" with white space collapsed, without "BSPWD", by path
        {"ZBSP_APP", "", "W ZBSP_APP"},
        {"  ZBSP_APP   T", "", "W ZBSP_APP"},
        {"ZFIN_AP R", "", "W ZFIN_AP"},
        {"BSPWDZBSP_APP", "", "W ZBSP_APP"},
        {"/sap/bc/zbsp_app/start.htm", "", "W ZBSP_APP"},
        {"zbsp_app", "", "- "},
        // BSP application by path, in any letter case, named as stored
        {"NOPE", "/sap/bc/bsp/sap/ZBsp_App/main.htm", "W ZBSP_APP"},
        // Fiori application by the base name of the path's file
        {"NOPE", "/sap/bc/ui5/F0842.html", "W ZFIN_AP"},
        {"NOPE", "/sap/ui5.v2/F0842", "W ZFIN_AP"},
        {"NOPE", "/sap/bc/ui5/F1.html", "W ZNEW"},
        {"NOPE", "/sap/bc/ui5/F2.html", "- "},
        // service-proxy operation the path ends with
        {"NOPE", "/sap/bc/srt/xip/sap/zcustomer/100/getCUSTOMER", "S GETCUSTOMER"},
        {"NOPE", "/sap/bc/srt/xip/sap/getcustomer/more", "- "},
        // WebDynpro component, plain or namespaced, for ids of 73 characters starting with "{"
        {webDynproId('A'), "/sap/bc/webdynpro/sap/z_wd_comp", "Y Z_WD_COMP"},
        {webDynproId('B'), "/sap/bc/webdynpro/abc/wd_comp/", "Y /ABC/WD_COMP"},
        {"{" + std::string(71, 'C'), "/sap/bc/webdynpro/sap/z_wd_comp", "- "},
        // OData V2 service and V4 service group
        {"NOPE", "/sap/opu/odata/sap/ZSALES_SRV/Orders", "O ZSALES_SRV"},
        {"NOPE", "/sap/opu/odata4/sap/zgroup/srvd/sap/zsrv/0001/Entity", "G ZGROUP"},
        {"NOPE", "/sap/opu/odata4/sap/zother/srvd/sap/zsrv/0001/Entity", "- "},
        {"NOPE", "/nothing/here", "- "},
        {"NOPE", "", "- "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve(c.entry, c.path), c.expected) << c.entry << " " << c.path;
}

TEST_F(WebAppResolution, AWebDynproEntryIdIsResolvedOnce)
{
    fillRepository();
    EXPECT_EQ(toUtf8(webDynpro->resolve(toBstr(webDynproId('A')), L"/sap/bc/webdynpro/sap/z_wd_comp")), "Z_WD_COMP");
    EXPECT_EQ(toUtf8(webDynpro->resolve(toBstr(webDynproId('A')), L"/sap/bc/webdynpro/abc/wd_comp")), "Z_WD_COMP");
    // an empty result is kept as well
    EXPECT_EQ(toUtf8(webDynpro->resolve(toBstr(webDynproId('B')), L"/sap/bc/webdynpro/sap/unknown")), "");
    EXPECT_EQ(toUtf8(webDynpro->resolve(toBstr(webDynproId('B')), L"/sap/bc/webdynpro/sap/z_wd_comp")), "");
    // a path too short to name anything is not kept
    EXPECT_EQ(toUtf8(webDynpro->resolve(toBstr(webDynproId('C')), L"/")), "");
    EXPECT_EQ(toUtf8(webDynpro->resolve(toBstr(webDynproId('C')), L"/sap/z_wd_comp")), "Z_WD_COMP");
}

TEST_F(WebAppResolution, EachCacheIsReadOnceAlsoWhenItStaysEmpty)
{
    // Nothing in the repository and no Fiori module: every row runs the whole chain.
    landscape.image().setModule(kFioriModule, false);
    EXPECT_EQ(resolve("NOPE", "/sap/opu/odata4/sap/zgroup/srvd/x"), "- ");
    for (const char* table : {"O2APPL", "SPROXREG", "WDY_COMPONENT", "TADIR"})
        EXPECT_EQ(tableReads(table), 1u) << table;
    EXPECT_GT(metadataLookups(), 0);

    landscape.image().resetCalls();
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(resolve(webDynproId(static_cast<char>('A' + row)), "/sap/opu/odata4/sap/zgroup/srvd/x"), "- ");
    EXPECT_THAT(landscape.image().callLog(), ::testing::IsEmpty());
    EXPECT_EQ(metadataLookups(), 0); // the missing module is not probed again
}

TEST_F(WebAppResolution, TheFioriModuleIsCalledOnce)
{
    fillRepository();
    for (int row = 0; row < 3; ++row)
        resolve("NOPE", "/sap/bc/ui5/F0842.html");
    EXPECT_EQ(callsOf(kFioriModule), 1u);
    EXPECT_THAT(toUtf8(bsp->fioriApplications().at(L"F1")), "ZNEW");
    EXPECT_EQ(bsp->fioriApplications().size(), 2u);
}

TEST_F(WebAppResolution, ServiceGroupsAreReadWithTheirSelection)
{
    fillRepository();
    resolve("NOPE", "/sap/opu/odata4/sap/zgroup/srvd/x");
    const auto reads = tableReadCalls("TADIR");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_THAT(reads[0].params,
                ::testing::HasSubstr("KEY_SELECTION_TAB[0]: SELNAME=OBJECT KIND=S SIGN=I OPTION=EQ LOW=G4BA"));
    EXPECT_THAT(odataV4->groups(), ::testing::ElementsAre("ZGROUP"));
}

// A repository table the user may not display fails the resolution with the
// text naming it: read as empty, it would leave every request unresolved.
TEST_F(WebAppResolution, ARepositoryTableTheUserMayNotReadFailsTheResolutionNamingIt)
{
    fillRepository();
    const std::vector<std::string> tables{"O2APPL", "SPROXREG", "WDY_COMPONENT", "TADIR"};
    for (const auto& refused : tables) {
        SCOPED_TRACE(refused);
        std::vector<std::string> readable;
        for (const auto& table : tables)
            if (table != refused)
                readable.push_back(table);
        auto rights = sapsim::TestLandscape::callingRights();
        rights.push_back({"S_TABU_NAM", {{"ACTVT", {"03"}}, {"TABLE", readable}}});
        landscape.restrict(sapsim::TestLandscape::kUser, rights);
        makeResolvers();
        std::string failure = "no failure";
        try {
            resolve("NOPE", "/sap/opu/odata4/sap/zgroup/srvd/x");
        } catch (const zl::abap::util::AgentException& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, "Error 14 - Authorization failure while reading table " + refused);
    }
}

} // namespace
