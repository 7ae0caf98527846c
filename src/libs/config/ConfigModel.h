#pragma once
// The in-memory form of config.toml. Optional keys absent from the file stay
// absent here: their readers apply their own defaults, and the administration
// program writes the model back without keys nobody set.
#include "crypto/ProtectedHexStr.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zl::abap::config {

struct TypeQuery {
    std::string type;
    std::string query;

    bool operator==(const TypeQuery&) const = default;
};

struct settings {
    std::filesystem::path install;
    std::filesystem::path userdata;
    crypto::ProtectedHexStr key;
    std::string iv;

    bool operator==(const settings&) const = default;
};

struct LoggingSection {
    std::string level;
    std::optional<std::chrono::seconds> flushinterval;
    std::optional<std::string> flushlevel;
    std::optional<std::string> consolelevel;
    std::optional<std::int32_t> retentionperiod;

    bool operator==(const LoggingSection&) const = default;
};

struct FootprintsSection {
    std::optional<std::string> readstartdate;
    std::optional<std::string> readstarttime;
    std::optional<std::string> readtime;
    std::chrono::seconds testexecutionqueryingfreq{};
    std::optional<std::int32_t> scmonrecollectionfreqmins;
    std::vector<TypeQuery> typequeries;

    bool operator==(const FootprintsSection&) const = default;
};

struct RfcDataSection {
    struct Prd {
        std::int32_t retentionperiod = 0;
        std::vector<TypeQuery> typequeries;

        bool operator==(const Prd&) const = default;
    };
    struct Qas {
        std::int32_t retentionperiod = 0;
        std::vector<std::string> tables;

        bool operator==(const Qas&) const = default;
    };
    struct Phd {
        std::vector<std::string> separators;
        std::vector<std::string> mnemonicfieldtokens;
        std::vector<std::string> stepsfieldtokens;
        std::vector<std::string> descriptionfieldtokens;

        bool operator==(const Phd&) const = default;
    };

    Prd prd;
    Qas qas;
    Phd phd;

    bool operator==(const RfcDataSection&) const = default;
};

// One SAP destination as stored: user name and password are the encrypted hex text
// when a key is configured.
struct rfc {
    std::string name;
    std::string hostname;
    std::string sysnr;
    std::string client;
    std::string language;
    std::string username;
    std::string password;
    std::optional<std::string> router;
    bool cachedusage = false;
    std::optional<std::int32_t> maxretries;
    std::optional<std::chrono::seconds> retrieswait;

    bool operator==(const rfc&) const = default;
};

// Throws ConfigException unless the name is non-empty and made of A-Z, a-z, 0-9,
// ".", "_" and "-" only. "." and ".." are refused as well: the name becomes a folder
// name, and those would place the pipeline's files outside their folders.
void validatePipelineName(std::string_view name);
// The same rule as a test.
bool isValidPipelineName(std::string_view name);

// Destination names follow the pipeline-name rule: they become file, lock and
// pipeline names too. Throws ConfigException "Invalid rfc name '{}'. ...".
void validateRfcName(std::string_view name);

struct pipeline {
    // Validates the name (validatePipelineName).
    pipeline(std::string appname, std::string qas, std::string prd, std::string labid,
             std::optional<bool> disablesetref, std::string name, bool isDev);

    std::string appname;
    // The destination whose code is tested, given by "qas" or by "dev".
    std::string qas;
    std::string prd;
    std::string labid;
    std::optional<bool> disablesetref;
    std::string name;
    bool isDev = false;

    bool operator==(const pipeline&) const = default;
};

struct ZephlaneSection {
    std::string token;
    std::optional<std::chrono::seconds> delaybetweenmods;
    std::optional<std::int64_t> clientattempts;

    bool operator==(const ZephlaneSection&) const = default;
};

struct HttpSection {
    std::optional<bool> disableSslCheck;

    bool operator==(const HttpSection&) const = default;
};

// User name and password count only together: the model holds both or neither.
struct Proxy {
    Proxy(std::string server, std::optional<std::string> username, std::optional<std::string> password);

    std::string server;
    std::optional<std::string> username;
    std::optional<std::string> password;

    bool operator==(const Proxy&) const = default;
};

struct G_Config {
    std::optional<std::int32_t> version;
    config::settings settings;
    LoggingSection logging;
    FootprintsSection footprints;
    std::vector<std::string> componentstoignore;
    RfcDataSection rfcdata;
    std::vector<config::rfc> rfc;
    std::vector<config::pipeline> pipeline;
    ZephlaneSection zephlane;
    // A file without [http] differs from an [http] table without its key.
    std::optional<HttpSection> http;
    std::optional<Proxy> proxy;

    bool operator==(const G_Config&) const = default;
};

} // namespace zl::abap::config
