#include "http/Client.h"

#include "backendsim/Certificate.h"
#include "config/ConfigModel.h"
#include "http/HttplibSSLClient.h"
#include "http/testing/BackendClientFixture.h"
#include "http/testing/ConnectProxy.h"
#include "util/ProcessSignals.h"
#include "util/testing/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <nlohmann/json.hpp>
#include <thread>
#include <openssl/x509.h>

namespace zl::abap::http {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
using platform::backendsim::Fault;
using testing::BackendClientTest;
using testing::base64;
using testing::closedPort;
using testing::headerOf;
using testing::someTime;

// The HTTP library writes without MSG_NOSIGNAL: a reset must fail the write, not end the tests.
class IgnoreSigpipe : public ::testing::Environment {
    void SetUp() override { util::ignoreSigpipe(); }
};
// googletest takes ownership of the environment and runs its SetUp before the first test. The
// variable exists so that the registration happens during static initialization, ahead of main.
const auto* const ignoreSigpipe = ::testing::AddGlobalTestEnvironment(new IgnoreSigpipe);

TEST_F(BackendClientTest, ClockFromTheStandInWithTheTokensHostAndPort)
{
    backend->control().setClockOffsetMs(2000);
    const auto clock = makeClient()->getClockSync(someTime);
    ASSERT_TRUE(clock) << clock.error().message;
    // The backend returns the time it was sent, which is `someTime` in milliseconds since the
    // epoch, the same number as in the request target below.
    EXPECT_EQ(clock->your_time, 1'700'000'000'123);
    // The current time differs from run to run, so the offset is checked against the other two
    // fields and not against a fixed number.
    EXPECT_EQ(clock->offset, clock->current_time - clock->your_time);
    const auto requests = backend->control().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/clock/sync?time=1700000000123");
    EXPECT_EQ(headerOf(requests[0], "Authorization"), "Bearer " + backend->token());
    // The order is part of the check: the proxy lookup and the creation are logged by the
    // constructor, the request and its response by the call.
    EXPECT_THAT(log.lines("debug"), ElementsAre("No proxy configured", "Client created for host: " + backend->hostPort(),
                                                "Request: GET /clock/sync?time=1700000000123",
                                                HasSubstr("Response: 200(OK); {\"current_time\":")));
    backend->control().setClockOffsetMs(0);
}

TEST_F(BackendClientTest, EveryAttemptFailingWarnsPausesDoublingAndReturnsTheLastProblem)
{
    // A fault without `times` stays in force, so each of the five tries meets it.
    backend->control().setFault("getClockSync", Fault{.status = 503, .body = "maintenance"});
    auto client = makeClient();
    const auto result = client->repeatCall(5, 1000ms, &Client::getClockSync, someTime);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (ConnectionProblem{503, "maintenance"}));
    // Five tries have four pauses between them, each twice the one before; no pause follows the
    // last failure.
    EXPECT_THAT(pauses, ElementsAre(1000ms, 2000ms, 4000ms, 8000ms));
    // Nine lines: one status warning for each of the five tries, and a repeat warning after each
    // of the first four.
    const std::vector<std::string> expectedWarnings{
        "Failed to get clock. Http status: 503", "Failed to call function. Repeating... Attempt: 2/5",
        "Failed to get clock. Http status: 503", "Failed to call function. Repeating... Attempt: 3/5",
        "Failed to get clock. Http status: 503", "Failed to call function. Repeating... Attempt: 4/5",
        "Failed to get clock. Http status: 503", "Failed to call function. Repeating... Attempt: 5/5",
        "Failed to get clock. Http status: 503"};
    EXPECT_EQ(log.lines("warning"), expectedWarnings);
    // The single error line comes from repeatCall giving up. A bad status by itself is a warning.
    EXPECT_THAT(log.lines("error"), ElementsAre("Failed to call function."));
    EXPECT_EQ(backend->control().requests().size(), 5u);
}

