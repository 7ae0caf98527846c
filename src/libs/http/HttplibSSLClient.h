#pragma once
// The HTTPS transport over cpp-httplib and OpenSSL. Include only from .cpp files.
//
// The library sends its bearer token on a proxy's CONNECT too, and its proxy
// credentials on every request inside the tunnel; so the token goes out as a
// header of each request, and the CONNECT is written here, with only the
// proxy's credentials, and the library's own proxy fields stay empty.
//
// The connection (through the proxy's tunnel too) is kept for the next request
// of the same client only while it has been idle no longer than
// keptConnectionMaxIdle, and only when the server or the proxy is not closing
// it; otherwise it is replaced by a new one before the request is written. A
// request is never sent twice: a failure once it was written is the request's
// failure.
#include "http/IClient.h"
#include "util/Sleeper.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zl::abap::http {

// A firewall or NAT may forget an idle connection without a word (no FIN, no
// reset): a request written into it gets no answer until the read timeout. So
// a connection is kept only for a burst of calls, such as a run of uploads.
// The limit lies below the footprints poll interval (5 s by default), so a poll
// after an idle gap, like an upload after minutes of table copies, starts on a
// new connection; and below the 5 s after which many servers close a kept
// connection themselves.
inline constexpr std::chrono::seconds keptConnectionMaxIdle{2};

class HttplibSSLClient : public IClient {
public:
    // `host` may carry a port ("backend.example:8443", "[::1]:8443"); else 443
    // (config::splitBackendHost, whose ConfigException leaves here). Nothing is
    // sent before the first request. `clock` tells how long the connection was idle.
    HttplibSSLClient(const std::string& host, const std::string& token, util::Sleeper clock = {});
    ~HttplibSSLClient() override;

    httplib::Result Post(const std::string& path) override;
    httplib::Result Post(const std::string& path, const std::string& body, const std::string& contentType) override;
    httplib::Result Get(const std::string& path, const httplib::Params& params,
                        const httplib::Headers& headers) override;
    httplib::Result Get(const std::string& path) override;
    httplib::Result Delete(const std::string& path) override;
    httplib::Result Put(const std::string& path) override;

    void setLogger(httplib::Logger logger) override;
    void setBearerToken(const std::string& token) override;
    void setProxy(const std::string& host, int port) override;
    void setProxyBasicAuth(const std::string& username, const std::string& password) override;
    void enableServerCertificateVerification(bool enabled) override;

    TlsFailure lastTlsFailure() const override;

private:
    class TunnellingClient;

    httplib::Headers withAuthorization(httplib::Headers headers) const;
    // Runs one request and keeps what OpenSSL said when its TLS set-up failed.
    template <class Send>
    httplib::Result sendRecordingTls(Send send);

    std::unique_ptr<TunnellingClient> client_;
    util::Sleeper clock_;
    // When the last request ended: the kept connection is idle since.
    util::Sleeper::Clock::time_point idleSince_;
    std::string authorization_;
    TlsFailure lastTlsFailure_;
};

} // namespace zl::abap::http
