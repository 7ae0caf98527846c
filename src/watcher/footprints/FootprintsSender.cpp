/*
 * Turns a footprints document on disk into one upload to the backend. Send() drives the two steps:
 * LoadFootprints() fills document_ and stamps the execution id, then SendFootprints() stamps the
 * agent instance and posts the same document_. The upload therefore depends on the load having run
 * first. Failures leave as exceptions, so the closing "Done" log lines appear only after success.
 */
#include "FootprintsSender.h"

#include "FootprintsFiles.h"
#include "config/ClientAttempts.h"
#include "config/ConfigModel.h"
#include "config/G_Config.h"
#include "config/StoredSecrets.h"
#include "config/TokenClaims.h"
#include "http/BackendCallFailure.h"
#include "util/ILogger.h"
#include "util/PE32Util.h"
#include "util/RunTimer.h"

#include <fmt/chrono.h>
#include <gsl/assert>

#include <fstream>
#include <iterator>

namespace zl::abap {

namespace {

using namespace std::chrono;

// The pause doubles after each failed try: five tries wait 1, 2, 4 and 8 seconds, 15 seconds in
// all.
constexpr milliseconds kFirstPause{1000};

// The whole file; empty when it cannot be read, which the parser then refuses.
std::string readWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

FootprintsSender::FootprintsSender(const config::pipeline* pipeline, std::string executionBuildSessionId,
                                   http::AgentEventParams params, std::string executionId, std::string testStage,
                                   gsl::not_null<std::shared_ptr<util::ILogger>> logger, FootprintsSenderSeams seams)
    : pipeline_(pipeline), logger_(std::move(logger)), executionBuildSessionId_(std::move(executionBuildSessionId)),
      agentEventParams_(std::move(params)), executionId_(std::move(executionId)), testStage_(std::move(testStage)),
      seams_(std::move(seams))
{
    // The pipeline is held by plain pointer and its name is read at load time, so it must outlive
    // the sender.
    Expects(pipeline_ != nullptr);
}

void FootprintsSender::Send()
{
    logger_->debug("Start footprints sender");
    const auto started = steady_clock::now();
    LoadFootprints();
    if (document_.methods.empty()) {
        logger_->warn("No methods found in footprints file. Nothing to send.");
        return;
    }
    logger_->debug("Start send footprints");
    const auto sendStarted = steady_clock::now();
    SendFootprints();
    logger_->debug("Done send footprints. Time taken={:%T}", util::elapsedSince(sendStarted));
    logger_->debug("Done footprints sender. Time taken={:%T}", util::elapsedSince(started));
}

void FootprintsSender::LoadFootprints()
{
    logger_->debug("Start load footprints");
    const auto started = steady_clock::now();
    util::pe32::LogMemoryUsage(logger_);
    // Parsing finishes before the assignment, so a parser exception leaves document_ as it was.
    document_ = http::footprint::footprintFromText(readWholeFile(footprintsJsonPath(pipeline_->name)));
    for (auto& execution : document_.executions)
        execution.executionId = executionId_;
    util::pe32::LogMemoryUsage(logger_);
    logger_->info("Methods count: {}", document_.methods.size());
    logger_->debug("Done load footprints. Time taken={:%T}", util::elapsedSince(started));
}

void FootprintsSender::SendFootprints()
{
    // The configuration is looked up at send time, not in the constructor, so a change made in
    // between takes effect.
    const config::G_Config& configuration = seams_.configuration ? *seams_.configuration : config::getG_Config();
    // The token must have been encrypted under the settings of this same configuration. The
    // backend's host name is derived from the decrypted token as well.
    const std::string token = config::decryptValue(configuration.zephlane.token, configuration.settings);
    // A configured 0 is kept, not replaced by the default: the call then fails without a request.
    const std::uint64_t tries = config::clientAttemptsOrDefault(configuration.zephlane);
    http::Client client(config::getHostname(token), token, configuration, logger_->getLogger(), seams_.client);
    document_.labId = agentEventParams_.labId;
    document_.agentId = agentEventParams_.agentId;
    // Two build sessions go into the call: the test execution's comes first, the agent instance's
    // last. Swapping them would still compile, since both are strings.
    http::valueOrThrow(client.repeatCall(tries, kFirstPause, &http::Client::createFootprints, document_,
                                         executionBuildSessionId_, testStage_, agentEventParams_.buildSessionId),
                       "upload the footprints");
}

} // namespace zl::abap
