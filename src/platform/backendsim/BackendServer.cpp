/*
 * Serves a simulated backend over TLS on loopback: a request is matched to a row of the endpoint
 * table, checked for a planned fault, recorded, traced to a customer by its bearer token and
 * answered from BackendState. Paths under /_sim steer and inspect the same server from another
 * process. Connection threads and callers share the faults, records, tokens and holds in Impl
 * under one mutex. The constructor binds the port, so port() and token() work before start(), and
 * stop() frees held requests before it joins the server's thread.
 */
#include "backendsim/BackendServer.h"

#include "backendsim/ConnectionReset.h"
#include "backendsim/TokenMint.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <httplib.h>
#include <map>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace zl::platform::backendsim {

using nlohmann::json;

namespace {

// Recorded requests take their receivedMs straight from this clock, so the offset set on
// BackendState does not shift them.
std::int64_t systemNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// References into serve's own variables, valid only while `answer` runs. The body travels apart
// from the request because a handler that takes a content reader gets an empty request.body.
struct Call {
    const httplib::Request& request;
    const std::string& body;
    const std::string& customer;
};

// `name` is the key for faults and records. `pattern` is a regular expression whose groups reach
// `answer` as request.matches, counted from 1 because matches[0] is the whole path.
struct Endpoint {
    const char* name;
    const char* method;
    const char* pattern;
    std::function<Reply(BackendState&, const Call&, std::int64_t validUntil)> answer;
};

// The handlers keep references to these rows while the server runs, so the table is static and
// must not change after it is built.
const std::vector<Endpoint>& endpoints()
{
    static const std::vector<Endpoint> table{
        {"openBuildSession", "POST", R"(/api/v3/agents/build-sessions)",
         [](BackendState& s, const Call& c, auto) { return s.openBuildSession(c.body); }},
        {"closeBuildSession", "POST", R"(/api/v3/agents/buildend)",
         [](BackendState& s, const Call& c, auto) { return s.closeBuildSession(c.body); }},
        {"createBuildMap", "POST", R"(/api/v5/agents/buildmapping)",
         [](BackendState& s, const Call& c, auto) { return s.createBuildMap(c.body); }},
        {"createBuildMods", "POST", R"(/api/v5/agents/buildmodifications)",
         [](BackendState& s, const Call& c, auto) { return s.createBuildMods(c.body); }},
        {"getLatestBuilds", "GET", R"(/zl-api/v1/slim-builds)",
         [](BackendState& s, const Call& c, auto) { return s.getLatestBuilds(c.request.params); }},
        {"getTestExecutions", "GET", R"(/api/v4/testExecution/([^/]+))",
         [](BackendState& s, const Call& c, auto) { return s.getTestExecutions(c.request.matches[1]); }},
        {"createFootprints", "POST", R"(/api/v6/agents/([^/]+)/footprints/([^/]+)/([^/]+))",
         [](BackendState& s, const Call& c, auto) {
             // For /api/v6/agents/a/footprints/b/c the three groups are a, b and c; [^/]+ keeps a
             // group from running across a slash.
             return s.createFootprints(c.request.matches[1], c.request.matches[2], c.request.matches[3], c.body);
         }},
        {"getClockSync", "GET", R"(/clock/sync)",
         [](BackendState& s, const Call& c, auto) { return s.getClockSync(c.request.params); }},
        {"setReferenceBuild", "POST", R"(/zl-api/v1/agent-apis/build-sessions/([^/]+)/reference)",
         [](BackendState& s, const Call& c, auto) { return s.setReferenceBuild(c.request.matches[1]); }},
        {"submitAgentEvents", "POST", R"(/api/v3/agents/agent-events)",
         [](BackendState& s, const Call& c, auto) { return s.submitAgentEvents(c.body); }},
        {"validateAgentToken", "GET", R"(/api/v1/token/agent/validate)",
         [](BackendState& s, const Call& c, std::int64_t validUntil) {
             // The one row that uses validUntil, which serve fills from options.tokenValidUntil.
             return s.validateAgentToken(c.customer, validUntil);
         }},
        {"openTestExecution", "POST", R"(/api/v3/testExecution)",
         [](BackendState& s, const Call& c, auto) { return s.openTestExecution(c.customer, c.body); }},
        {"closeTestExecution", "DELETE", R"(/api/v3/testExecution)",
         [](BackendState& s, const Call& c, auto) { return s.closeTestExecution(c.customer, c.request.params); }},
    };
    return table;
}

// An empty body sets no content, so that answer carries no JSON content type either.
void setReply(httplib::Response& res, int status, const std::string& body)
{
    res.status = status;
    if (!body.empty())
        res.set_content(body, "application/json");
}

constexpr std::size_t kKeepAliveRequests = 100;

// The server library files the connection's addresses among the request headers.
bool isAddedByLibrary(const std::string& header)
{
    return header == "LOCAL_ADDR" || header == "LOCAL_PORT" || header == "REMOTE_ADDR" || header == "REMOTE_PORT";
}

} // namespace