TEST_F(BackendClientTest, SecondAttemptSucceedsAfterOneWarningAndOnePause)
{
    // With `times` at 1 the fault is used up by the first request, so the second is answered
    // normally.
    backend->control().setFault("getClockSync", Fault{.status = 502, .times = 1});
    const auto result = makeClient()->repeatCall(5, 1000ms, &Client::getClockSync, someTime);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_THAT(pauses, ElementsAre(1000ms));
    EXPECT_THAT(log.lines("warning"), ElementsAre("Failed to get clock. Http status: 502",
                                                  "Failed to call function. Repeating... Attempt: 2/5"));
    EXPECT_TRUE(log.lines("error").empty());
}

// A stop ends the tries wherever it finds them: before the first, or in a pause
// (recorded here; the real pause is cut short in the test below).
TEST_F(BackendClientTest, AStopEndsTheTriesAndStartsNoFurtherOne)
{
    // One way for a stop to arrive, with what must be seen afterwards: the requests sent, the
    // pauses asked for, the problem's status and the info line.
    struct Case {
        const char* name;
        int stopInPause; // 0: stopped before the call
        std::size_t requests;
        std::vector<std::chrono::milliseconds> pauses;
        std::optional<int> status;
        std::string info;
    };
    // In the last case the tries fail at once and pause 2000, 4000 and 8000 ms; the stop comes in
    // the third pause, so three requests were sent and a fourth never follows.
    for (const auto& c : {Case{"before the first try", 0, 0, {}, std::nullopt, "Stop requested. The call is not made."},
                          Case{"in the first pause", 1, 1, {2000ms}, 500, "Stop requested. The call is not repeated."},
                          Case{"in the third pause", 3, 3, {2000ms, 4000ms, 8000ms}, 500,
                               "Stop requested. The call is not repeated."}}) {
        SCOPED_TRACE(c.name);
        // The recorded requests and log lines would otherwise add up over the rounds and spoil the
        // counts of the later cases.
        backend->control().clearRequests();
        backend->control().setFault("getClockSync", Fault{.status = 500});
        log.clear();
        std::stop_source stop;
        std::vector<std::chrono::milliseconds> seen;
        // Built directly and not through makeClient, because each case needs its own sleeper, one
        // that records the pause and can request the stop from inside it.
        Client client(backend->hostPort(), backend->token(), config, log.logger(),
                      ClientSeams{util::Sleeper([&](std::chrono::milliseconds pause) {
                          seen.push_back(pause);
                          // ssize is signed like `stopInPause`. The pause was just added, so the
                          // size is at least 1 here and never matches the 0 of the first case.
                          if (std::ssize(seen) == c.stopInPause)
                              stop.request_stop();
                      })});
        client.setStopToken(stop.get_token());
        // A stop before the call leaves no answer to report, so the problem has no status and no
        // request is sent.
        if (c.stopInPause == 0)
            stop.request_stop();
        const auto result = client.repeatCall(6, 2000ms, &Client::getClockSync, someTime);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().status, c.status);
        EXPECT_EQ(seen, c.pauses);
        EXPECT_EQ(backend->control().requests().size(), c.requests);
        EXPECT_THAT(log.lines("info"), ElementsAre(c.info));
        // The error line belongs to tries that were used up; a stop logs an info line instead.
        EXPECT_THAT(log.lines("error"), ::testing::IsEmpty()) << "no try failed for good";
    }
}

