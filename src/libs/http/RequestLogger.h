#pragma once
// The transport's request/response log: method and target of each request that
// got a response, then its status, reason and body, at debug level. Headers
// (and with them the token) are never logged.
#include <memory>

namespace httplib {
struct Request;
struct Response;
}
namespace spdlog {
class logger;
}

namespace zl::abap::http {

class RequestLogger {
public:
    explicit RequestLogger(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {}
    void operator()(const httplib::Request& request, const httplib::Response& response) const;

private:
    std::shared_ptr<spdlog::logger> logger_;
};

} // namespace zl::abap::http