struct BackendServer::Impl {
    ServerOptions options;
    Certificate certificate = makeLocalhostCertificate();
    // Built from the certificate's raw pointers. Members are initialised in the order they are
    // declared, so `certificate` must stay above this line.
    httplib::SSLServer server{certificate.cert.get(), certificate.key.get()};
    BackendState state{systemNowMs};
    int port = 0;
    std::string defaultToken;
    std::thread thread;
    // Set when the accept loop has returned, so that start() does not wait for ever for a loop
    // that ended before it was seen running.
    std::atomic<bool> listenEnded{false};

    // Guards the members declared below. serve does not hold it while it reads a body, sleeps or
    // calls into `state`, so one slow request does not block the others.
    mutable std::mutex mutex;
    // Connections to close without notice once their current answer is written.
    std::set<const SSL*> closingSessions;
    // The client ports of connections closed by a `close` fault, in the order they were closed.
    std::vector<int> closedConnections;
    // Connections to drop without a word once their current answer is written,
    // and the sockets of those dropped (client port, descriptor), kept unread.
    std::set<const SSL*> droppingSessions;
    std::vector<std::pair<int, int>> droppedSockets;
    std::map<std::string, std::string> customerOfToken;
    std::map<std::string, Fault> faults;
    std::vector<RecordedRequest> requests;
    // Held requests number their holds; a release lets every hold numbered so far go.
    std::condition_variable released;
    std::uint64_t holdsTaken = 0;
    std::uint64_t holdsReleased = 0;
    // Set by stop() and not reset, so a request that reaches its hold afterwards passes at once.
    bool stopping = false;

    // The fault for this call of `endpoint`, and for a held one the number of its hold.
    std::optional<Fault> takeFault(const std::string& endpoint, std::uint64_t& hold)
    {
        // Looking up, counting down and numbering the hold happen under one lock, so two
        // simultaneous calls cannot both use up the same last fault.
        std::lock_guard lock(mutex);
        const auto it = faults.find(endpoint);
        if (it == faults.end())
            return std::nullopt;
        // `after` lets calls pass first: with after=2 and times=1, calls 1 and 2 are answered
        // normally, call 3 gets the fault, and the entry is then gone.
        if (it->second.after > 0) {
            --it->second.after;
            return std::nullopt;
        }
        // Copied because the entry may be erased just below, and because the caller uses it
        // without the lock.
        Fault fault = it->second;
        // A negative `times` is not counted down, so such a fault stays until it is replaced or
        // cleared.
        if (it->second.times > 0 && --it->second.times == 0)
            faults.erase(it);
        // Numbered from 1, so 0 tells serve that nothing is held. As the number is given out here,
        // a release that comes before the request starts to wait still covers it.
        if (fault.hold)
            hold = ++holdsTaken;
        return fault;
    }

    void waitForRelease(std::uint64_t hold)
    {
        std::unique_lock lock(mutex);
        // Comparing numbers instead of waiting for a bare signal means that neither an early
        // release nor a spurious wake-up does harm.
        released.wait(lock, [&] { return stopping || holdsReleased >= hold; });
    }

    // With the mutex held.
    void releaseHeldLocked()
    {
        // With holds 1 and 2 taken this becomes 2 and both go on; a later hold 3 waits for the
        // next release.
        holdsReleased = holdsTaken;
        released.notify_all();
    }

