#pragma once
// Drives a backend stand-in in another process through its administration
// endpoints ("/_sim/..."), trusting its certificate file.
#include "backendsim/BackendServer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zl::platform::backendsim {

class SimControl {
public:
    SimControl(std::string host, int port, const std::filesystem::path& certFile);
    ~SimControl();
    SimControl(const SimControl&) = delete;
    SimControl& operator=(const SimControl&) = delete;

    // Every call throws std::runtime_error when the stand-in does not answer 200.
    std::string mintToken(const std::string& customer, const std::string& hostPort = {});
    void setFault(const std::string& endpoint, const Fault& fault);
    void clearFaults();
    // BackendServer::releaseHeld.
    void releaseHeld();
    void setClockOffsetMs(std::int64_t offsetMs);
    std::vector<RecordedRequest> requests();
    // Also forgets the closed connections, and closes the dropped ones.
    void clearRequests();
    // BackendServer::closedConnections.
    std::vector<int> closedConnections();
    // BackendServer::droppedConnections.
    std::vector<DroppedConnection> droppedConnections();
    // The stand-in's state as JSON text (BackendState::snapshotJson).
    std::string stateJson();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zl::platform::backendsim
