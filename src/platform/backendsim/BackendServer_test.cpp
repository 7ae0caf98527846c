#include "backendsim/BackendServer.h"
#include "backendsim/SimControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/x509.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zl::platform::backendsim {
namespace {

using nlohmann::json;

// The client library writes without MSG_NOSIGNAL; a reset must fail the write, not end the tests.
class IgnoreSigpipe : public ::testing::Environment {
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
};
// The initializer runs before main, so the environment is registered by the time the tests start.
// GoogleTest takes ownership of the pointer and deletes it.
const auto* const ignoreSigpipe = ::testing::AddGlobalTestEnvironment(new IgnoreSigpipe);

class BackendServerTest : public ::testing::Test {
protected:
    // Built anew for each test with the default options, so faults, records and minted tokens
    // never leak from one test into the next.
    BackendServer server;

    void SetUp() override { server.start(); }

    // A client that trusts the stand-in's certificate.
    std::unique_ptr<httplib::SSLClient> client(const std::string& host = "127.0.0.1")
    {
        // The host is a parameter because verification compares it with the names in the
        // certificate; the port is known only from the bound server.
        auto cli = std::make_unique<httplib::SSLClient>(host, server.port());
        X509_STORE* store = X509_STORE_new();
        // Adding takes a reference of its own, so the server's certificate stays owned by the
        // server.
        X509_STORE_add_cert(store, server.certificate().cert.get());
        // Hands the store over to the client's TLS context, which frees it; freeing it here as
        // well would be a double free.
        cli->set_ca_cert_store(store);
        cli->enable_server_certificate_verification(true);
        // Targets go out exactly as the tests write them. With encoding on, the raw blank sent by
        // one test would be escaped before it reached the server.
        cli->set_url_encode(false);
        cli->set_bearer_token_auth(server.token());
        return cli;
    }

    // One call on `cli`, answered in full before the armed fault ends its
    // connection; waits until `ended()` lists an ended connection. The call's port.
    template <class Ended>
    int answeredBeforeItsConnectionEnds(httplib::SSLClient& cli, Ended ended)
    {
        auto answered = cli.Get("/clock/sync?time=1");
        EXPECT_TRUE(answered && answered->status == 200) << "the answer is given in full";
        // The client can have its full answer before the server has listed the connection as
        // ended, so the list is polled.
        waitUntil([&] { return !ended().empty(); });
        // Takes the first record, so this must be the first recorded call since the server started
        // or was last cleared.
        return server.requests().at(0).remotePort;
    }

    // Waits (at most 30 s) until a request is recorded.
    bool awaitRequest() const
    {
        return waitUntil([this] { return !server.requests().empty(); });
    }