    void record(const Endpoint& endpoint, const httplib::Request& req, const std::string& body)
    {
        // Built before the lock is taken, so that copying a large body does not hold up other
        // requests. The time is that of recording, after the body was read.
        RecordedRequest entry{endpoint.name, req.method, req.target, {}, body, req.remote_port, systemNowMs()};
        for (const auto& [name, value] : req.headers)
            if (!isAddedByLibrary(name))
                entry.headers.emplace_back(name, value);
        std::lock_guard lock(mutex);
        requests.push_back(std::move(entry));
    }

    // Gives nullopt for a missing header, another scheme or a token that mintToken did not
    // register here; serve turns each of these into 401. The prefix is compared with its case.
    std::optional<std::string> customerOf(const httplib::Request& req) const
    {
        const std::string authorization = req.get_header_value("Authorization");
        constexpr std::string_view bearer = "Bearer ";
        if (!authorization.starts_with(bearer))
            return std::nullopt;
        std::lock_guard lock(mutex);
        const auto it = customerOfToken.find(authorization.substr(bearer.size()));
        // The name is copied while the lock is held, since mintToken may change the map at any
        // time.
        return it == customerOfToken.end() ? std::nullopt : std::optional(it->second);
    }

    // `reader` is null for GET and DELETE, whose body is therefore recorded as empty. The order of
    // the steps matters: the fault is taken first, the request is recorded before any hold or
    // delay, and the token is checked only when no fault has answered.
    void serve(const Endpoint& endpoint, const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader* reader)
    {
        std::uint64_t hold = 0;
        // Taken before the body is read because a reset must strike while the client is still
        // sending. A call counts against `after` and `times` even if its token turns out to be
        // invalid.
        const std::optional<Fault> fault = takeFault(endpoint.name, hold);
        std::string body;
        if (fault && fault->reset) {
            // Take the first part of the body, then drop the connection under the sender.
            if (reader != nullptr)
                (*reader)([&](const char* data, std::size_t length) {
                    body.append(data, length);
                    // Returning false ends the reading after the first piece, so the record holds
                    // only the part that had arrived.
                    return false;
                });
            record(endpoint, req, body);
            resetConnection(req.ssl);
            res.status = 500;
            return;
        }
        if (reader != nullptr)
            (*reader)([&](const char* data, std::size_t length) {
                body.append(data, length);
                return true;
            });
        // Recorded before the hold, so that a test can see in requests() that the call has arrived
        // while it is still being held.
        record(endpoint, req, body);
        if (hold != 0)
            waitForRelease(hold);
        if (fault && (fault->close || fault->silentDrop)) {
            // Only a mark: endAfterAnswer ends the connection once the answer is out. It is set
            // before the branches below, so it applies to a fault's own answer as well as to a
            // normal one. With both flags set, `close` wins.
            std::lock_guard lock(mutex);
            (fault->close ? closingSessions : droppingSessions).insert(req.ssl);
        }
        if (fault) {
            // Any hold is over by now, so the delay adds to it. A fault with delayMs=200 and no
            // status answers normally 200 ms later; with status 503 it sends that instead, without
            // checking the token or touching `state`.
            std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
            if (fault->status) {
                setReply(res, *fault->status, fault->body);
                return;
            }
        }
        const std::optional<std::string> customer = customerOf(req);
        if (!customer) {
            setReply(res, 401, errorBody("invalid token"));
            return;
        }
        const Reply reply = endpoint.answer(state, Call{req, body, *customer}, options.tokenValidUntil);
        // The call has already taken effect in `state` and only its answer is lost, so a client
        // that tries again meets a backend that has handled the first try.
        if (fault && fault->dropAnswer) {
            resetConnection(req.ssl);
            res.status = 500;
            return;
        }
        setReply(res, reply.status, reply.body);
    }

