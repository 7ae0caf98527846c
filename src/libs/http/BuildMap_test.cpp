/*
 * Compares the written build documents with expected JSON text, character by character. Small
 * builders make a value and matching constants hold its JSON, and the document tests join these
 * pieces into whole bodies. A change to a builder therefore needs the same change in its JSON
 * counterpart. The later tests look at single members, the position array, the status texts and
 * the two ways a document is refused.
 */
#include "http/BuildMap.h"

#include "http/AgentVersion.h"
#include "http/JsonException.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

using namespace zl::abap::http;

namespace {

// The default scan arguments: 34 members, sorted.
const std::string defaultScanArgumentsJson =
    R"({"appName":"","branch":"","build":"",)"
    R"("buildAttributes":{"buildSessionId":"","buildSessionIdFile":"","proxy":"","token":"","tokenFile":""},)"
    R"("buildSessionId":"","buildSessionIdFile":"","componentArguments":{"fileName":"","values":""},)"
    R"("customFilterFile":"","customerId":"","doNotCreatePropertiesFile":false,"enableNonZeroErrorCode":false,)"
    R"("execMode":"","filesExcluded":[],"filesFromArguments":[],"filesIncluded":[],"integBuildDependencies":[],)"
    R"("moduleName":"","modulePathLength":0,"packagesExcluded":"","packagesIncluded":"","pathToMetaJson":"",)"
    R"("propertiesFileName":"","proxy":"","recursive":false,"scm":"","scmBaseUrl":"","scmProvider":"","scmType":"",)"
    R"("scmVersion":"","server":"","sourcePath":"","token":"","tokenFile":"","workspacePath":""})";

BuildMeta meta(std::optional<std::string> uniqueModuleId)
{
    BuildMeta meta;
    meta.agentId = "agent-1";
    meta.appName = "ERP";
    meta.branch = "QAS sapqas01";
    meta.build = "Initial ERP|QAS sapqas01|2024-02-29T23:59:59Z";
    // Taken from agentVersion, while metaJson() spells the version out: a new agent version needs
    // an edit there.
    meta.buildScannerVersion = std::string(agentVersion);
    meta.buildSessionId = "bs-9";
    meta.customerId = "cust-42";
    meta.description = "Package ZPKG";
    meta.generated = 1709247599000;
    meta.uniqueModuleId = std::move(uniqueModuleId);
    return meta;
}

// `tail` goes in right before the closing brace, so it must be empty or start with a comma. It can
// hold "uniqueModuleId", which sorts after "technology".
std::string metaJson(const std::string& tail)
{
    return R"({"agentId":"agent-1","appName":"ERP","branch":"QAS sapqas01",)"
           R"("build":"Initial ERP|QAS sapqas01|2024-02-29T23:59:59Z","buildScannerVersion":"1.3.1.123",)"
           R"("buildSessionId":"bs-9","customerId":"cust-42","description":"Package ZPKG","generated":1709247599000,)"
           R"("scanArguments":)" +
           defaultScanArgumentsJson + R"(,"technology":"abap")" + tail + "}";
}

BuildMethod classMethod()
{
    // Designated initializers must follow the order in which BuildMethod declares its members. The
    // end position has a column and the start position none, so one method covers both forms.
    return {.displayName = "ZCL_ORDER=>CREATE",
            .hash = "h1",
            .meta = {.anonymous = false},
            .endPosition = Position{40, 3},
            .position = Position{12, std::nullopt},
            .sigHash = "s1",
            .techSpecificInfo = {.abapType = "METH", .nonCodeChanges = std::nullopt, .status = Status::changed},
            .uniqueId = "CLAS|ZCL_ORDER|CREATE"};
}

const std::string classMethodJson =
    R"({"displayName":"ZCL_ORDER=>CREATE","endPosition":[40,3],"hash":"h1","meta":{"anonymous":false},)"
    R"("position":[12,null],"sigHash":"s1","techSpecificInfo":{"abapType":"METH","status":"changed"},)"
    R"("uniqueId":"CLAS|ZCL_ORDER|CREATE"})";

// Leaves hash, sigHash, both positions and the status empty, so that the expected text shows their
// keys left out.
BuildMethod plainMethod(std::string abapType, std::string uniqueId)
{
    BuildMethod method;
    // Copied here, before the text is moved into the method's own uniqueId below; the other way
    // round the display name would be taken from a moved-from string.
    method.displayName = uniqueId;
    method.meta.anonymous = true;
    method.techSpecificInfo.abapType = std::move(abapType);
    method.uniqueId = std::move(uniqueId);
    return method;
}

} // namespace

