#pragma once
// Test support: the configuration of the running test, with a user-data folder
// of this process (the table layer reads its tables-to-ignore files there).
#include "config/testing/ConfigPerTest.h"
#include "config/testing/ConfigText.h"
#include "util/testing/TempDir.h"

namespace zl::abap::testing {

inline void publishProcessConfig()
{
    static const TempDir userData;
    republishG_Config(parseConfigText(configText({{"settings", "[settings]\ninstall = '/opt/agent'\nuserdata = '" +
                                                                   userData.path().string() + "'\nkey = ''\niv = ''\n"}})));
}

} // namespace zl::abap::testing