    void addEndpoints()
    {
        for (const Endpoint& endpoint : endpoints()) {
            const std::string method = endpoint.method;
            // POST uses the variant with a content reader, which leaves the reading to serve so
            // that a reset can interrupt it.
            if (method == "POST")
                server.Post(endpoint.pattern, [this, &endpoint](const httplib::Request& req, httplib::Response& res,
                                                                const httplib::ContentReader& reader) {
                    serve(endpoint, req, res, &reader);
                });
            else if (method == "GET")
                server.Get(endpoint.pattern, [this, &endpoint](const httplib::Request& req, httplib::Response& res) {
                    serve(endpoint, req, res, nullptr);
                });
            else
                server.Delete(endpoint.pattern,
                              [this, &endpoint](const httplib::Request& req, httplib::Response& res) {
                                  serve(endpoint, req, res, nullptr);
                              });
        }
    }

    void addAdministration(BackendServer& owner);

    // Called once an answer is written, on the connection's own thread.
    void endAfterAnswer(const httplib::Request& req)
    {
        std::lock_guard lock(mutex);
        // The mark is erased as it is used: a later connection may get an SSL object at the same
        // address and must not inherit it.
        if (closingSessions.erase(req.ssl) > 0) {
            closeAfterAnswer(req.ssl);
            closedConnections.push_back(req.remote_port);
        }
        // A negative result means that no socket was kept, so the connection is not listed as
        // dropped either.
        if (droppingSessions.erase(req.ssl) > 0)
            if (const int kept = dropSilently(req.ssl); kept >= 0)
                droppedSockets.emplace_back(req.remote_port, kept);
    }

    // Caller holds the mutex.
    void closeDroppedSockets()
    {
        // These descriptors belong to this object once they are in the list; nothing else here
        // closes them.
        for (const auto& [remotePort, fd] : droppedSockets)
            ::close(fd);
        droppedSockets.clear();
    }

    // Needs no lock, because BackendServer's destructor has joined the server's thread in stop()
    // before Impl goes.
    ~Impl() { closeDroppedSockets(); }
};

namespace {

// Gives a list of [name, value] pairs instead of an object, so that repeated header names survive.
json headersJson(const std::vector<std::pair<std::string, std::string>>& headers)
{
    json list = json::array();
    for (const auto& [name, value] : headers)
        list.push_back({name, value});
    return list;
}

// Runs `action` on the parsed JSON object of the request; a body that is not one,
// or a member of the wrong type, gets 400.
void withJsonBody(const httplib::Request& req, httplib::Response& res, const std::function<json(const json&)>& action)
{
    // Parsing without exceptions turns malformed text into a discarded value, which is no object
    // and so gets the same 400 as an array or a number. An empty body counts as {}.
    const json body = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
    if (!body.is_object()) {
        setReply(res, 400, errorBody("body is not a JSON object"));
        return;
    }
    try {
        // A missing member in at() and a wrong type in get() both throw json::exception, so the
        // actions need no checks of their own for them.
        setReply(res, 200, action(body).dump());
    } catch (const json::exception& e) {
        setReply(res, 400, errorBody(e.what()));
    } catch (const std::invalid_argument& e) {
        setReply(res, 400, errorBody(e.what()));
    }
}

} // namespace

