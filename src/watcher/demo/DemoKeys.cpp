// Key material for scripts/demo.sh until the administration program writes it.
//   demokeys new                  a protected key and an IV for [settings], as "<key> <iv>"
//   demokeys encrypt <key> <iv>   the first line of standard input, encrypted as a stored secret
// The machine master key is the file ZL_MACHINE_KEY names (created on first use).
#include "config/ConfigModel.h"
#include "config/StoredSecrets.h"
#include "crypto/testing/TestKeys.h"

#include <cstdio>
#include <exception>
#include <fmt/format.h>
#include <iostream>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kUsage = "usage: demokeys new | demokeys encrypt <key> <iv>  (secret on standard input)\n";

} // namespace

int main(int argc, char* argv[])
{
    namespace keys = zl::abap::crypto::testing;
    try {
        const std::string_view command = argc > 1 ? argv[1] : "";
        if (command == "new" && argc == 2) {
            const auto settings = keys::newKeySettings();
            fmt::print("{} {}\n", settings.key, settings.iv);
            return 0;
        }
        if (command == "encrypt" && argc == 4) {
            std::string secret;
            std::getline(std::cin, secret);
            zl::abap::config::settings settings;
            settings.key = zl::abap::crypto::ProtectedHexStr{argv[2]};
            settings.iv = argv[3];
            fmt::print("{}\n", zl::abap::config::encryptSecret(secret, settings));
            return 0;
        }
        fmt::print(stderr, "{}", kUsage);
        return 2;
    } catch (const std::exception& e) {
        fmt::print(stderr, "demokeys: {}\n", e.what());
        return 1;
    }
}
