/*
 * Wraps each administration endpoint in one blocking HTTPS request. Impl holds the client: checked
 * turns a transport error or a status other than 200 into an exception and otherwise returns the
 * body, and post adds JSON in both directions. The public methods only build request bodies and
 * convert answers into the backend's own types.
 */
#include "backendsim/SimControl.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace zl::platform::backendsim {

using nlohmann::json;

struct SimControl::Impl {
    httplib::SSLClient client;

    Impl(const std::string& host, int port, const std::filesystem::path& certFile) : client(host, port)
    {
        client.set_ca_cert_path(certFile.c_str());
        // With verification on, a server whose certificate does not chain to certFile fails the
        // handshake, which checked reports as a transport error.
        client.enable_server_certificate_verification(true);
    }

    // A false Result means that no response arrived, so there is no status to read and the
    // transport error is named instead. Even a 204 counts as a failure.
    static std::string checked(const httplib::Result& result, const char* what)
    {
        if (!result)
            throw std::runtime_error(std::string("backendsim ") + what + ": " + httplib::to_string(result.error()));
        if (result->status != 200)
            throw std::runtime_error(std::string("backendsim ") + what + ": " + std::to_string(result->status) +
                                     " " + result->body);
        return result->body;
    }

    // The answer is parsed even where the caller ignores it, so a 200 with an empty body throws a
    // JSON parse error.
    json post(const char* path, const json& body)
    {
        return json::parse(checked(client.Post(path, body.dump(), "application/json"), path));
    }
};

SimControl::SimControl(std::string host, int port, const std::filesystem::path& certFile)
    : impl_(std::make_unique<Impl>(host, port, certFile))
{
}

// Defined here because unique_ptr needs the complete Impl to delete it.
SimControl::~SimControl() = default;

std::string SimControl::mintToken(const std::string& customer, const std::string& hostPort)
{
    return impl_->post("/_sim/tokens", {{"customer", customer}, {"hostPort", hostPort}}).at("token").get<std::string>();
}

void SimControl::setFault(const std::string& endpoint, const Fault& fault)
{
    json body{{"endpoint", endpoint},
              {"body", fault.body},
              {"delayMs", fault.delayMs},
              {"reset", fault.reset},
              {"close", fault.close},
              {"dropAnswer", fault.dropAnswer},
              {"silentDrop", fault.silentDrop},
              {"hold", fault.hold},
              {"times", fault.times},
              {"after", fault.after}};
    // A fault without a status leaves the key out instead of sending a placeholder number.
    if (fault.status)
        body["status"] = *fault.status;
    impl_->post("/_sim/faults", body);
}

void SimControl::clearFaults() { Impl::checked(impl_->client.Delete("/_sim/faults"), "/_sim/faults"); }

void SimControl::releaseHeld() { impl_->post("/_sim/release", json::object()); }

void SimControl::setClockOffsetMs(std::int64_t offsetMs) { impl_->post("/_sim/clock", {{"offsetMs", offsetMs}}); }

std::vector<RecordedRequest> SimControl::requests()
{
    const json list = json::parse(Impl::checked(impl_->client.Get("/_sim/requests"), "/_sim/requests"));
    std::vector<RecordedRequest> result;
    for (const json& r : list) {
        // at() throws when a field is missing, while remotePort and receivedMs fall back to 0.
        RecordedRequest request{r.at("endpoint"), r.at("method"), r.at("target"), {}, r.at("body"),
                                r.value("remotePort", 0), r.value("receivedMs", std::int64_t{0})};
        // Headers travel as two-element arrays, which keeps their order and repeated names.
        for (const json& header : r.at("headers"))
            request.headers.emplace_back(header.at(0), header.at(1));
        result.push_back(std::move(request));
    }
    return result;
}

void SimControl::clearRequests() { Impl::checked(impl_->client.Delete("/_sim/requests"), "/_sim/requests"); }

std::vector<int> SimControl::closedConnections()
{
    return json::parse(Impl::checked(impl_->client.Get("/_sim/closed-connections"), "/_sim/closed-connections"))
        .get<std::vector<int>>();
}

std::vector<DroppedConnection> SimControl::droppedConnections()
{
    std::vector<DroppedConnection> dropped;
    for (const json& connection :
         json::parse(Impl::checked(impl_->client.Get("/_sim/dropped-connections"), "/_sim/dropped-connections")))
        dropped.push_back({connection.at("remotePort"), connection.at("unreadBytes")});
    return dropped;
}

std::string SimControl::stateJson() { return Impl::checked(impl_->client.Get("/_sim/state"), "/_sim/state"); }

} // namespace zl::platform::backendsim