// These handlers do not pass through serve, so they need no token, are not recorded and cannot be
// hit by a fault. They keep a reference to `owner`, whose address must therefore stay the same
// while the server exists.
void BackendServer::Impl::addAdministration(BackendServer& owner)
{
    server.Get("/_sim/requests", [&owner](const httplib::Request&, httplib::Response& res) {
        // Starts as an array so that an empty list is sent as [] and not as null.
        json list = json::array();
        for (const auto& r : owner.requests())
            list.push_back({{"endpoint", r.endpoint},
                            {"method", r.method},
                            {"target", r.target},
                            {"headers", headersJson(r.headers)},
                            {"body", r.body},
                            {"remotePort", r.remotePort},
                            {"receivedMs", r.receivedMs}});
        setReply(res, 200, list.dump());
    });
    server.Delete("/_sim/requests", [&owner](const httplib::Request&, httplib::Response& res) {
        owner.clearRequests();
        setReply(res, 200, "{}");
    });
    server.Get("/_sim/closed-connections", [&owner](const httplib::Request&, httplib::Response& res) {
        setReply(res, 200, json(owner.closedConnections()).dump());
    });
    server.Get("/_sim/dropped-connections", [&owner](const httplib::Request&, httplib::Response& res) {
        json list = json::array();
        for (const auto& dropped : owner.droppedConnections())
            list.push_back({{"remotePort", dropped.remotePort}, {"unreadBytes", dropped.unreadBytes}});
        setReply(res, 200, list.dump());
    });
    server.Post("/_sim/faults", [&owner](const httplib::Request& req, httplib::Response& res) {
        withJsonBody(req, res, [&owner](const json& body) {
            const std::string endpoint = body.at("endpoint").get<std::string>();
            const auto names = endpointNames();
            // Without this check a misspelt name would be stored and simply never match a call.
            if (std::find(names.begin(), names.end(), endpoint) == names.end())
                throw std::invalid_argument("unknown endpoint: " + endpoint);
            // For example, status=503, times=2 and after=1 let one call pass, answer the next two
            // with 503 and then leave the endpoint normal again. Without a status the normal
            // answer follows whatever else the fault does, unless it resets the connection.
            Fault fault;
            if (body.contains("status"))
                fault.status = body.at("status").get<int>();
            fault.body = body.value("body", std::string());
            fault.delayMs = body.value("delayMs", 0);
            fault.reset = body.value("reset", false);
            fault.close = body.value("close", false);
            fault.dropAnswer = body.value("dropAnswer", false);
            fault.silentDrop = body.value("silentDrop", false);
            fault.hold = body.value("hold", false);
            // Left out, the fault lasts until it is cleared; 0 makes setFault remove the
            // endpoint's fault.
            fault.times = body.value("times", -1);
            fault.after = std::max(0, body.value("after", 0));
            owner.setFault(endpoint, fault);
            return json::object();
        });
    });
    server.Delete("/_sim/faults", [&owner](const httplib::Request&, httplib::Response& res) {
        owner.clearFaults();
        setReply(res, 200, "{}");
    });
    server.Post("/_sim/release", [&owner](const httplib::Request&, httplib::Response& res) {
        owner.releaseHeld();
        setReply(res, 200, "{}");
    });
    server.Post("/_sim/clock", [this](const httplib::Request& req, httplib::Response& res) {
        withJsonBody(req, res, [this](const json& body) {
            state.setClockOffsetMs(body.at("offsetMs").get<std::int64_t>());
            return json::object();
        });
    });
    server.Post("/_sim/tokens", [&owner](const httplib::Request& req, httplib::Response& res) {
        withJsonBody(req, res, [&owner](const json& body) {
            // An empty hostPort makes mintToken use this server's own address.
            return json{{"token", owner.mintToken(body.at("customer").get<std::string>(),
                                                  body.value("hostPort", std::string()))}};
        });
    });
    server.Get("/_sim/state", [this](const httplib::Request&, httplib::Response& res) {
        setReply(res, 200, state.snapshotJson());
    });
}

BackendServer::BackendServer(ServerOptions options) : impl_(std::make_unique<Impl>())
{
    // Checked before anything is bound, so that no other address is ever opened.
    if (options.host != "127.0.0.1" && options.host != "::1")
        throw std::runtime_error("backendsim serves on loopback only (127.0.0.1 or ::1), not " + options.host);
    impl_->options = options;
    impl_->state.setClockOffsetMs(options.clockOffsetMs);
    if (!impl_->server.is_valid())
        throw std::runtime_error("cannot set up the TLS server");
    // As a web server in front of a backend keeps connections: many requests each.
    impl_->server.set_keep_alive_max_count(kKeepAliveRequests);
    // Small answers go out at once instead of waiting to be joined with later data.
    impl_->server.set_tcp_nodelay(true);
    impl_->addEndpoints();
    impl_->addAdministration(*this);
    // The library calls its logger once an answer is written.
    impl_->server.set_logger(
        [impl = impl_.get()](const httplib::Request& req, const httplib::Response&) { impl->endAfterAnswer(req); });
    // Port 0 lets the system choose a free one. A failed bind to a fixed port becomes -1, so the
    // single check below covers both ways.
    if (options.port == 0)
        impl_->port = impl_->server.bind_to_any_port(options.host);
    else
        impl_->port = impl_->server.bind_to_port(options.host, options.port) ? options.port : -1;
    if (impl_->port <= 0)
        throw std::runtime_error("cannot bind " + options.host + " port " + std::to_string(options.port));
    // Must follow the bind: the token is minted for hostPort(), which contains the actual port.
    impl_->defaultToken = mintToken(options.customer);
}

