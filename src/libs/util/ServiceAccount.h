#pragma once
// The system account the scheduled programs run under.
#include <optional>
#include <string>
#include <sys/types.h>

namespace zl::abap::util {

// ZL_SERVICE_ACCOUNT when set and not empty, else "zephlane".
std::string serviceAccountName();

struct ServiceAccount {
    std::string name;
    uid_t uid = 0;
    // The account's primary group: the agent's group.
    gid_t gid = 0;
};

// The account of serviceAccountName(); nothing when it does not exist or is root
// (a task run as root would undo the separation the directory grant builds).
std::optional<ServiceAccount> lookupServiceAccount();

} // namespace zl::abap::util
