#pragma once
// Conversion of a parsed config.toml into the model, through toml11's
// conversion hooks: toml::get<G_Config>(document) converts the whole file.
// Failures: a missing key or table gives toml11's std::out_of_range, a value of
// the wrong type toml::type_error, a content error ConfigException.
#include "ConfigModel.h"

#include <toml.hpp>

namespace toml {

template <> struct from<zl::abap::config::G_Config> {
    static zl::abap::config::G_Config from_toml(const value& document);
};
template <> struct from<zl::abap::config::settings> {
    static zl::abap::config::settings from_toml(const value& table);
};
template <> struct from<zl::abap::config::LoggingSection> {
    static zl::abap::config::LoggingSection from_toml(const value& table);
};
template <> struct from<zl::abap::config::FootprintsSection> {
    static zl::abap::config::FootprintsSection from_toml(const value& table);
};
template <> struct from<zl::abap::config::RfcDataSection> {
    static zl::abap::config::RfcDataSection from_toml(const value& table);
};
template <> struct from<zl::abap::config::TypeQuery> {
    static zl::abap::config::TypeQuery from_toml(const value& table);
};
template <> struct from<zl::abap::config::rfc> {
    static zl::abap::config::rfc from_toml(const value& table);
};
template <> struct from<zl::abap::config::pipeline> {
    static zl::abap::config::pipeline from_toml(const value& table);
};
template <> struct from<zl::abap::config::ZephlaneSection> {
    static zl::abap::config::ZephlaneSection from_toml(const value& table);
};
template <> struct from<zl::abap::config::HttpSection> {
    static zl::abap::config::HttpSection from_toml(const value& table);
};
template <> struct from<zl::abap::config::Proxy> {
    static zl::abap::config::Proxy from_toml(const value& table);
};

} // namespace toml

namespace zl::abap::config {

// The integer value of a key held as a signed 32-bit value. A value outside that
// range is refused with ConfigException instead of being cut to its low 32 bits.
std::int32_t toInt32(const toml::value& value);

} // namespace zl::abap::config