    // Waits (at most 30 s) until `reached` holds: for a state that lasts once reached.
    template <class Reached>
    static bool waitUntil(Reached reached)
    {
        // The steady clock keeps the limit at 30 s even if the machine's time is adjusted
        // meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The condition is tested before the deadline, so one that already holds returns at once.
        // A state that came and went between two polls would be missed.
        while (!reached()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Compares names case-sensitively and returns the first match; the marker tells a missing
    // header from one with an empty value.
    std::string headerOf(const RecordedRequest& request, const std::string& name)
    {
        for (const auto& [key, value] : request.headers)
            if (key == name)
                return value;
        return "<none>";
    }
};

TEST_F(BackendServerTest, AnswersOnlyTokensItMinted)
{
    auto cli = client("localhost");
    auto result = cli->Get("/api/v1/token/agent/validate");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(json::parse(result->body).at("customerId"), "acme");

    cli->set_bearer_token_auth(server.mintToken("globex"));
    EXPECT_EQ(json::parse(cli->Get("/api/v1/token/agent/validate")->body).at("customerId"), "globex");

    // The second candidate is a valid token with one character appended, so accepting a mere
    // prefix match would fail here.
    for (const std::string& foreign : {std::string("not-a-token"), server.token() + "x"}) {
        cli->set_bearer_token_auth(foreign);
        EXPECT_EQ(cli->Get("/api/v1/token/agent/validate")->status, 401) << foreign;
    }
    auto anonymous = client();
    anonymous->set_bearer_token_auth("");
    EXPECT_EQ(anonymous->Get("/clock/sync?time=1")->status, 401);
}

TEST_F(BackendServerTest, RecordsEveryRequestAsItArrived)
{
    const auto msNow = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // Taken before the first call, so it bounds every arrival stamp from below.
    const auto before = msNow();
    auto cli = client();
    ASSERT_EQ(cli->Get("/api/v4/testExecution/SID%20host", {{"X-Extra", "1"}})->status, 200);
    // Refused with 400, yet still expected in the record: recording does not depend on the
    // outcome.
    ASSERT_EQ(cli->Post("/api/v3/agents/build-sessions", R"({"appName":"a"})", "application/json")->status, 400);
    ASSERT_EQ(cli->Get("/no/such/endpoint")->status, 404);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u) << "unknown paths are not endpoints";
    EXPECT_EQ(requests[0].endpoint, "getTestExecutions");
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/v4/testExecution/SID%20host");
    EXPECT_EQ(headerOf(requests[0], "X-Extra"), "1");
    EXPECT_EQ(headerOf(requests[0], "Authorization"), "Bearer " + server.token());
    // The client never sent this header, so a record showing it would hold something added on the
    // server's side.
    EXPECT_EQ(headerOf(requests[0], "REMOTE_ADDR"), "<none>");
    EXPECT_EQ(requests[1].endpoint, "openBuildSession");
    EXPECT_EQ(requests[1].body, R"({"appName":"a"})");
    EXPECT_EQ(headerOf(requests[1], "Content-Type"), "application/json");
    // Stamped on the machine's clock as they arrive.
    EXPECT_GE(requests[0].receivedMs, before);
    // Equality is allowed because two calls can arrive within the same millisecond.
    EXPECT_GE(requests[1].receivedMs, requests[0].receivedMs);
    EXPECT_LE(requests[1].receivedMs, msNow());

    server.clearRequests();
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(BackendServerTest, ARawBlankInTheTargetIsABadRequest)
{
    // Blanks separate the parts of a request line, so this target splits in two and the line has
    // four parts instead of three.
    EXPECT_EQ(client()->Get("/api/v4/testExecution/SID host")->status, 400);
}

TEST_F(BackendServerTest, StatusFaultsAnswerTheNextCallsThenTheEndpointRecovers)
{
    server.setFault("getClockSync", Fault{.status = 503, .body = "busy", .times = 2});
    auto cli = client();
    for (int call = 1; call <= 2; ++call) {
        auto result = cli->Get("/clock/sync?time=1");
        EXPECT_EQ(result->status, 503) << call;
        EXPECT_EQ(result->body, "busy") << call;
    }
    EXPECT_EQ(cli->Get("/clock/sync?time=1")->status, 200);
    EXPECT_EQ(cli->Get("/api/v1/token/agent/validate")->status, 200) << "other endpoints unaffected";

    server.setFault("getClockSync", Fault{.status = 204});
    EXPECT_EQ(cli->Get("/clock/sync?time=1")->status, 204);
    EXPECT_EQ(cli->Get("/clock/sync?time=1")->status, 204) << "without a count the fault stays";
    server.clearFaults();
    EXPECT_EQ(cli->Get("/clock/sync?time=1")->status, 200);

    // No status is set, so the normal answer follows the wait. The elapsed time is not measured.
    server.setFault("getClockSync", Fault{.delayMs = 20, .times = 1});
    auto delayed = cli->Get("/clock/sync?time=1");
    EXPECT_EQ(delayed->status, 200) << "a delay alone keeps the normal answer";
    EXPECT_EQ(json::parse(delayed->body).at("your_time"), 1);
}

// A held call is recorded and waits for its answer until the test lets it go,
// by a release or by disarming the faults; then it is answered as the rest of
// its fault says.
TEST_F(BackendServerTest, AHeldCallIsAnsweredOnlyOnceReleased)
{
    struct Case {
        const char* name;
        Fault fault;
        bool releasedByClearing;
        int status;
    };
    // The first two faults are spent by the held call itself. The third has no count and would
    // hold the follow-up call too, had clearing not disarmed it.
    const Case cases[] = {
        {"released, normal answer", Fault{.hold = true, .times = 1}, false, 200},
        {"released, status fault", Fault{.status = 503, .hold = true, .times = 1}, false, 503},
        {"faults disarmed", Fault{.hold = true}, true, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the records of the previous round would satisfy awaitRequest() before the
        // new call had arrived.
        server.clearRequests();
        server.setFault("getClockSync", c.fault);
        // The call blocks while held, so it runs on a thread of its own with its own client,
        // leaving this thread free to release it.
        auto answer = std::async(std::launch::async, [&] { return client()->Get("/clock/sync?time=1")->status; });
        ASSERT_TRUE(awaitRequest()) << "the call never arrived";
        // A zero wait only polls the future: the request is already recorded, but its answer has
        // not come.
        EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "held";
        if (c.releasedByClearing)
            server.clearFaults();
        else
            server.releaseHeld();
        EXPECT_EQ(answer.get(), c.status);
        EXPECT_EQ(client()->Get("/clock/sync?time=1")->status, 200) << "the next call is not held";
    }

    // Nor does a held call keep the server from stopping.
    server.clearRequests();
    server.setFault("getClockSync", Fault{.hold = true});
    auto cut = std::async(std::launch::async, [&] { return client()->Get("/clock/sync?time=1"); });
    ASSERT_TRUE(awaitRequest()) << "the call never arrived";
    server.stop();
    // Only the end of the call matters here, whatever its result; a stop that left it held would
    // hang the test.
    cut.wait();
}

TEST_F(BackendServerTest, ResetDuringALargeBodyFailsTheSenderAndTheServerGoesOn)
{
    server.setFault("submitAgentEvents", Fault{.reset = true, .times = 1});
    auto cli = client();
    // 8 MiB, so that the reset comes while much of the body is still unsent; a small body could be
    // written whole before it.
    const std::string body(8 * 1024 * 1024, 'x');
    auto result = cli->Post("/api/v3/agents/agent-events", body, "application/json");
    ASSERT_FALSE(result);
    // Which error appears depends on whether the client notices the reset while still writing or
    // when it turns to reading.
    EXPECT_TRUE(result.error() == httplib::Error::Write || result.error() == httplib::Error::Read)
        << httplib::to_string(result.error());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_LT(requests[0].body.size(), body.size());

    // The fault's single use is spent, so the same client reconnects and gets an ordinary refusal
    // for the empty object.
    auto again = cli->Post("/api/v3/agents/agent-events", "{}", "application/json");
    ASSERT_TRUE(again) << httplib::to_string(again.error());
    EXPECT_EQ(again->status, 400);
}

TEST_F(BackendServerTest, ADroppedAnswerComesAfterTheWorkIsDone)
{
    server.setFault("openBuildSession", Fault{.dropAnswer = true, .times = 1});
    auto cli = client();
    auto lost = cli->Post("/api/v3/agents/build-sessions",
                          R"({"appName":"a","branchName":"b","buildName":"c","checksum":"d"})", "application/json");
    ASSERT_FALSE(lost);
    // A read error, since the request was sent whole and only the answer went missing.
    EXPECT_EQ(lost.error(), httplib::Error::Read) << httplib::to_string(lost.error());
    EXPECT_EQ(json::parse(server.state().snapshotJson()).at("builds").size(), 1u) << "the session was opened";
    // One record also shows that the client did not silently send the call again.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(cli->Get("/clock/sync?time=1")->status, 200) << "the server goes on";
}

TEST_F(BackendServerTest, AConnectionClosedAfterItsAnswerIsReportedOnceClosed)
{
    server.setFault("getClockSync", Fault{.close = true, .times = 1});
    auto cli = client();
    const int port = answeredBeforeItsConnectionEnds(*cli, [this] { return server.closedConnections(); });
    EXPECT_EQ(server.closedConnections(), std::vector<int>{port});
    server.clearRequests();
    EXPECT_TRUE(server.closedConnections().empty());
}

// As a firewall that forgot the connection: a request sent into it is neither
// read nor answered, and the connection is not closed; the client gives up
// only by its own read timeout.
TEST_F(BackendServerTest, ASilentlyDroppedConnectionTakesWhatIsSentAndNeverAnswers)
{
    server.setFault("getClockSync", Fault{.silentDrop = true, .times = 1});
    auto cli = client();
    // Needed so that the second call reuses the dropped connection; on a fresh one it would simply
    // be answered.
    cli->set_keep_alive(true);
    // 200,000 microseconds, or 0.2 s: this bounds the wait for an answer that never comes.
    cli->set_read_timeout(0, 200'000);
    const int port = answeredBeforeItsConnectionEnds(*cli, [this] { return server.droppedConnections(); });
    // The fault was used up by the first call, so this failure comes from the dropped connection
    // and not from a fault firing again.
    auto unanswered = cli->Get("/clock/sync?time=2");
    ASSERT_FALSE(unanswered);
    EXPECT_EQ(unanswered.error(), httplib::Error::Read) << httplib::to_string(unanswered.error());
    EXPECT_EQ(server.requests().size(), 1u) << "nothing read";
    const auto dropped = server.droppedConnections();
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].remotePort, port);
    EXPECT_GT(dropped[0].unreadBytes, 0u) << "the request arrived and lies unread";
    // After the timeout the client gives up the old connection and opens a new one, which is
    // served normally.
    EXPECT_EQ(cli->Get("/clock/sync?time=3")->status, 200) << "the server goes on";
    server.clearRequests();
    EXPECT_TRUE(server.droppedConnections().empty());
}

TEST_F(BackendServerTest, AdministrationFromAnotherClient)
{
    // The process id keeps test processes running at the same time from overwriting each other's
    // certificate file.
    const std::filesystem::path certFile =
        std::filesystem::temp_directory_path() / ("backendsim-" + std::to_string(::getpid()) + ".pem");
    writeCertificatePem(server.certificate(), certFile);
    SimControl control("127.0.0.1", server.port(), certFile);

    control.setFault("validateAgentToken", Fault{.status = 500, .body = "down", .times = 1});
    control.setClockOffsetMs(-2000);
    const std::string token = control.mintToken("initech");
    auto cli = client();
    cli->set_bearer_token_auth(token);
    // The first call uses up the fault armed through the control; the next one shows that the
    // token minted there is accepted.
    EXPECT_EQ(cli->Get("/api/v1/token/agent/validate")->status, 500);
    EXPECT_EQ(json::parse(cli->Get("/api/v1/token/agent/validate")->body).at("customerId"), "initech");
    EXPECT_EQ(json::parse(control.stateJson()).at("clockOffsetMs"), -2000);

    const auto requests = control.requests();
    // Just the two validation calls: the administration calls made before them are not recorded.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/api/v1/token/agent/validate");
    EXPECT_EQ(requests[1].receivedMs, server.requests()[1].receivedMs);
    control.clearRequests();
    EXPECT_TRUE(control.requests().empty());
    EXPECT_THROW(control.setFault("noSuchEndpoint", Fault{}), std::runtime_error);

    // The first two calls pass, the next one fails, then the endpoint recovers.
    control.setFault("validateAgentToken", Fault{.status = 503, .times = 1, .after = 2});
    // Counting starts when the fault is armed, so the two validation calls made earlier do not use
    // up `after`.
    std::vector<int> statuses;
    for (int call = 0; call < 4; ++call)
        statuses.push_back(cli->Get("/api/v1/token/agent/validate")->status);
    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 503, 200}));
    std::filesystem::remove(certFile);
}

TEST(BackendServerOptions, ServesOnLoopbackOnly)
{
    // The constructor itself must throw, before any start(), so the refused address is never
    // served.
    EXPECT_THROW(BackendServer(ServerOptions{.host = "0.0.0.0"}), std::runtime_error);
}

} // namespace
} // namespace zl::platform::backendsim
