#pragma once
// What the commands that talk to the backend share: the configured token, a
// client for the host it names, the tries and the pause seam.
#include "http/Client.h"
#include "util/Sleeper.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace zl::abap::config {
struct G_Config;
}

namespace zl::abap::cli {

// How the backend commands pause between tries and wait; tests replace it
// before a command runs.
util::Sleeper& backendCommandSleeper();

// `config`'s [zephlane] token in clear, decrypted with the running program's
// [settings] (also when `config` is another copy).
std::string configuredToken(const config::G_Config& config);

// A client of `host` sending `token`, with `config`'s proxy and certificate
// settings, logging to the agentctl logger and pausing through
// backendCommandSleeper.
std::unique_ptr<http::Client> makeBackendClient(const std::string& host, const std::string& token,
                                                const config::G_Config& config);

// [zephlane] "clientattempts" of the process configuration, 5 when absent.
std::uint64_t configuredClientAttempts();

} // namespace zl::abap::cli
