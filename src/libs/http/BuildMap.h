#pragma once
// The build documents: the build map (one per ABAP package of the initial build
// map) and the build modifications (one per imported transport request). Written
// with the JSON library's to_json convention; every object's members come out
// sorted by key and an empty optional is left out, except a position's column,
// which is written as null.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zl::abap::http {

struct BuildAttributes {
    std::string buildSessionId;
    std::string buildSessionIdFile;
    std::string proxy;
    std::string token;
    std::string tokenFile;

    bool operator==(const BuildAttributes&) const = default;
};

struct ComponentArguments {
    std::string fileName;
    std::string values;

    bool operator==(const ComponentArguments&) const = default;
};

// The scanner's command line; the agent always sends it default.
struct ScanArguments {
    std::string appName;
    std::string branch;
    std::string build;
    std::string buildSessionId;
    std::string buildSessionIdFile;
    BuildAttributes buildAttributes;
    std::string customFilterFile;
    std::string customerId;
    ComponentArguments componentArguments;
    bool doNotCreatePropertiesFile = false;
    bool enableNonZeroErrorCode = false;
    std::vector<std::string> filesExcluded;
    std::vector<std::string> filesFromArguments;
    std::vector<std::string> filesIncluded;
    std::vector<std::string> integBuildDependencies;
    bool recursive = false;
    std::string moduleName;
    std::int32_t modulePathLength = 0;
    std::string packagesExcluded;
    std::string packagesIncluded;
    std::string pathToMetaJson;
    std::string propertiesFileName;
    std::string proxy;
    std::string scm;
    std::string scmBaseUrl;
    std::string scmProvider;
    std::string scmType;
    std::string scmVersion;
    std::string server;
    std::string sourcePath;
    std::string token;
    std::string tokenFile;
    std::string workspacePath;
    std::string execMode;

    bool operator==(const ScanArguments&) const = default;
};

// The "meta" object of both documents.
struct BuildMeta {
    std::string agentId;
    std::string appName;
    std::string branch;
    std::string build;
    std::string buildScannerVersion;
    std::string buildSessionId;
    std::string customerId;
    std::string description;
    std::int64_t generated = 0;
    ScanArguments scanArguments;
    std::string technology = "abap";
    std::optional<std::string> uniqueModuleId;

    bool operator==(const BuildMeta&) const = default;
};

struct MethodMeta {
    bool anonymous = false;

    bool operator==(const MethodMeta&) const = default;
};

// Written as the array [line, column], the column null when absent.
struct Position {
    std::int32_t line = 0;
    std::optional<std::int32_t> column;

    bool operator==(const Position&) const = default;
};

struct NonCodeChange {
    std::string name;
    std::string type;
    std::string uniqueId;

    bool operator==(const NonCodeChange&) const = default;
};

enum class Status : std::int32_t { changed = 0, unchanged = 1 };

// "changed" or "unchanged"; any other value throws JsonException
// "Unknown enum class Status value".
std::string_view toStringView(Status status);

struct TechSpecificInfo {
    std::string abapType;
    std::optional<std::vector<NonCodeChange>> nonCodeChanges;
    std::optional<Status> status;

    bool operator==(const TechSpecificInfo&) const = default;
};

struct BuildMethod {
    std::string displayName;
    std::optional<std::string> hash;
    MethodMeta meta;
    std::optional<Position> endPosition;
    std::optional<Position> position;
    std::optional<std::string> sigHash;
    TechSpecificInfo techSpecificInfo;
    std::string uniqueId;

    bool operator==(const BuildMethod&) const = default;
};

// One code unit.
struct BuildFile {
    std::string logicalPath;
    std::vector<BuildMethod> methods;
    std::string physicalPath;

    bool operator==(const BuildFile&) const = default;
};

struct BuildMap {
    std::vector<std::string> dependencies;
    std::vector<BuildFile> files;
    BuildMeta meta;

    bool operator==(const BuildMap&) const = default;
};

struct ModsTechSpecificInfo {
    std::vector<std::string> deletedMethods;
    std::vector<std::string> deletedPaths;

    bool operator==(const ModsTechSpecificInfo&) const = default;
};

struct ModuleModifications {
    std::string uniqueModuleId;
    std::vector<BuildFile> files;

    bool operator==(const ModuleModifications&) const = default;
};

struct BuildMods {
    BuildMeta meta;
    ModsTechSpecificInfo techSpecificInfo;
    std::vector<ModuleModifications> modifications;
    std::vector<std::string> dependencies;

    bool operator==(const BuildMods&) const = default;
};

void to_json(nlohmann::json& j, const BuildAttributes& attributes);
void to_json(nlohmann::json& j, const ComponentArguments& arguments);
void to_json(nlohmann::json& j, const ScanArguments& arguments);
void to_json(nlohmann::json& j, const BuildMeta& meta);
void to_json(nlohmann::json& j, const MethodMeta& meta);
void to_json(nlohmann::json& j, const Position& position);
void to_json(nlohmann::json& j, const NonCodeChange& change);
void to_json(nlohmann::json& j, const TechSpecificInfo& info);
void to_json(nlohmann::json& j, const BuildMethod& method);
void to_json(nlohmann::json& j, const BuildFile& file);
void to_json(nlohmann::json& j, const BuildMap& map);
void to_json(nlohmann::json& j, const ModsTechSpecificInfo& info);
void to_json(nlohmann::json& j, const ModuleModifications& modifications);
void to_json(nlohmann::json& j, const BuildMods& mods);

// The request bodies: compact, non-ASCII text as UTF-8. A Status outside its
// enumeration throws JsonException; text that is not valid UTF-8 the JSON
// library's type_error.
std::string toJsonText(const BuildMap& map);
std::string toJsonText(const BuildMods& mods);

} // namespace zl::abap::http
