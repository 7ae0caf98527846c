// The backend token's claims and stored secrets under a configured key.
#include "config/StoredSecrets.h"
#include "config/TokenClaims.h"
#include "crypto/testing/TestKeys.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace {

namespace ts = zl::abap::crypto::testing;

const zl::abap::config::settings& keyedSettings()
{
    static ts::TempMachineKey machineKey;
    static const ts::KeySettings keys = ts::newKeySettings();
    static const zl::abap::config::settings configured{"/opt/agent", "/srv/agent", {keys.key}, keys.iv};
    return configured;
}

template <typename F> void ignoringRefusal(F&& call)
{
    try {
        call();
    } catch (const std::exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    using namespace zl::abap::config;
    ignoringRefusal([&] { (void)getHostname(text); });
    ignoringRefusal([&] { (void)getCustomerId(text); });
    ignoringRefusal([&] { (void)getClockSyncHost(text); });
    ignoringRefusal([&] { (void)decryptValue(text, keyedSettings()); });
    return 0;
}
