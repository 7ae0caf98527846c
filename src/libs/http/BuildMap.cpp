/*
 * Converts the build map and the build modifications into JSON text. toJsonText hands a whole
 * document to compactText, and the JSON library then finds the to_json overload of each nested
 * type by itself, from the document down through files and methods to positions. Overloads with
 * optional members first assign an object of the required ones and then add the optional ones. A
 * Status outside its enumeration stops the conversion with an exception.
 */
#include "http/BuildMap.h"

#include "http/JsonException.h"
#include "http/JsonText.h"

#include <nlohmann/json.hpp>

namespace zl::abap::http {

std::string_view toStringView(Status status)
{
    switch (status) {
    case Status::changed:
        return "changed";
    case Status::unchanged:
        return "unchanged";
    }
    // Reached when a value outside the enumeration was cast to Status, which its fixed underlying
    // type permits.
    throw JsonException("Unknown enum class Status value");
}

void to_json(nlohmann::json& j, const BuildAttributes& attributes)
{
    j = {{"buildSessionId", attributes.buildSessionId},
         {"buildSessionIdFile", attributes.buildSessionIdFile},
         {"proxy", attributes.proxy},
         {"token", attributes.token},
         {"tokenFile", attributes.tokenFile}};
}

void to_json(nlohmann::json& j, const ComponentArguments& arguments)
{
    j = {{"fileName", arguments.fileName}, {"values", arguments.values}};
}

void to_json(nlohmann::json& j, const ScanArguments& arguments)
{
    // A new member of ScanArguments must be added here by hand, or it is silently left out of the
    // document. The order of the lines is free, since the library sorts the keys.
    j = {{"appName", arguments.appName},
         {"branch", arguments.branch},
         {"build", arguments.build},
         {"buildSessionId", arguments.buildSessionId},
         {"buildSessionIdFile", arguments.buildSessionIdFile},
         {"buildAttributes", arguments.buildAttributes},
         {"customFilterFile", arguments.customFilterFile},
         {"customerId", arguments.customerId},
         {"componentArguments", arguments.componentArguments},
         {"doNotCreatePropertiesFile", arguments.doNotCreatePropertiesFile},
         {"enableNonZeroErrorCode", arguments.enableNonZeroErrorCode},
         {"filesExcluded", arguments.filesExcluded},
         {"filesFromArguments", arguments.filesFromArguments},
         {"filesIncluded", arguments.filesIncluded},
         {"integBuildDependencies", arguments.integBuildDependencies},
         {"recursive", arguments.recursive},
         {"moduleName", arguments.moduleName},
         {"modulePathLength", arguments.modulePathLength},
         {"packagesExcluded", arguments.packagesExcluded},
         {"packagesIncluded", arguments.packagesIncluded},
         {"pathToMetaJson", arguments.pathToMetaJson},
         {"propertiesFileName", arguments.propertiesFileName},
         {"proxy", arguments.proxy},
         {"scm", arguments.scm},
         {"scmBaseUrl", arguments.scmBaseUrl},
         {"scmProvider", arguments.scmProvider},
         {"scmType", arguments.scmType},
         {"scmVersion", arguments.scmVersion},
         {"server", arguments.server},
         {"sourcePath", arguments.sourcePath},
         {"token", arguments.token},
         {"tokenFile", arguments.tokenFile},
         {"workspacePath", arguments.workspacePath},
         {"execMode", arguments.execMode}};
}

void to_json(nlohmann::json& j, const BuildMeta& meta)
{
    j = {{"agentId", meta.agentId},
         {"appName", meta.appName},
         {"branch", meta.branch},
         {"build", meta.build},
         {"buildScannerVersion", meta.buildScannerVersion},
         {"buildSessionId", meta.buildSessionId},
         {"customerId", meta.customerId},
         {"description", meta.description},
         {"generated", meta.generated},
         {"scanArguments", meta.scanArguments},
         {"technology", meta.technology}};
    // Must follow the assignment above, which replaces whatever `j` held before.
    setIfPresent(j, "uniqueModuleId", meta.uniqueModuleId);
}

void to_json(nlohmann::json& j, const MethodMeta& meta) { j = {{"anonymous", meta.anonymous}}; }

void to_json(nlohmann::json& j, const Position& position)
{
    j = nlohmann::json::array({position.line, nullptr});
    if (position.column)
        j[1] = *position.column;
}

void to_json(nlohmann::json& j, const NonCodeChange& change)
{
    j = {{"name", change.name}, {"type", change.type}, {"uniqueId", change.uniqueId}};
}

void to_json(nlohmann::json& j, const TechSpecificInfo& info)
{
    // The status text may throw: take it before `j` holds anything, since the JSON
    // library leaks a value whose conversion throws halfway.
    std::optional<std::string_view> status;
    // The view points at a string literal in toStringView, so it stays valid until it is written
    // below.
    if (info.status)
        status = toStringView(*info.status);
    j = {{"abapType", info.abapType}};
    // Absent and empty differ: without a list the key is left out, while a present but empty list
    // is written as [].
    setIfPresent(j, "nonCodeChanges", info.nonCodeChanges);
    setIfPresent(j, "status", status);
}

void to_json(nlohmann::json& j, const BuildMethod& method)
{
    // Converting techSpecificInfo can throw for a bad status; the exception then passes up through
    // the file and the document to the caller of toJsonText.
    j = {{"displayName", method.displayName},
         {"meta", method.meta},
         {"techSpecificInfo", method.techSpecificInfo},
         {"uniqueId", method.uniqueId}};
    // Adding these after the required members does not affect the text: "hash" still comes out
    // before "meta", because the keys are sorted.
    setIfPresent(j, "hash", method.hash);
    setIfPresent(j, "endPosition", method.endPosition);
    setIfPresent(j, "position", method.position);
    setIfPresent(j, "sigHash", method.sigHash);
}

void to_json(nlohmann::json& j, const BuildFile& file)
{
    // The methods keep the order of the vector; sorting applies to an object's keys, not to array
    // elements.
    j = {{"logicalPath", file.logicalPath}, {"methods", file.methods}, {"physicalPath", file.physicalPath}};
}

void to_json(nlohmann::json& j, const BuildMap& map)
{
    j = {{"dependencies", map.dependencies}, {"files", map.files}, {"meta", map.meta}};
}

void to_json(nlohmann::json& j, const ModsTechSpecificInfo& info)
{
    // Both lists are plain vectors, so they are written as [] when nothing was deleted instead of
    // being left out.
    j = {{"deletedMethods", info.deletedMethods}, {"deletedPaths", info.deletedPaths}};
}

void to_json(nlohmann::json& j, const ModuleModifications& modifications)
{
    // Holds the same BuildFile type as the build map, so a file looks alike in both documents.
    j = {{"files", modifications.files}, {"uniqueModuleId", modifications.uniqueModuleId}};
}

void to_json(nlohmann::json& j, const BuildMods& mods)
{
    j = {{"dependencies", mods.dependencies},
         {"meta", mods.meta},
         {"modifications", mods.modifications},
         {"techSpecificInfo", mods.techSpecificInfo}};
}

// The argument becomes JSON through the to_json overload of its type. On an exception the caller
// gets no text at all, not a partial one.
std::string toJsonText(const BuildMap& map) { return compactText(map); }

std::string toJsonText(const BuildMods& mods) { return compactText(mods); }

} // namespace zl::abap::http
