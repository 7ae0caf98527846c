#pragma once
// The transport under the backend client: one HTTP request per call, its
// outcome as the HTTP library's result. Network, TLS and proxy failures are
// values of the result, never exceptions. Include only from .cpp files (it pulls
// in the HTTP library).
#include <httplib.h>

#include <string>

namespace zl::abap::http {

// What OpenSSL reported about the last failed TLS set-up; the library's result
// carries none of it.
struct TlsFailure {
    // The certificate verification result (X509_V_OK when none failed).
    long verifyResult = 0;
    // SSL_get_error's kind and the first OpenSSL error code of the failure.
    int sslError = 0;
    unsigned long opensslError = 0;
};

class IClient {
public:
    virtual ~IClient() = default;

    // POST with an empty body and no content type.
    virtual httplib::Result Post(const std::string& path) = 0;
    virtual httplib::Result Post(const std::string& path, const std::string& body, const std::string& contentType) = 0;
    // GET with a query built from `params` (none when empty) and extra headers.
    virtual httplib::Result Get(const std::string& path, const httplib::Params& params,
                                const httplib::Headers& headers) = 0;
    virtual httplib::Result Get(const std::string& path) = 0;
    virtual httplib::Result Delete(const std::string& path) = 0;
    // PUT with an empty body; no caller uses it.
    virtual httplib::Result Put(const std::string& path) = 0;

    virtual void setLogger(httplib::Logger logger) = 0;
    virtual void setBearerToken(const std::string& token) = 0;
    virtual void setProxy(const std::string& host, int port) = 0;
    virtual void setProxyBasicAuth(const std::string& username, const std::string& password) = 0;
    virtual void enableServerCertificateVerification(bool enabled) = 0;

    virtual TlsFailure lastTlsFailure() const = 0;
};

} // namespace zl::abap::http
