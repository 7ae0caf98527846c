#pragma once
// Where a "BUILD_MODS" run starts once the command line and the backend have
// decided it: transports imported since a time, or the last import of one.
#include "watcher/TransportSelection.h"

#include <variant>

namespace zl::abap {

using mods::detail::ImportStartTime;
using mods::detail::TransportNumber;

using ResolvedTransportSelection = std::variant<ImportStartTime, TransportNumber>;

} // namespace zl::abap
