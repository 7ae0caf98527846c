#pragma once
// Test support: the configuration of this test process, published once, with
// a user-data folder of its own (the table layer reads its tables-to-ignore
// files there). ctest runs every case in a process of its own.
#include "config/ConfigReader.h"
#include "config/testing/ConfigText.h"
#include "util/testing/TempDir.h"

namespace zl::abap::testing {

inline void publishProcessConfig()
{
    static const TempDir userData;
    static const bool published = [] {
        config::initG_Config(parseConfigText(configText(
            {{"settings", "[settings]\ninstall = '/opt/agent'\nuserdata = '" + userData.path().string() +
                              "'\nkey = ''\niv = ''\n"}})));
        return true;
    }();
    (void)published;
}

} // namespace zl::abap::testing
