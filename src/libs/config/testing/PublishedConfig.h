#pragma once
// Test support: replaces the configuration this process published (see
// ConfigPerTest.h). Only between tests: no thread may still read it.
#include <toml.hpp>

namespace zl::abap::testing {

// Back to the state before publication: getG_Config throws until the next
// initG_Config.
void withdrawG_Config();

// Withdraws the published configuration and publishes `document` instead.
void republishG_Config(const toml::value& document);

} // namespace zl::abap::testing
