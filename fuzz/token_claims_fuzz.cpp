// The backend token's claims, the host and port of its server claim, and
// stored secrets under a configured key.
#include "config/ConfigExceptions.h"
#include "config/StoredSecrets.h"
#include "config/TokenClaims.h"
#include "crypto/testing/TestKeys.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace {

namespace ts = zl::abap::crypto::testing;

// The three statics are built once, on the first call and in this order, so one key serves all
// inputs of a run and machineKey outlives the settings built after it.
const zl::abap::config::settings& keyedSettings()
{
    static ts::TempMachineKey machineKey;
    static const ts::KeySettings keys = ts::newKeySettings();
    static const zl::abap::config::settings configured{"/opt/agent", "/srv/agent", {keys.key}, keys.iv};
    return configured;
}

// Swallows whatever derives from std::exception; a crash or a sanitizer report still ends the run.
template <typename F> void ignoringRefusal(F&& call)
{
    try {
        call();
    } catch (const std::exception&) {
    }
}

// The refusals the claims document; anything else escaping is a finding.
template <typename F> void ignoringClaimRefusal(F&& call)
{
    using namespace zl::abap::config;
    // A std::out_of_range, for example, matches none of these handlers and reaches the fuzzer.
    try {
        call();
    } catch (const ConfigException&) {
    } catch (const ClaimNotFoundException&) {
    } catch (const std::bad_cast&) {
    } catch (const std::invalid_argument&) {
    } catch (const nlohmann::json::exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Built from pointer and length, since the input has no terminating NUL and may hold NUL bytes
    // inside.
    const std::string text(reinterpret_cast<const char*>(data), size);
    using namespace zl::abap::config;
    // One wrapper per call, so a refusal by one reader does not keep the next from seeing the same
    // text.
    ignoringClaimRefusal([&] { (void)getHostname(text); });
    ignoringClaimRefusal([&] { (void)getCustomerId(text); });
    ignoringClaimRefusal([&] { (void)getClockSyncHost(text); });
    ignoringClaimRefusal([&] { (void)splitBackendHost(text); });
    ignoringRefusal([&] { (void)decryptValue(text, keyedSettings()); });
    return 0;
}