BackendServer::~BackendServer() { stop(); }

void BackendServer::start()
{
    // A second start() while the server's thread exists changes nothing.
    if (impl_->thread.joinable())
        return;
    impl_->thread = std::thread([this] {
        impl_->server.listen_after_bind();
        impl_->listenEnded = true;
    });
    // stop() only reaches a server whose accept loop runs: a stop that came
    // earlier would leave the loop blocked in accept for good.
    while (!impl_->server.is_running() && !impl_->listenEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// May be called repeatedly, as the destructor does after an explicit stop: the thread is joined
// only once.
void BackendServer::stop()
{
    {
        // Held requests must be let go first, since their handlers would otherwise keep the server
        // from finishing and the join below would hang. Setting the flag under the mutex keeps a
        // request that is just about to wait from missing it.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        impl_->released.notify_all();
    }
    impl_->server.stop();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

int BackendServer::port() const { return impl_->port; }

std::string BackendServer::hostPort() const
{
    // An IPv6 address needs brackets before a port: ::1 with port 8443 gives [::1]:8443.
    const std::string host = impl_->options.host == "::1" ? "[::1]" : impl_->options.host;
    return host + ":" + std::to_string(impl_->port);
}

const Certificate& BackendServer::certificate() const { return impl_->certificate; }

const std::string& BackendServer::token() const { return impl_->defaultToken; }

std::string BackendServer::mintToken(const std::string& customer, const std::string& hostPort)
{
    // `this->` is needed because the parameter hides the method of the same name. The token is
    // minted before the lock is taken and is accepted by customerOf once it is in the map.
    std::string token = mintBackendToken(hostPort.empty() ? this->hostPort() : hostPort, customer);
    std::lock_guard lock(impl_->mutex);
    impl_->customerOfToken[token] = customer;
    return token;
}

BackendState& BackendServer::state() { return impl_->state; }

void BackendServer::setFault(const std::string& endpoint, const Fault& fault)
{
    std::lock_guard lock(impl_->mutex);
    // Zero must not enter the map: takeFault counts down only values above zero, so it would act
    // as a fault without end. Storing a new fault also restarts its `after` and `times`.
    if (fault.times == 0)
        impl_->faults.erase(endpoint);
    else
        impl_->faults[endpoint] = fault;
}

void BackendServer::clearFaults()
{
    std::lock_guard lock(impl_->mutex);
    impl_->faults.clear();
    // A held request works on its own copy of the fault, so emptying the map alone would leave it
    // waiting.
    impl_->releaseHeldLocked();
}

void BackendServer::releaseHeld()
{
    std::lock_guard lock(impl_->mutex);
    impl_->releaseHeldLocked();
}

// Returns a copy, so the caller can go through it while further requests arrive.
std::vector<RecordedRequest> BackendServer::requests() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

void BackendServer::clearRequests()
{
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
    impl_->closedConnections.clear();
    // Empties what droppedConnections() reports and gives up the kept sockets. Faults and holds
    // stay as they are.
    impl_->closeDroppedSockets();
}

std::vector<int> BackendServer::closedConnections() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->closedConnections;
}

std::vector<DroppedConnection> BackendServer::droppedConnections() const
{
    std::lock_guard lock(impl_->mutex);
    std::vector<DroppedConnection> dropped;
    for (const auto& [remotePort, fd] : impl_->droppedSockets) {
        // Stays 0 if the ioctl fails. The count is of bytes still in the socket's receive buffer,
        // encrypted as they came, and asking does not consume them.
        int unread = 0;
        ::ioctl(fd, FIONREAD, &unread);
        dropped.push_back({remotePort, static_cast<std::size_t>(std::max(unread, 0))});
    }
    return dropped;
}

// Names come in table order and are the ones that the /_sim/faults handler accepts.
std::vector<std::string> BackendServer::endpointNames()
{
    std::vector<std::string> names;
    for (const Endpoint& endpoint : endpoints())
        names.emplace_back(endpoint.name);
    return names;
}

} // namespace zl::platform::backendsim