// The pause itself wakes at a stop requested from another thread: the ping's six
// tries would otherwise pause 62 seconds. The pause here is an hour, so the stop,
// sent once the first try arrived, always meets it.
TEST_F(BackendClientTest, AStopFromAnotherThreadCutsARealPauseShort)
{
    backend->control().setFault("getClockSync", Fault{.status = 500});
    // No seams are passed, so this client pauses for real, unlike the ones that record their
    // pauses.
    Client client(backend->hostPort(), backend->token(), config, log.logger());
    std::stop_source stop;
    client.setStopToken(stop.get_token());
    std::jthread stopper([&] {
        // Stopping before the first request arrived would end repeatCall without a try, and the
        // status and the request count below would not hold.
        testing::waitUntil([&] { return !backend->control().requests().empty(); });
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto result = client.repeatCall(6, std::chrono::hours(1), &Client::getClockSync, someTime);
    // The bound is loose on purpose: it tells a pause that was cut short from one of an hour,
    // without depending on the speed of the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status, 500);
    stopper.join();
    EXPECT_EQ(backend->control().requests().size(), 1u);
}

TEST_F(BackendClientTest, ZeroTriesThrowsWithoutCallingAndOneTryNeverPauses)
{
    auto client = makeClient();
    // The call throws before it has a result; the cast to void tells the compiler that the value
    // is dropped deliberately.
    try {
        (void)client->repeatCall(0, 1000ms, &Client::getClockSync, someTime);
        FAIL() << "no exception";
    } catch (const ConnectionException& e) {
        EXPECT_STREQ(e.what(), "Failed to call function. Max tries: 0.");
    }
    EXPECT_TRUE(backend->control().requests().empty());

    backend->control().setFault("getClockSync", Fault{.status = 500});
    // The first try is also the last, so repeatCall returns before its repeat warning and its
    // pause.
    const auto result = client->repeatCall(1, 1000ms, &Client::getClockSync, someTime);
    EXPECT_EQ(result.error().status, 500);
    EXPECT_TRUE(pauses.empty());
    EXPECT_THAT(log.lines("error"), ElementsAre("Failed to call function."));
    EXPECT_EQ(backend->control().requests().size(), 1u);
}

TEST_F(BackendClientTest, MalformedSuccessBodyThrowsOnTheFirstAttempt)
{
    // The status is the expected one, so answerOf goes on to read the body, and the reader throws
    // because a field is missing.
    backend->control().setFault("getClockSync", Fault{.status = 200, .body = R"({"your_time":1})"});
    EXPECT_THROW((void)makeClient()->repeatCall(5, 1000ms, &Client::getClockSync, someTime),
                 nlohmann::json::out_of_range);
    // repeatCall repeats after a returned problem, not after an exception, so a second request is
    // not sent.
    EXPECT_EQ(backend->control().requests().size(), 1u);
    EXPECT_TRUE(pauses.empty());
}

TEST_F(BackendClientTest, NoContentWhereOkIsExpectedFails)
{
    // A 204 is a success in HTTP terms, yet the operation asks for exactly 200. Its empty body
    // becomes the problem's empty message.
    backend->control().setFault("getClockSync", Fault{.status = 204});
    const auto result = makeClient()->getClockSync(someTime);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (ConnectionProblem{204, ""}));
    EXPECT_THAT(log.lines("warning"), ElementsAre("Failed to get clock. Http status: 204"));
}

TEST_F(BackendClientTest, RefusedConnectionHasNoStatusAndNoRequestLog)
{
    const auto result = makeClient("127.0.0.1:" + std::to_string(closedPort()), backend->token())->getClockSync(someTime);
    ASSERT_FALSE(result);
    // Without a response there is no status, and the message is the operation's context joined
    // with the transport's error text.
    EXPECT_EQ(result.error(), (ConnectionProblem{std::nullopt, "Failed to get clock. Http error: Could not establish connection"}));
    EXPECT_THAT(log.lines("error"), ElementsAre("Failed to get clock. Http error: Could not establish connection"));
    // Requests are logged together with their response, so a connection that was never made leaves
    // no such line.
    for (const auto& line : log.lines("debug"))
        EXPECT_THAT(line, Not(HasSubstr("Request:")));
}

TEST_F(BackendClientTest, ResetDuringALargePostIsAConnectionProblem)
{
    backend->control().setFault("openBuildSession", Fault{.reset = true, .times = 1});
    auto client = makeClient();
    // The 8 MiB field makes the body too large to be sent in one go, so that the reset can strike
    // while the client is still writing.
    const BuildSessionParams params{std::string(8 * 1024 * 1024, 'c'), "app", "build", "branch"};
    const auto result = client->openBuildSession(params);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().status);
    // Whether the write or the following read notices the reset is a matter of timing, so both
    // texts are accepted.
    EXPECT_THAT(result.error().message, ::testing::AnyOf("Failed to open build session. Http error: Failed to write connection",
                                                         "Failed to open build session. Http error: Failed to read connection"));
    // The same client is used again: the broken connection must not stay with it, and the fault is
    // already used up.
    const auto again = client->openBuildSession({"sum", "app", "build", "branch"});
    EXPECT_TRUE(again) << "the next call connects anew";
}

