#pragma once
// Closes an open build session exactly once, however the run leaves it: the
// normal end reports the build completed, a failure reports it failed with the
// failure's text, so the backend never takes a partial build as complete.
#include "http/BackendTypes.h"

#include <gsl/pointers>
#include <memory>
#include <optional>
#include <string>

namespace zl::abap::http {
class Client;
}
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

class BuildSessionCloser {
public:
    // Armed: the session of `params` is closed through `client` (which must
    // outlive this) when this goes. `sessionText` names the session in the log:
    // "<sessionText> closed successfully", or after fail() "<sessionText> closed
    // as failed. Message: <the failure's text>".
    BuildSessionCloser(http::Client& client, http::BuildSessionParams params, std::string sessionText,
                       gsl::not_null<std::shared_ptr<util::ILogger>> logger);
    ~BuildSessionCloser();
    BuildSessionCloser(const BuildSessionCloser&) = delete;
    BuildSessionCloser& operator=(const BuildSessionCloser&) = delete;

    // The run failed: the close reports the build failed with this text.
    void fail(std::string failure);

    // One call of the build end, without retries; a failure is only logged
    // ("Failed to close build session.\nStatus: {}\nError: {}"). Only the first call acts.
    void close() noexcept;

    // The close reported the build completed and the backend took it.
    bool closedAsCompleted() const noexcept { return completed; }

    // The logged text of a close the backend did not take; empty otherwise.
    const std::optional<std::string>& closeProblem() const noexcept { return problem; }

private:
    http::Client& client;
    http::BuildSessionParams params;
    std::string sessionText;
    gsl::not_null<std::shared_ptr<util::ILogger>> logger;
    std::optional<std::string> failure;
    std::optional<std::string> problem;
    bool closed = false;
    bool completed = false;
};

} // namespace zl::abap
