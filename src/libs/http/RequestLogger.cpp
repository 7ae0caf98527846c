/*
 * Logs each exchange as two debug lines; path and body are passed as format arguments, so braces
 * in them print unchanged.
 */
#include "http/RequestLogger.h"

#include "http/HttpTexts.h"

#include <spdlog/logger.h>

namespace zl::abap::http {

void RequestLogger::operator()(const httplib::Request& request, const httplib::Response& response) const
{
    logger_->debug("Request: {} {}", request.method, request.path);
    logger_->debug("Response: {}({}); {}", response.status, reasonPhrase(response.status), response.body);
}

} // namespace zl::abap::http
