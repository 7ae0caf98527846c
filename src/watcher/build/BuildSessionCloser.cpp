/*
 * Ends a build session with a single backend call. fail() only stores a text and close() sends
 * whatever is stored by then, so fail() has an effect only before close(). The destructor calls
 * close() too, so a scope left early still ends its session.
 */
#include "BuildSessionCloser.h"

#include "http/Client.h"
#include "util/ILogger.h"

#include <exception>
#include <fmt/format.h>

namespace zl::abap {

BuildSessionCloser::BuildSessionCloser(http::Client& client_, http::BuildSessionParams params_,
                                       std::string sessionText_, gsl::not_null<std::shared_ptr<util::ILogger>> logger_)
    : client(client_), params(std::move(params_)), sessionText(std::move(sessionText_)), logger(std::move(logger_))
{
}

BuildSessionCloser::~BuildSessionCloser()
{
    close();
}

void BuildSessionCloser::fail(std::string text)
{
    failure = std::move(text);
}

void BuildSessionCloser::close() noexcept
{
    if (closed)
        return;
    // Set before the call, so that a close that fails is not repeated by the destructor.
    closed = true;
    const auto report = [this](int status, const std::string& message) {
        problem = fmt::format("Failed to close build session.\nStatus: {}\nError: {}", status, message);
        logger->error("{}", *problem);
    };
    try {
        if (const auto ended = client.closeBuildSession(params, failure)) {
            completed = !failure;
            if (failure)
                logger->info("{} closed as failed. Message: {}", sessionText, *failure);
            else
                logger->info("{} closed successfully", sessionText);
        } else
            report(ended.error().status.value_or(-1), ended.error().message);
    } catch (const std::exception& e) {
        // Building or logging the report can throw as well, and an exception leaving this noexcept
        // function would terminate the process.
        try {
            report(-1, e.what());
        } catch (...) {
        }
    } catch (...) {
    }
}

} // namespace zl::abap
