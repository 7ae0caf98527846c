#pragma once
// Test support: the backend stand-in as a program of its own, on an ephemeral
// loopback port, with its certificate and token in a fresh directory.
#include "backendsim/SimControl.h"
#include "util/testing/BackgroundProgram.h"
#include "util/testing/TempDir.h"

#include <fstream>
#include <string>

namespace zl::abap::testing {

class BackendSimProcess {
public:
    explicit BackendSimProcess(const std::vector<std::string>& extraArgs = {})
        : program_(ZL_BINARY_DIR "/src/platform/backendsim/backendsim", arguments(extraArgs), "backendsim ready ")
    {
        port_ = std::stoi(program_.readyLine().substr(program_.readyLine().find("port=") + 5));
        std::ifstream(dir_.path() / "token") >> token_;
        control_ = std::make_unique<platform::backendsim::SimControl>("127.0.0.1", port_, certFile());
    }

    int port() const { return port_; }
    // The backend host as the token names it.
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
    // The stand-in's certificate (PEM), for SSL_CERT_FILE.
    std::filesystem::path certFile() const { return dir_.path() / "cert.pem"; }
    const std::string& token() const { return token_; }
    platform::backendsim::SimControl& control() { return *control_; }

private:
    std::vector<std::string> arguments(const std::vector<std::string>& extraArgs) const
    {
        std::vector<std::string> args{"--cert-file", certFile().string(), "--token-file",
                                      (dir_.path() / "token").string()};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        return args;
    }

    TempDir dir_;
    BackgroundProgram program_;
    int port_ = 0;
    std::string token_;
    std::unique_ptr<platform::backendsim::SimControl> control_;
};

} // namespace zl::abap::testing
