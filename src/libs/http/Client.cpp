/*
 * Sends each backend operation as one HTTP request and turns its outcome into a value or a
 * ConnectionProblem. An operation builds its path and JSON body, calls the one transport held in
 * `client`, and passes the result to answerOf, which looks first for a transport failure, then for
 * an unexpected status, and then reads the body. The constructor puts the logger, the proxy and
 * the certificate check on that transport before a request can be made. The small logging and
 * throwing members serve the repeatCall template, which calls the operations again after a
 * failure.
 */
#include "http/Client.h"

#include "config/ConfigModel.h"
#include "http/AgentEvents.h"
#include "http/BackendReplies.h"
#include "http/BackendRequests.h"
#include "http/BuildMap.h"
#include "http/Footprint.h"
#include "http/HttpTexts.h"
#include "http/HttplibSSLClient.h"
#include "http/ProxySettings.h"
#include "http/RequestLogger.h"
#include "http/UrlEncoding.h"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <spdlog/logger.h>
#include <type_traits>

namespace zl::abap::http {

std::string describeProblem(const ConnectionProblem& problem)
{
    return problem.status ? fmt::format("HTTP {} {}", *problem.status, problem.message) : problem.message;
}

namespace {

std::string opensslErrorText(unsigned long code)
{
    // ERR_error_string_n cuts a longer text to the buffer's size and still ends it with a zero, so
    // the conversion to std::string below finds its end.
    char buffer[256] = {};
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

// The TLS detail of a failure without a response, if OpenSSL gave one.
std::optional<std::string> tlsDetail(httplib::Error error, const TlsFailure& tls)
{
    using httplib::Error;
    // The code from OpenSSL is preferred because it names the reason; the SSL error code alone is
    // the fallback. With both at zero neither branch returns, and the failure is reported without
    // a detail.
    if (error == Error::SSLConnection || error == Error::SSLLoadingCerts) {
        if (tls.opensslError != 0)
            return fmt::format("SSL error code: {}. OpenSSL: {}", tls.sslError, opensslErrorText(tls.opensslError));
        if (tls.sslError != 0)
            return fmt::format("SSL error code: {}", tls.sslError);
    }
    // A host name mismatch can occur although the certificate chain verified. The result is then
    // X509_V_OK, whose text would contradict the failure, so no detail is given.
    if ((error == Error::SSLServerVerification || error == sslServerHostnameVerificationError) &&
        tls.verifyResult != X509_V_OK)
        return fmt::format("Verify error: {}", X509_verify_cert_error_string(tls.verifyResult));
    return std::nullopt;
}

// A result without a response becomes a ConnectionProblem without status.
std::expected<void, ConnectionProblem> handleConnectionError(const httplib::Result& result, const TlsFailure& tls,
                                                             std::string_view context, spdlog::logger& logger)
{
    // A Result is true as soon as a response arrived, whatever its status: a 503 passes here and
    // is judged in answerOf.
    if (result)
        return {};
    std::string message = fmt::format("{}. Http error: {}", context, errorText(result.error()));
    // The general text and the TLS detail are logged as two lines but joined with ". " in the
    // returned message, so the caller gets both in one string.
    logger.error(message);
    if (const auto detail = tlsDetail(result.error(), tls)) {
        logger.error(*detail);
        message = fmt::format("{}. {}", message, *detail);
    }
    return std::unexpected(ConnectionProblem{std::nullopt, std::move(message)});
}

// The end every operation shares: transport failure, unexpected status, or the
// success body read by `read`.
template <class Read>
auto answerOf(const httplib::Result& result, const IClient& transport, spdlog::logger& logger,
              std::string_view context, int successStatus, Read read)
    -> std::expected<std::invoke_result_t<Read, const std::string&>, ConnectionProblem>
{
    // The TLS failure is read here, after the request has finished, because the callers make the
    // request in the argument list, where the order of evaluation is not fixed. This check must
    // also come before `result->` is used, which needs a response.
    if (auto failed = handleConnectionError(result, transport.lastTlsFailure(), context, logger); !failed)
        return std::unexpected(std::move(failed.error()));
    // The comparison is exact, so a 204 is a problem where 200 is expected. The log gets the
    // status alone; the body travels in the problem's message.
    if (result->status != successStatus) {
        logger.warn("{}. Http status: {}", context, result->status);
        return std::unexpected(ConnectionProblem{result->status, result->body});
    }
    // For a reader returning void the body is dropped unread. Otherwise an exception from `read`,
    // such as one for a missing JSON field, is not turned into a problem but leaves the operation,
    // and repeatCall too.
    if constexpr (std::is_void_v<std::invoke_result_t<Read, const std::string&>>)
        return {};
    else
        return read(result->body);
}

// What counts is the void return type: it makes answerOf return std::expected<void,
// ConnectionProblem> and take the branch that does not call the reader.
void ignoreBody(const std::string&) {}

// The request body: compact, after a pretty trace line when trace is on.
std::string bodyText(spdlog::logger& logger, std::string_view traceText, const nlohmann::json& document)
{
    // The check spares the indented dump when trace is off. `traceText` needs a `{}` for the
    // document; it is marked as a runtime format because it is no compile-time constant here.
    if (logger.should_log(spdlog::level::trace))
        logger.trace(fmt::runtime(traceText), document.dump(2));
    // dump throws for a string that is not valid UTF-8, so such a document ends the operation with
    // an exception before anything is sent.
    return document.dump();
}

constexpr const char* jsonContentType = "application/json";

} // namespace

// The parameter hides the member, hence `this->logger` in the body. Members are initialized in
// their declared order, so `client` takes the sleeper before `seams` is moved into `seams_`;
// declaring `seams_` ahead of `client` would hand over a moved-from sleeper.
Client::Client(const std::string& host, const std::string& token, const config::G_Config& config,
               gsl::not_null<std::shared_ptr<spdlog::logger>> logger, ClientSeams seams)
    : logger(logger.get()), client(std::make_unique<HttplibSSLClient>(host, token, seams.sleeper)),
      seams_(std::move(seams))
{
    if (!seams_.now)
        seams_.now = [] { return std::chrono::system_clock::now(); };
    client->setLogger(RequestLogger(this->logger));
    // Without settings the transport connects directly. An exception from here leaves the
    // constructor, so a bad proxy setting shows before the first request.
    if (const auto proxy = makeProxySettings(config, logger)) {
        client->setProxy(proxy->host, proxy->port);
        // Credentials are set when both parts are present; a user name without a password is not
        // used.
        if (proxy->username && proxy->password)
            client->setProxyBasicAuth(*proxy->username, *proxy->password);
    }
    // The check stays on when the http section or its value is absent; an explicit true turns it
    // off.
    client->enableServerCertificateVerification(!(config.http && config.http->disableSslCheck.value_or(false)));
    this->logger->debug("Client created for host: {}", host);
}

// Defined here because the header merely declares IClient, and deleting it through the unique_ptr
// needs the complete type.
Client::~Client() = default;

void Client::throwNoTries(std::source_location location)
{
    throw ConnectionException(fmt::format("Failed to call function. Max tries: {}.", 0), location);
}

// `nextAttempt` is the try that follows the pause: after the first failure of five the line ends
// in "2/5".
void Client::logRepeating(std::uint64_t nextAttempt, std::uint64_t maxTries) const
{
    logger->warn("Failed to call function. Repeating... Attempt: {}/{}", nextAttempt, maxTries);
}

// repeatCall comes here when the last allowed try failed, not when a stop ended the tries.
void Client::logCallFailed() const { logger->error("Failed to call function."); }

ConnectionProblem Client::notCalledAfterStop() const
{
    logger->info("Stop requested. The call is not made.");
    return {.status = std::nullopt, .message = "Not called: a stop was requested"};
}

void Client::logNotRepeatedAfterStop() const { logger->info("Stop requested. The call is not repeated."); }

std::expected<std::string, ConnectionProblem> Client::openBuildSession(const BuildSessionParams& params)
{
    const std::string body = bodyText(*logger, "Opening build session: {}", buildSessionDocument(params));
    return answerOf(client->Post("/api/v3/agents/build-sessions", body, jsonContentType), *client, *logger,
                    "Failed to open build session", 200, readBuildSessionId);
}

std::expected<void, ConnectionProblem> Client::closeBuildSession(const BuildSessionParams& params,
                                                                 const std::optional<std::string>& failure)
{
    // The build end carries whole milliseconds since the epoch, so the finer part of the clock's
    // value is cut off.
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(seams_.now());
    const std::string body = buildEndDocument(params, now.time_since_epoch().count(), failure).dump();
    return answerOf(client->Post("/api/v3/agents/buildend", body, jsonContentType), *client, *logger,
                    "Failed to close build session", 200, ignoreBody);
}

std::expected<void, ConnectionProblem> Client::createBuildMap(const BuildMap& map)
{
    // The map becomes JSON through the implicit conversion to bodyText's parameter, whether or not
    // trace is on.
    const std::string body = bodyText(*logger, "Creating build map: {}", map);
    return answerOf(client->Post("/api/v5/agents/buildmapping", body, jsonContentType), *client, *logger,
                    "Failed to create build map", 200, ignoreBody);
}

std::expected<void, ConnectionProblem> Client::createBuildMods(const BuildMods& mods)
{
    const std::string body = bodyText(*logger, "Creating build mods: {}", mods);
    return answerOf(client->Post("/api/v5/agents/buildmodifications", body, jsonContentType), *client, *logger,
                    "Failed to create build mods", 200, ignoreBody);
}

std::expected<build::BuildResponse, ConnectionProblem> Client::getLatestBuilds(std::string_view appName,
                                                                               std::string_view branchName, int limit)
{
    // Clamped before the context is built, so a failure names the number really asked for: 0
    // becomes 1, and 200 becomes 50.
    limit = std::clamp(limit, 1, 50);
    const std::string context =
        fmt::format("Failed to get latest {} builds for app: {}, branch: {}", limit, appName, branchName);
    const httplib::Params query{{"appName", std::string(appName)},
                                {"branchName", std::string(branchName)},
                                {"limit", std::to_string(limit)},
                                {"sortDirection", "DESC"}};
    return answerOf(client->Get("/zl-api/v1/slim-builds", query, {}), *client, *logger, context, 200,
                    readBuildResponse);
}

std::expected<TestExecutionResponse, ConnectionProblem> Client::getTestExecutions(std::string_view labId)
{
    return answerOf(client->Get("/api/v4/testExecution/" + encodePathSegment(labId)), *client, *logger,
                    "Failed to get test executions", 200, readTestExecutionResponse);
}

std::expected<void, ConnectionProblem> Client::createFootprints(const footprint::Footprint& footprint,
                                                                std::string_view executionBuildSession,
                                                                std::string_view testStage,
                                                                std::string_view agentBuildSession)
{
    // The three ids share one type, so swapping two of them would still compile; the order here is
    // execution session, stage, agent session.
    const std::string path =
        fmt::format("/api/v6/agents/{}/footprints/{}/{}", encodePathSegment(executionBuildSession),
                    encodePathSegment(testStage), encodePathSegment(agentBuildSession));
    const std::string body = bodyText(*logger, "create footprints: {}", footprint);
    return answerOf(client->Post(path, body, jsonContentType), *client, *logger, "Failed to create footprints", 200,
                    ignoreBody);
}

std::expected<clock::ClockSync, ConnectionProblem> Client::getClockSync(
    std::chrono::sys_time<std::chrono::milliseconds> time)
{
    const httplib::Params query{{"time", std::to_string(time.time_since_epoch().count())}};
    return answerOf(client->Get("/clock/sync", query, {}), *client, *logger, "Failed to get clock", 200,
                    readClockSync);
}

std::expected<void, ConnectionProblem> Client::setReferenceBuild(std::string_view buildSessionId)
{
    const std::string path =
        fmt::format("/zl-api/v1/agent-apis/build-sessions/{}/reference", encodePathSegment(buildSessionId));
    return answerOf(client->Post(path), *client, *logger, "Failed to set reference build", 200, ignoreBody);
}

std::expected<void, ConnectionProblem> Client::submitAgentEvents(const json::AgentEvents& events)
{
    const std::string body = bodyText(*logger, "Submitting agent events: {}", events);
    return answerOf(client->Post("/api/v3/agents/agent-events", body, jsonContentType), *client, *logger,
                    "Failed to submit agent events", 200, ignoreBody);
}

std::expected<AgentTokenValidation, ConnectionProblem> Client::validateAgentToken()
{
    // A refused token arrives as a ConnectionProblem with status 401, not as a validation value.
    return answerOf(client->Get("/api/v1/token/agent/validate"), *client, *logger, "Failed to validate agent token",
                    200, readAgentTokenValidation);
}

std::expected<void, ConnectionProblem> Client::openTestExecution(const TestExecutionParams& params)
{
    const std::string body = bodyText(*logger, "Opening test execution: {}", testExecutionDocument(params));
    // Success is 201 here and 202 for closeTestExecution; a 200 would count as a problem in both.
    return answerOf(client->Post("/api/v3/testExecution", body, jsonContentType), *client, *logger,
                    "Failed to open test execution", 201, ignoreBody);
}

std::expected<void, ConnectionProblem> Client::closeTestExecution(const std::string& customerId,
                                                                  const std::string& labId,
                                                                  const std::string& executionId)
{
    // The query is part of the target string, so each id is encoded before it is joined in.
    const std::string target = fmt::format("{}?customerId={}&labId={}&executionId={}", "/api/v3/testExecution",
                                           encodeQueryComponent(customerId, false),
                                           encodeQueryComponent(labId, false),
                                           encodeQueryComponent(executionId, false));
    return answerOf(client->Delete(target), *client, *logger, "Failed to close test execution", 202, ignoreBody);
}

} // namespace zl::abap::http
