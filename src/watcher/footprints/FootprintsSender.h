#pragma once
// Uploads one batch's footprints document: read back from Footprints.json,
// stamped with the test execution and the running agent instance, posted to
// the backend with retries. A document without methods is not sent.
#include "http/AgentEvents.h"
#include "http/Client.h"
#include "http/Footprint.h"

#include <gsl/pointers>

#include <memory>
#include <string>

namespace zl::abap::config {
struct G_Config;
struct pipeline;
} // namespace zl::abap::config
namespace zl::abap::util {
class ILogger;
}

namespace zl::abap {

// What the sender uses of its surroundings; tests replace them.
struct FootprintsSenderSeams {
    // The published configuration when null.
    const config::G_Config* configuration = nullptr;
    // The pauses between tries.
    http::ClientSeams client;
};

class FootprintsSender {
public:
    // The execution's build session, id and test stage are those of the batch's
    // test execution; `params` those of the running agent instance.
    FootprintsSender(const config::pipeline* pipeline, std::string executionBuildSessionId,
                     http::AgentEventParams params, std::string executionId, std::string testStage,
                     gsl::not_null<std::shared_ptr<util::ILogger>> logger, FootprintsSenderSeams seams = {});

    // Loads the document and uploads it unless it has no methods. The parser's
    // exceptions propagate; a backend failure after the last try leaves as
    // http::BackendCallFailure.
    void Send();
    // Reads the document file and gives every execution the test execution's id.
    void LoadFootprints();
    // Stamps the agent instance and posts the document.
    void SendFootprints();

    const http::footprint::Footprint& document() const { return document_; }

private:
    const config::pipeline* pipeline_;
    std::shared_ptr<util::ILogger> logger_;
    http::footprint::Footprint document_;
    std::string executionBuildSessionId_;
    http::AgentEventParams agentEventParams_;
    std::string executionId_;
    std::string testStage_;
    FootprintsSenderSeams seams_;
};

} // namespace zl::abap