TEST_F(BackendClientTest, UntrustedCertificateFailsWithTheVerificationTextUnlessTheCheckIsOff)
{
    zl::abap::testing::TempDir dir;
    const auto otherCert = dir.path() / "other.pem";
    // OpenSSL is pointed to a trust file that holds another self-signed certificate, so the one
    // the backend shows is not in it.
    writeCertificatePem(platform::backendsim::makeLocalhostCertificate(), otherCert);
    env.set("SSL_CERT_FILE", otherCert.string());

    const auto result = makeClient()->getClockSync(someTime);
    ASSERT_FALSE(result);
    // The text is taken from OpenSSL and not written out, so a change of its wording does not
    // break the test.
    const std::string detail =
        std::string("Verify error: ") + X509_verify_cert_error_string(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
    // The message holds in one string what the log has as two lines: the general failure and the
    // detail.
    EXPECT_EQ(result.error().message, "Failed to get clock. Http error: SSL server verification failed. " + detail);
    EXPECT_THAT(log.lines("error"), ElementsAre("Failed to get clock. Http error: SSL server verification failed", detail));

    // An absent section, an empty one and an explicit false all keep the check on, and the call
    // fails; with true it succeeds against the same certificate.
    for (const auto& [section, verified] : {std::pair{std::optional<config::HttpSection>(), false},
                                            std::pair{std::optional(config::HttpSection{}), false},
                                            std::pair{std::optional(config::HttpSection{false}), false},
                                            std::pair{std::optional(config::HttpSection{true}), true}}) {
        config.http = section;
        // A new client is needed in each round, since the constructor reads the setting.
        EXPECT_EQ(makeClient()->getClockSync(someTime).has_value(), verified);
    }
}

TEST_F(BackendClientTest, PlainTextServerFailsTheHandshakeWithOpenSslsDetail)
{
    // A server that answers the TLS hello with plain HTTP.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // The port is left at zero, so the system picks a free one; getsockname reads it back into
    // `address` for the client.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening starts before the thread does, so a connection that comes before accept waits in
    // the queue and is not refused.
    ASSERT_EQ(::listen(listener, 1), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::thread server([listener] {
        const int connection = ::accept(listener, nullptr, nullptr);
        const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::shutdown(connection, SHUT_RDWR);
        ::close(connection);
    });
    const auto result =
        makeClient("127.0.0.1:" + std::to_string(ntohs(address.sin_port)), backend->token())->getClockSync(someTime);
    // The thread still uses the listener in accept, so it has to end before the socket is closed.
    server.join();
    ::close(listener);
    ASSERT_FALSE(result);
    // Just the start is compared, because the rest of the text, after "error:", is OpenSSL's own.
    EXPECT_THAT(result.error().message, ::testing::StartsWith("Failed to get clock. Http error: SSL connection failed. "
                                                              "SSL error code: 1. OpenSSL: error:"));
    // The general failure and the TLS detail are two separate error lines.
    EXPECT_EQ(log.lines("error").size(), 2u);
}

TEST_F(BackendClientTest, ForeignTokenIsRefused)
{
    // The connection itself succeeds here: the refusal is an answer with a status, and so a
    // warning and not an error.
    const auto result = makeClient(backend->hostPort(), "forged")->validateAgentToken();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status, 401);
    EXPECT_THAT(log.lines("warning"), ElementsAre("Failed to validate agent token. Http status: 401"));
}

TEST_F(BackendClientTest, TokenNeverReachesTheLog)
{
    backend->control().setFault("submitAgentEvents", Fault{.status = 500, .body = "down", .times = 1});
    auto client = makeClient();
    ASSERT_TRUE(client->getClockSync(someTime));
    ASSERT_TRUE(client->openBuildSession({"sum", "app", "build", "branch"}));
    // A failed connection is included, so that the error texts are searched for the token as well.
    ASSERT_FALSE(makeClient("127.0.0.1:" + std::to_string(closedPort()), backend->token())->validateAgentToken());
    // An accepted token gives an empty optional, which ASSERT_FALSE takes as false; a problem
    // gives a filled one and fails the test.
    ASSERT_FALSE(client->validateAgentToken() ? std::optional<int>() : std::optional<int>(1));
    // Guards the loop below, which would pass without checking anything if the log were empty.
    ASSERT_GT(log.lines().size(), 5u);
    // The part before the first dot is searched for on its own, so that a token logged in pieces
    // is noticed too.
    const std::string payloadPart = backend->token().substr(0, backend->token().find('.'));
    for (const auto& line : log.lines()) {
        EXPECT_THAT(line, Not(HasSubstr(backend->token())));
        EXPECT_THAT(line, Not(HasSubstr(payloadPart)));
    }
}

// Every call of one client goes over one connection while it is idle no longer
// than the keep limit; another client has its own.
TEST_F(BackendClientTest, OneConnectionServesEveryCallOfAClient)
{
    auto client = makeClient();
    ASSERT_TRUE(client->getClockSync(someTime));
    // Exactly the limit still counts as kept; the dropped-connection test below goes one
    // millisecond further.
    idleFor(keptConnectionMaxIdle);
    ASSERT_TRUE(client->validateAgentToken());
    // A second full idle time shows that the limit runs from the last use and not from the opening
    // of the connection.
    idleFor(keptConnectionMaxIdle);
    ASSERT_TRUE(client->getClockSync(someTime));
    ASSERT_TRUE(makeClient()->getClockSync(someTime));
    const auto requests = backend->control().requests();
    ASSERT_EQ(requests.size(), 4u);
    // The client's port stands for its connection in the comparisons below; a zero would mean that
    // none was recorded, and equal zeros would prove nothing.
    EXPECT_NE(requests[0].remotePort, 0);
    EXPECT_EQ(requests[1].remotePort, requests[0].remotePort);
    EXPECT_EQ(requests[2].remotePort, requests[0].remotePort);
    EXPECT_NE(requests[3].remotePort, requests[0].remotePort);
}

// A kept connection the server closed while it was idle (TLS close_notify,
// then FIN) is replaced before the next call is written: each call goes once,
// and none counts as a retry.
TEST_F(BackendClientTest, ConnectionTheServerClosedWhileIdleIsReplacedBeforeTheNextCall)
{
    backend->control().setFault("getClockSync", Fault{.close = true, .times = 1});
    auto client = makeClient();
    ASSERT_TRUE(client->getClockSync(someTime));
    // Waits until the close has really happened; otherwise the next call could still find the
    // connection open.
    awaitClosedByServer(backend->control().requests().at(0).remotePort);
    // The first round has to open a new connection, and the second shows that this one is kept in
    // turn.
    for (int call = 0; call < 2; ++call) {
        const auto again = client->repeatCall(2, 1000ms, &Client::getClockSync, someTime);
        ASSERT_TRUE(again) << again.error().message;
    }
    const auto requests = backend->control().requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[1].remotePort, requests[0].remotePort) << "a new connection";
    EXPECT_EQ(requests[2].remotePort, requests[1].remotePort) << "kept again";
    // Two tries were allowed, so a failed write could have been hidden by a retry. No pause and no
    // warning show that there was none.
    EXPECT_TRUE(pauses.empty());
    EXPECT_TRUE(log.lines("warning").empty());
    EXPECT_TRUE(log.lines("error").empty());
}

