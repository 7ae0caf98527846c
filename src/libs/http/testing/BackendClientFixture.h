#pragma once
// Test support: a backend client against one stand-in process per test suite,
// with its pauses recorded instead of waited for, its clocks set by the test,
// and its log kept.
#include "config/ConfigModel.h"
#include "http/Client.h"
#include "http/testing/BackendSimProcess.h"
#include "util/testing/CapturedLog.h"
#include "util/testing/ScopedEnv.h"
#include "util/testing/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <openssl/evp.h>
#include <strings.h>

namespace zl::abap::testing {

using namespace std::chrono_literals;
using http::Client;
using http::ClientSeams;

inline const std::chrono::sys_time<std::chrono::milliseconds> someTime{1'700'000'000'123ms};

inline std::string base64(const std::string& text)
{
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                        reinterpret_cast<const unsigned char*>(text.data()),
                                                        static_cast<int>(text.size()))));
    return out;
}

inline std::string headerOf(const platform::backendsim::RecordedRequest& request, const std::string& name)
{
    for (const auto& [key, value] : request.headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    return "<none>";
}

// A loopback port nobody listens on.
inline int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// One stand-in process for the suite; each test starts with no faults and no record.
class BackendClientTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<BackendSimProcess> backend;

    static void SetUpTestSuite() { backend = std::make_unique<BackendSimProcess>(); }
    static void TearDownTestSuite() { backend.reset(); }

    void SetUp() override
    {
        backend->control().clearFaults();
        backend->control().clearRequests();
    }

    // The client's steady clock moves only by its pauses and by idleFor.
    std::unique_ptr<Client> makeClient(const std::string& host, const std::string& token)
    {
        return std::make_unique<Client>(host, token, config, log.logger(),
                                        ClientSeams{util::Sleeper(
                                                        [this](std::chrono::milliseconds pause) {
                                                            pauses.push_back(pause);
                                                            steadyNow += pause;
                                                        },
                                                        [this] { return steadyNow; }),
                                                    [] { return std::chrono::system_clock::time_point(someTime); }});
    }
    std::unique_ptr<Client> makeClient() { return makeClient(backend->hostPort(), backend->token()); }

    void idleFor(std::chrono::milliseconds idle) { steadyNow += idle; }

    // Waits until the stand-in closed, by a `close` fault, the connection of `remotePort`.
    static void awaitClosedByServer(int remotePort)
    {
        awaitEndedByServer([] { return backend->control().closedConnections(); }, remotePort, "closed");
    }

    // Waits until the stand-in dropped, by a `silentDrop` fault, the connection of `remotePort`.
    static void awaitDroppedByServer(int remotePort)
    {
        awaitEndedByServer(
            [] {
                std::vector<int> ports;
                for (const auto& dropped : backend->control().droppedConnections())
                    ports.push_back(dropped.remotePort);
                return ports;
            },
            remotePort, "dropped");
    }

    template <class Ports>
    static void awaitEndedByServer(Ports endedPorts, int remotePort, const char* how)
    {
        const bool ended = waitUntil(
            [&] {
                const auto ended = endedPorts();
                return std::ranges::find(ended, remotePort) != ended.end();
            },
            30s, 2ms);
        ASSERT_TRUE(ended) << "the stand-in never " << how << " port " << remotePort;
    }

    ScopedEnv env{{{"SSL_CERT_FILE", backend->certFile().string()},
                            {"ZL_PROXY_SERVER", std::nullopt},
                            {"ZL_PROXY", std::nullopt},
                            {"ZL_PROXY_USERNAME", std::nullopt},
                            {"ZL_PROXY_PASSWORD", std::nullopt}}};
    CapturedLog log;
    config::G_Config config;
    std::vector<std::chrono::milliseconds> pauses;
    util::Sleeper::Clock::time_point steadyNow;
};

} // namespace zl::abap::testing
