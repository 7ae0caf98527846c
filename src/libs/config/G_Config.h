#pragma once
// The configuration of this process, published once at start (initG_Config in
// ConfigReader.h) and read-only afterwards, from any thread without locking.
#include "ConfigModel.h"

namespace zl::abap::config {

// Throws G_ConfigException ("G_Config not initialized") before publication.
const G_Config& getG_Config();

} // namespace zl::abap::config