// A kept connection that a firewall or NAT forgot while it was idle gets no
// answer, no close and no reset: a call written into it would wait out the read
// timeout and then be repeated. After an idle time beyond the keep limit the
// next call goes once, on a new connection (through the proxy, a new tunnel),
// and nothing is written into the dropped one.
class SilentlyDroppedConnectionTest : public BackendClientTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SilentlyDroppedConnectionTest, IsNotWrittenIntoAfterAnIdleBeyondTheKeepLimit)
{
    std::optional<testing::ConnectProxy> proxy;
    if (GetParam()) {
        // The proxy has to run and be named in the environment before the client is created. In
        // the direct case the optional stays empty.
        proxy.emplace();
        env.set("ZL_PROXY", "http://127.0.0.1:" + std::to_string(proxy->port()));
    }
    backend->control().setFault("getClockSync", Fault{.silentDrop = true, .times = 1});
    auto client = makeClient();
    ASSERT_TRUE(client->getClockSync(someTime));
    const int dropped = backend->control().requests().at(0).remotePort;
    // The drop must be in effect before the idle time is simulated, or the next call might still
    // get its answer on the old connection.
    awaitDroppedByServer(dropped);
    // One millisecond past the limit is the smallest step at which the connection must be given
    // up.
    idleFor(keptConnectionMaxIdle + 1ms);
    const auto again = client->repeatCall(2, 1000ms, &Client::getClockSync, someTime);
    ASSERT_TRUE(again) << again.error().message;
    const auto requests = backend->control().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].remotePort, dropped) << "a new connection";
    if (proxy) {
        // Each tunnel starts with one CONNECT head, so two heads mean that the second call did not
        // use the first tunnel.
        EXPECT_EQ(proxy->heads().size(), 2u) << "a new tunnel";
    }
    // The client let the dropped connection go with a TLS close alert at most
    // (TLS 1.3: 24 bytes, TLS 1.2: 31), which any request outgrows.
    const auto droppedConnections = backend->control().droppedConnections();
    ASSERT_EQ(droppedConnections.size(), 1u);
    EXPECT_EQ(droppedConnections[0].remotePort, dropped);
    EXPECT_LE(droppedConnections[0].unreadBytes, 31u) << "no request written into the dropped connection";
    EXPECT_TRUE(pauses.empty());
    EXPECT_TRUE(log.lines("warning").empty());
    EXPECT_TRUE(log.lines("error").empty());
}

