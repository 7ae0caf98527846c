#pragma once
// A logged-on connection to one simulated system of the landscape: the
// directory named by ZL_SAP_LANDSCAPE holds one system image ("*.db") per
// system, found by host name and system number together.
#include "sapsim/Authority.h"
#include "sapsim/ModuleRegistry.h"
#include "sapsim/SystemImage.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zl::platform::sapsim {

struct LogonRequest {
    std::string ashost;
    std::string sysnr;
    std::string client;
    std::string user;
    std::string password;
    std::string language;
};

// Scripted delays sleep through this; tests replace it to record instead of wait.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void setSleeper(Sleeper sleeper);

// The image of the system that answers on `host` (host names compare
// ignoring case) with system number `sysnr`, or nullopt.
std::optional<std::string> findImage(const std::string& landscape, const std::string& host, const std::string& sysnr);

class Session {
public:
    // Throws RfcFailure: communication failure for a missing landscape, an
    // unknown host or a wrong system number; logon failure for a wrong
    // client, user or password; a scripted logon fault as scripted.
    static std::unique_ptr<Session> logon(const LogonRequest& request,
                                          const ModuleRegistry& registry = builtinModules());

    const SystemAttributes& attributes() const { return attributes_; }
    const LogonData& logonData() const { return logon_; }
    UserRef user() const { return {logon_.client, logon_.user}; }
    SystemImage& image() { return image_; }
    bool dropped() const { return dropped_; }
    // Throws the communication failure of a dropped connection.
    void checkAlive() const;
    // Fails as a pending fault of a session event says: "@ATTRIBUTES" before
    // the attributes are read, "@METADATA" before a description is looked up.
    void applyEventFault(const std::string& event);

    // Throw RfcFailure (not found) for a module the system lacks or an unknown type.
    FunctionRef functionDescription(std::wstring_view name);
    TypeRef typeDescription(std::wstring_view name);

    // Runs the module with the image's faults, answers and call log. A
    // communication failure drops the connection for good.
    void invoke(FunctionData& data);

private:
    Session(SystemImage image, const ModuleRegistry& registry, LogonData logon);
    // The user's authorisations as of the image's `dataVersion`.
    const UserAuthorizations& authorizations(std::int64_t dataVersion);

    SystemImage image_;
    const ModuleRegistry& registry_;
    SystemAttributes attributes_;
    LogonData logon_;
    // Read at logon and read again once another connection changed the image
    // (such as an administrator changing the user master), so every check
    // sees the user master as it stands without reading it per check.
    std::int64_t authorizationsVersion_;
    UserAuthorizations authorizations_;
    bool dropped_ = false;
};

} // namespace zl::platform::sapsim
