#pragma once
// What the task operations of agentctl read from the program: the task
// environment and the directories granted before a registration.
#include "util/DirectoryGrant.h"
#include "util/TaskScheduler.h"

#include <memory>

namespace spdlog {
class logger;
}

namespace zl::abap::cli {

// The real task service, clocks and sleep; watcher lock files under the published
// configuration's user data; core dumps while watcher's crash dumps are configured.
util::TaskEnvironment agentTaskEnvironment();

// The configuration in use, the published user-data and install directories and
// the machine key.
util::AgentDirectories agentDirectories();

} // namespace zl::abap::cli