// Bool() supplies false and true, so the test runs once directly and once through the proxy. The
// lambda gives the two runs readable names, which may hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(DirectAndThroughAProxy, SilentlyDroppedConnectionTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ThroughAProxyTunnel" : "Direct";
                         });

// Through a CONNECT proxy: the proxy sees only the proxy's credentials, the
// backend only the bearer token.
class BackendClientProxyTest : public BackendClientTest {
protected:
    // Expects that one client has made exactly two requests through `proxy`. The ASSERT macros
    // return from this function alone, which is why it returns void; the calling test goes on.
    void expectCredentialsOnTheirOwnHop(const testing::ConnectProxy& proxy,
                                        const std::optional<std::string>& proxyAuthorization)
    {
        // One tunnel for both requests: the transport keeps its connection.
        const auto heads = proxy.heads();
        ASSERT_EQ(heads.size(), 1u);
        for (const auto& head : heads) {
            EXPECT_EQ(head.requestLine, "CONNECT " + backend->hostPort() + " HTTP/1.1");
            EXPECT_EQ(head.header("Host"), backend->hostPort());
            EXPECT_EQ(head.header("Authorization"), std::nullopt);
            // An empty optional means that the header must be absent from the CONNECT request, not
            // that it is empty.
            EXPECT_EQ(head.header("Proxy-Authorization"), proxyAuthorization);
        }
        const auto requests = backend->control().requests();
        ASSERT_EQ(requests.size(), 2u);
        for (const auto& request : requests) {
            EXPECT_EQ(headerOf(request, "Proxy-Authorization"), "<none>");
            EXPECT_EQ(headerOf(request, "Authorization"), "Bearer " + backend->token());
        }
    }
};