TEST(BuildMap, OnePackage)
{
    BuildMap map;
    map.meta = meta("ZPKG");
    // The second file has no methods and must still appear, with an empty array.
    map.files = {{"ZPKG/CLAS/ZCL_ORDER", {classMethod(), plainMethod("PROG", "PROG|ZREPORT")}, "ZPKG/CLAS/ZCL_ORDER.abap"},
                 {"ZPKG/PROG/ZEMPTY", {}, ""}};
    EXPECT_EQ(toJsonText(map),
              R"({"dependencies":[],"files":[{"logicalPath":"ZPKG/CLAS/ZCL_ORDER","methods":[)" + classMethodJson +
                  R"(,{"displayName":"PROG|ZREPORT","meta":{"anonymous":true},"techSpecificInfo":{"abapType":"PROG"},)"
                  R"("uniqueId":"PROG|ZREPORT"}],"physicalPath":"ZPKG/CLAS/ZCL_ORDER.abap"},)"
                  R"({"logicalPath":"ZPKG/PROG/ZEMPTY","methods":[],"physicalPath":""}],"meta":)" +
                  metaJson(R"(,"uniqueModuleId":"ZPKG")") + "}");
}

TEST(BuildMap, ModificationsWithDeletedMethodsAndNonCodeChanges)
{
    // Between them the two methods cover a filled list with a status and an empty list without
    // one; the first test covers the absent list.
    BuildMethod withChanges = plainMethod("CLAS", "CLAS|ZCL_ORDER");
    withChanges.techSpecificInfo.nonCodeChanges =
        std::vector<NonCodeChange>{{"ZCL_ORDER", "TEXT", "CLAS|ZCL_ORDER|TEXT"}};
    withChanges.techSpecificInfo.status = Status::unchanged;
    BuildMethod withEmptyChanges = plainMethod("FUNC", "FUNC|ZFG|Z_RUN");
    withEmptyChanges.techSpecificInfo.nonCodeChanges = std::vector<NonCodeChange>{};

    BuildMods mods;
    mods.meta = meta(std::nullopt);
    // The first list is deletedMethods, the second deletedPaths. Both hold texts, so swapping them
    // would compile.
    mods.techSpecificInfo = {{"CLAS|ZCL_OLD|RUN"}, {"ZPKG/CLAS/ZCL_OLD"}};
    // The module id belongs to the modification here; the meta above was made without one, so its
    // key must be missing there.
    mods.modifications = {{"ZPKG", {{"ZPKG/CLAS/ZCL_ORDER", {withChanges, withEmptyChanges}, "p"}}}};
    mods.dependencies = {"ZBASE"};
    EXPECT_EQ(toJsonText(mods),
              R"({"dependencies":["ZBASE"],"meta":)" + metaJson("") +
                  R"(,"modifications":[{"files":[{"logicalPath":"ZPKG/CLAS/ZCL_ORDER","methods":[)"
                  R"({"displayName":"CLAS|ZCL_ORDER","meta":{"anonymous":true},"techSpecificInfo":{"abapType":"CLAS",)"
                  R"("nonCodeChanges":[{"name":"ZCL_ORDER","type":"TEXT","uniqueId":"CLAS|ZCL_ORDER|TEXT"}],)"
                  R"("status":"unchanged"},"uniqueId":"CLAS|ZCL_ORDER"},)"
                  R"({"displayName":"FUNC|ZFG|Z_RUN","meta":{"anonymous":true},"techSpecificInfo":{"abapType":"FUNC",)"
                  R"("nonCodeChanges":[]},"uniqueId":"FUNC|ZFG|Z_RUN"}],"physicalPath":"p"}],"uniqueModuleId":"ZPKG"}],)"
                  R"("techSpecificInfo":{"deletedMethods":["CLAS|ZCL_OLD|RUN"],"deletedPaths":["ZPKG/CLAS/ZCL_OLD"]}})");
}

