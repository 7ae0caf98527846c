#pragma once
// The lenient conversion setup install uses on a file it is about to rewrite:
// damaged sections fall back to empty values instead of failing the install.
#include "ConfigModel.h"

#include <toml.hpp>

namespace zl::abap::config {

// [settings], [logging], [footprints], [rfcdata], "rfc", "pipeline" and
// [zephlane] are converted as the strict reader does; any failure inside one of
// them leaves that member at its default (empty texts and lists, zero numbers,
// optional members absent). "version" (when present), [componentstoignore],
// [http] and [proxy] convert as strictly as in the strict reader.
G_Config loadConfigWithDefaults(const toml::value& document);

} // namespace zl::abap::config
