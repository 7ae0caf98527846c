#pragma once
// The backend stand-in's HTTPS server: every backend endpoint the agent calls,
// answered from a BackendState, behind bearer tokens it minted itself, with
// faults that tests arm per endpoint and a record of every request as it
// arrived. Administration endpoints under "/_sim/" (README) let another process
// drive it. Binds an ephemeral loopback port unless told otherwise.
#include "backendsim/BackendState.h"
#include "backendsim/Certificate.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zl::platform::backendsim {

// What an endpoint does instead of (or before) its normal answer. Armed faults
// let the next `after` calls of the endpoint pass, then fire for the following
// `times` calls (-1: every call).
struct Fault {
    // Answer with this status and body instead of the normal answer.
    std::optional<int> status;
    std::string body;
    // Wait this long before answering (or before the status above).
    int delayMs = 0;
    // Reset the TCP connection once part of the request body has arrived.
    bool reset = false;
    // Answer, then close the kept-alive connection without announcing it.
    bool close = false;
    // Do the work, then reset the connection instead of answering: the answer is lost.
    bool dropAnswer = false;
    // Answer, then drop the kept-alive connection without a word, as a firewall
    // or NAT that forgot it while idle: nothing later sent on it is read,
    // answered or closed.
    bool silentDrop = false;
    // Keep the request, recorded, waiting until releaseHeld() (or clearFaults(),
    // or the stop); then go on as the rest of the fault says: a backend that
    // answers only when a test lets it.
    bool hold = false;
    int times = -1;
    int after = 0;
};

struct RecordedRequest {
    // The endpoint's name ("openBuildSession", ...), empty for an unknown path.
    std::string endpoint;
    std::string method;
    // The request target exactly as sent (path and query, still encoded).
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The client's port: requests with one port came over one connection.
    int remotePort = 0;
    // When it arrived: milliseconds since the epoch on the machine's clock (not
    // the backend clock, which tests may move), as an access log stamps it.
    std::int64_t receivedMs = 0;
};

// A connection a `silentDrop` fault dropped: its socket stays open, unread.
struct DroppedConnection {
    int remotePort = 0;
    // What the client wrote into it since the drop.
    std::size_t unreadBytes = 0;

    bool operator==(const DroppedConnection&) const = default;
};

struct ServerOptions {
    // Loopback only: "127.0.0.1" or "::1".
    std::string host = "127.0.0.1";
    // 0: any free port.
    int port = 0;
    std::string customer = "acme";
    std::int64_t clockOffsetMs = 0;
    // "validUntil" of the token validation.
    std::int64_t tokenValidUntil = 4102444800000;
};

class BackendServer {
public:
    // Generates the certificate and binds; throws std::runtime_error when either fails.
    explicit BackendServer(ServerOptions options = {});
    ~BackendServer();
    BackendServer(const BackendServer&) = delete;
    BackendServer& operator=(const BackendServer&) = delete;

    // Serves on a thread of its own until stop() (or destruction).
    void start();
    void stop();

    int port() const;
    // "127.0.0.1:<port>" ("[::1]:<port>" for IPv6).
    std::string hostPort() const;
    const Certificate& certificate() const;

    // The token minted at start for the configured customer.
    const std::string& token() const;
    // A further token the stand-in accepts, naming `hostPort` (this server's when empty).
    std::string mintToken(const std::string& customer, const std::string& hostPort = {});

    BackendState& state();
    void setFault(const std::string& endpoint, const Fault& fault);
    // Also lets every held request go on.
    void clearFaults();
    // Lets the requests held so far go on.
    void releaseHeld();
    std::vector<RecordedRequest> requests() const;
    // Also forgets the closed connections, and closes the dropped ones.
    void clearRequests();
    // The client ports of the connections closed by `close` faults, once closed.
    std::vector<int> closedConnections() const;
    // The connections dropped by `silentDrop` faults, once dropped.
    std::vector<DroppedConnection> droppedConnections() const;

    // The names of the endpoints faults can be armed on.
    static std::vector<std::string> endpointNames();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zl::platform::backendsim
