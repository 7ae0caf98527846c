#include "http/Zl2WatcherClockSynchronizer.h"

#include "config/ClientAttempts.h"
#include "config/ConfigModel.h"
#include "http/BackendCallFailure.h"
#include "http/Client.h"
#include "http/ClockSyncException.h"
#include "util/ILogger.h"

#include <fmt/chrono.h>

namespace zl::abap::http {

using namespace std::chrono;

system_clock::time_point agentClockNow(const SystemClockFunction& now)
{
    return now ? now() : system_clock::now();
}

Zl2WatcherClockSync::Zl2WatcherClockSync(std::unique_ptr<Client> client_,
                                         gsl::not_null<const config::G_Config*> config_,
                                         gsl::not_null<std::shared_ptr<util::ILogger>> logger_,
                                         SystemClockFunction now_)
    : config(config_), logger(std::move(logger_)), client(std::move(client_)), now(std::move(now_))
{
    if (!client)
        throw ClockSyncException("Clock sync client cannot be null.");
    synchronize();
}

Zl2WatcherClockSync::~Zl2WatcherClockSync() = default;

void Zl2WatcherClockSync::synchronize()
{
    const auto t0 = agentClockNow(now);
    const auto requestTime = round<milliseconds>(t0);
    const auto tries = config::clientAttemptsOrDefault(config->zephlane);

    const clock::ClockSync answer = valueOrThrow(
        client->repeatCall(tries, milliseconds(1000), &Client::getClockSync, requestTime),
        "synchronise the clock with the backend");

    const auto t1 = agentClockNow(now);
    const auto delay = (t1 - t0) / 2;
    logger->debug("Average delay of Clock Sync connection: {:%T}", delay);
    offset = duration_cast<nanoseconds>((t1 - delay) - sys_time<milliseconds>(milliseconds(answer.current_time)));
    logger->debug("(Local (agent) UTC datetime - Clock Sync UTC datetime) difference : {:%T}", offset);
}

} // namespace zl::abap::http