TEST(BuildMap, ModificationsWithoutDeletionsWriteTwoEmptyLists)
{
    // A default-constructed value goes through the same conversion as a filled one, so these are
    // the defaults a caller gets without setting anything.
    const nlohmann::json written = BuildMods{};
    EXPECT_EQ(written.at("techSpecificInfo").dump(), R"({"deletedMethods":[],"deletedPaths":[]})");
    EXPECT_EQ(written.at("modifications").dump(), "[]");
    EXPECT_FALSE(written.at("meta").contains("uniqueModuleId"));
}

TEST(BuildMap, ScanArgumentsAreWrittenFromTheirValues)
{
    // Fails when a member is added to or dropped from the conversion, as a reminder to update the
    // expected default text as well.
    EXPECT_EQ(nlohmann::json(ScanArguments{}).size(), 34u);
    // The values differ from the defaults, so a conversion that wrote fixed defaults would fail.
    // They cover a number, a flag, a list and both nested objects.
    ScanArguments arguments;
    arguments.modulePathLength = 3;
    arguments.recursive = true;
    arguments.buildAttributes.token = "t";
    arguments.componentArguments.values = "a,b";
    arguments.filesIncluded = {"x"};
    const nlohmann::json written = arguments;
    EXPECT_EQ(written.at("modulePathLength"), 3);
    EXPECT_EQ(written.at("recursive"), true);
    EXPECT_EQ(written.at("buildAttributes").at("token"), "t");
    EXPECT_EQ(written.at("componentArguments").at("values"), "a,b");
    EXPECT_EQ(written.at("filesIncluded").dump(), R"(["x"])");
}

TEST(BuildMap, PositionIsAnArrayWithANullColumnWhenAbsent)
{
    EXPECT_EQ(nlohmann::json(Position{12, std::nullopt}).dump(), "[12,null]");
    // Column 0 is a present column and must not turn into null. The line is written as it is, even
    // when negative.
    EXPECT_EQ(nlohmann::json(Position{-1, 0}).dump(), "[-1,0]");
}

TEST(BuildMap, StatusTexts)
{
    EXPECT_EQ(toStringView(Status::changed), "changed");
    EXPECT_EQ(toStringView(Status::unchanged), "unchanged");
    // Caught as the base class so that its location() can be checked too; the cast then proves the
    // concrete type. The location must name the function that threw. FAIL() ends the test when
    // nothing was thrown.
    try {
        (void)toStringView(static_cast<Status>(2));
        FAIL() << "no exception";
    } catch (const zl::abap::util::AgentException& e) {
        EXPECT_NE(dynamic_cast<const JsonException*>(&e), nullptr);
        EXPECT_STREQ(e.what(), "Unknown enum class Status value");
        EXPECT_NE(std::string(e.location().function_name()).find("toStringView"), std::string::npos);
    }
}

TEST(BuildMap, AStatusOutsideTheEnumerationStopsTheDocument)
{
    // The bad status sits three levels down, in a method of a file of a document, and must still
    // stop both kinds of document.
    BuildMethod method = classMethod();
    method.techSpecificInfo.status = static_cast<Status>(2);
    BuildMap map;
    map.files = {{"f", {method}, "p"}};
    EXPECT_THROW(toJsonText(map), JsonException);
    BuildMods mods;
    mods.modifications = {{"m", map.files}};
    EXPECT_THROW(toJsonText(mods), JsonException);
}

TEST(BuildMap, InvalidUtf8IsRefused)
{
    BuildMap map;
    // The byte FF cannot occur in UTF-8. The library accepts it when the string is stored and
    // refuses it when the value is dumped, so the error comes from writing the text.
    map.meta.description = "bad \xFF";
    EXPECT_THROW(toJsonText(map), nlohmann::json::type_error);
}