TEST_F(BackendClientProxyTest, EnvironmentProxyWithoutCredentials)
{
    testing::ConnectProxy proxy;
    env.set("ZL_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));
    {
        // The inner block destroys the client, and with it its connection, before the proxy's
        // records are read.
        auto client = makeClient();
        ASSERT_TRUE(client->getClockSync(someTime));
        ASSERT_TRUE(client->validateAgentToken());
    }
    expectCredentialsOnTheirOwnHop(proxy, std::nullopt);
}

TEST_F(BackendClientProxyTest, ConfiguredProxyWithBasicCredentials)
{
    // The space in the user name and the colon in the password are deliberate: Basic credentials
    // are split at the first colon, so "pa:ss" has to arrive whole.
    testing::ConnectProxy proxy("Basic " + base64("proxy user:pa:ss"));
    config.proxy = config::Proxy("http://127.0.0.1:" + std::to_string(proxy.port()), "proxy user", "pa:ss");
    {
        auto client = makeClient();
        ASSERT_TRUE(client->getClockSync(someTime));
        ASSERT_TRUE(client->validateAgentToken());
    }
    expectCredentialsOnTheirOwnHop(proxy, "Basic " + base64("proxy user:pa:ss"));
}

// A tunnel the proxy closed while it was idle (FIN, no TLS close): the next
// call opens a new tunnel first and goes once.
TEST_F(BackendClientProxyTest, TunnelTheProxyClosedWhileIdleIsReplacedBeforeTheNextCall)
{
    testing::ConnectProxy proxy;
    env.set("ZL_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));
    auto client = makeClient();
    ASSERT_TRUE(client->getClockSync(someTime));
    // The client is not told about the close; it has to notice before it writes the next request.
    proxy.closeTunnels();
    const auto again = client->repeatCall(2, 1000ms, &Client::getClockSync, someTime);
    ASSERT_TRUE(again) << again.error().message;
    // Two tunnels but also just two requests: the second call was sent once, and not first into
    // the closed tunnel.
    EXPECT_EQ(proxy.heads().size(), 2u) << "a new tunnel";
    EXPECT_EQ(backend->control().requests().size(), 2u);
    EXPECT_TRUE(pauses.empty());
    EXPECT_TRUE(log.lines("warning").empty());
    EXPECT_TRUE(log.lines("error").empty());
}

TEST_F(BackendClientProxyTest, RefusedConnectIsAProxyConnectionFailure)
{
    // The proxy asks for other credentials than the ones set below, so it refuses the CONNECT and
    // no tunnel is opened.
    testing::ConnectProxy proxy("Basic " + base64("someone:else"));
    env.set("ZL_PROXY_SERVER", "http://127.0.0.1:" + std::to_string(proxy.port()));
    env.set("ZL_PROXY_USERNAME", "me");
    env.set("ZL_PROXY_PASSWORD", "wrong");
    const auto result = makeClient()->getClockSync(someTime);
    ASSERT_FALSE(result);
    // The proxy did answer, but the status field is kept for answers of the backend, so it stays
    // empty.
    EXPECT_EQ(result.error(), (ConnectionProblem{std::nullopt, "Failed to get clock. Http error: Proxy connection failed"}));
    EXPECT_TRUE(backend->control().requests().empty());
}

TEST_F(BackendClientProxyTest, CertificateForAnotherHostFailsTheHostNameCheck)
{
    // The proxy resolves the name to the stand-in, whose certificate does not carry it.
    testing::ConnectProxy proxy(std::nullopt, {"backend.other.test"});
    env.set("ZL_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));
    const auto result = makeClient("backend.other.test:" + std::to_string(backend->port()), backend->token())
                            ->getClockSync(someTime);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Failed to get clock. Http error: SSL server hostname verification failed");
    // There is one error line and no "Verify error" detail, because the certificate itself
    // verified and just the name did not match.
    EXPECT_THAT(log.lines("error"), ElementsAre(result.error().message));
}

TEST_F(BackendClientProxyTest, UnreachableProxyCannotBeConnected)
{
    env.set("ZL_PROXY_SERVER", "http://127.0.0.1:" + std::to_string(closedPort()));
    const auto result = makeClient()->getClockSync(someTime);
    ASSERT_FALSE(result);
    // The text is the same as for a backend that refuses the connection; the message does not tell
    // which of the two could not be reached.
    EXPECT_EQ(result.error().message, "Failed to get clock. Http error: Could not establish connection");
}

TEST_F(BackendClientProxyTest, ProxySchemeWithoutDefaultPortFailsConstruction)
{
    // The URL names no port and its scheme has no default one, so the constructor throws while it
    // reads the proxy settings, before any request.
    env.set("ZL_PROXY", "socks5://127.0.0.1");
    try {
        makeClient();
        FAIL() << "no exception";
    } catch (const ProxyException& e) {
        EXPECT_STREQ(e.what(), "No port specified in proxy URL for the scheme: socks5");
    }
}

} // namespace
} // namespace zl::abap::http
