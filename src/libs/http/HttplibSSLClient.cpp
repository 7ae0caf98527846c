#include "http/HttplibSSLClient.h"

#include "config/TokenClaims.h"
#include "http/HttpTexts.h"
#include "http/UrlEncoding.h"

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace zl::abap::http {

namespace {

// Timeouts the transport always sets: the library's version compiled other defaults in.
constexpr time_t connectionTimeoutSeconds = 300;
constexpr time_t readTimeoutSeconds = 300;
constexpr time_t writeTimeoutSeconds = 5;

// Longest CONNECT answer head we read before giving up on the proxy.
constexpr std::size_t maxProxyAnswerHead = 16 * 1024;

// Connects within `timeoutSeconds`; -1 when no address of the host answers.
int connectTcp(const std::string& host, int port, time_t timeoutSeconds)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (const addrinfo* address = found; address != nullptr && fd < 0; address = address->ai_next) {
        fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address->ai_protocol);
        if (fd < 0)
            continue;
        bool connected = ::connect(fd, address->ai_addr, address->ai_addrlen) == 0;
        if (!connected && errno == EINPROGRESS) {
            pollfd waiting{fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            connected = ::poll(&waiting, 1, static_cast<int>(timeoutSeconds * 1000)) == 1 &&
                        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        if (connected)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        else {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

void setSocketTimeouts(int fd, time_t readSeconds, time_t writeSeconds)
{
    const timeval read{readSeconds, 0};
    const timeval write{writeSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read, sizeof read);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write, sizeof write);
}

bool sendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads the proxy's answer head byte by byte (so no byte of the tunnel is taken)
// and tells whether it opened the tunnel.
bool tunnelOpened(int fd)
{
    std::string head;
    while (!head.ends_with("\r\n\r\n")) {
        if (head.size() >= maxProxyAnswerHead)
            return false;
        char c = 0;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        head += c;
    }
    // "HTTP/1.x 200 ..."
    return head.starts_with("HTTP/1.") && head.size() > 12 && head.compare(8, 5, " 200 ") == 0;
}

// A kept connection the peer closed makes a write raise SIGPIPE (the library
// and OpenSSL write without MSG_NOSIGNAL), whatever the program does with the
// signal: held back on this thread while a request runs, and dropped.
class SigpipeHeldBack {
public:
    SigpipeHeldBack()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~SigpipeHeldBack()
    {
        sigset_t pending;
        sigpending(&pending);
        if (!alreadyPending_ && sigismember(&pending, SIGPIPE) == 1) {
            const timespec noWait{};
            sigtimedwait(&pipe_, nullptr, &noWait);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeHeldBack(const SigpipeHeldBack&) = delete;
    SigpipeHeldBack& operator=(const SigpipeHeldBack&) = delete;

private:
    sigset_t pipe_{};
    sigset_t previous_{};
    bool alreadyPending_ = false;
};

// An idle kept connection has nothing to read: a byte (with TLS, the server's
// close_notify or an alert), an end of file or an error means the server or
// the proxy is ending it, and a request written into it would be lost.
bool idleConnectionEnding(int fd, const SSL* ssl)
{
    if (ssl != nullptr && SSL_has_pending(ssl) == 1)
        return true;
    pollfd idle{fd, POLLIN | POLLRDHUP, 0};
    int ready = 0;
    do
        ready = ::poll(&idle, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready != 0;
}

std::string bracketedIfIpv6(const std::string& host)
{
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string base64(std::string_view bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

} // namespace

class HttplibSSLClient::TunnellingClient : public httplib::SSLClient {
public:
    TunnellingClient(const std::string& host, int port) : SSLClient(host, port) {}

    void setTunnel(const std::string& host, int port)
    {
        proxyHost_ = host;
        proxyPort_ = port;
        // The next request connects through the proxy.
        stop();
    }

    void setTunnelAuthorization(std::string value) { proxyAuthorization_ = std::move(value); }

    // Closes the kept connection, idle for `idle`, unless the next request may
    // be written into it: idle no longer than keptConnectionMaxIdle, since one
    // idle longer may have been forgotten on the way without a word, and not
    // being ended by its peer. The next request then opens a new one.
    void dropConnectionUnfitForReuse(util::Sleeper::Clock::duration idle)
    {
        bool unfit = false;
        {
            const std::lock_guard lock(socket_mutex_);
            unfit = socket_.is_open() &&
                    (idle > keptConnectionMaxIdle || idleConnectionEnding(socket_.sock, socket_.ssl));
        }
        if (unfit)
            stop();
    }

private:
    bool create_and_connect_socket(Socket& socket, httplib::Error& error) override
    {
        if (!is_valid())
            return false;
        if (proxyHost_.empty())
            return ClientImpl::create_and_connect_socket(socket, error);
        const int fd = connectTcp(proxyHost_, proxyPort_, connection_timeout_sec_);
        if (fd < 0) {
            error = httplib::Error::Connection;
            return false;
        }
        setSocketTimeouts(fd, read_timeout_sec_, write_timeout_sec_);
        const int noDelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        const std::string target = bracketedIfIpv6(host_) + ":" + std::to_string(port_);
        std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
        if (!proxyAuthorization_.empty())
            request += "Proxy-Authorization: " + proxyAuthorization_ + "\r\n";
        request += "\r\n";
        if (!sendAll(fd, request) || !tunnelOpened(fd)) {
            ::close(fd);
            error = proxyConnectionError;
            return false;
        }
        // The library waits with its own timeouts from here on.
        setSocketTimeouts(fd, 0, 0);
        socket.sock = fd;
        return true;
    }

    std::string proxyHost_;
    int proxyPort_ = -1;
    std::string proxyAuthorization_;
};

HttplibSSLClient::HttplibSSLClient(const std::string& host, const std::string& token, util::Sleeper clock)
    : clock_(std::move(clock))
{
    const config::BackendAddress target = config::splitBackendHost(host);
    client_ = std::make_unique<TunnellingClient>(target.host, target.port);
    client_->set_connection_timeout(connectionTimeoutSeconds);
    client_->set_read_timeout(readTimeoutSeconds);
    client_->set_write_timeout(writeTimeoutSeconds);
    client_->set_url_encode(false);
    // One connection for all calls of this client, closed when it goes; a
    // request's head and body are separate writes, which on a kept connection
    // must not wait for the peer's delayed acknowledgement.
    client_->set_keep_alive(true);
    client_->set_tcp_nodelay(true);
    setBearerToken(token);
}

HttplibSSLClient::~HttplibSSLClient() = default;

httplib::Headers HttplibSSLClient::withAuthorization(httplib::Headers headers) const
{
    headers.emplace("Authorization", authorization_);
    return headers;
}

template <class Send>
httplib::Result HttplibSSLClient::sendRecordingTls(Send send)
{
    ERR_clear_error();
    const SigpipeHeldBack sigpipeHeldBack;
    // A request is sent once: after its first byte went out, the server may
    // have acted on it whatever became of the answer, so only a connection
    // found unfit before the write is replaced.
    client_->dropConnectionUnfitForReuse(clock_.now() - idleSince_);
    httplib::Result result = send();
    idleSince_ = clock_.now();
    if (result)
        return result;
    lastTlsFailure_ = {};
    switch (result.error()) {
    case httplib::Error::SSLServerVerification:
        lastTlsFailure_.verifyResult = client_->get_openssl_verify_result();
        // The chain verified, so the certificate did not name the host.
        if (lastTlsFailure_.verifyResult == X509_V_OK)
            return httplib::Result(nullptr, sslServerHostnameVerificationError);
        break;
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLLoadingCerts:
        lastTlsFailure_.opensslError = ERR_peek_error();
        // With an error on OpenSSL's queue, SSL_get_error reports SSL_ERROR_SSL.
        lastTlsFailure_.sslError = lastTlsFailure_.opensslError != 0 ? SSL_ERROR_SSL : 0;
        break;
    default:
        break;
    }
    ERR_clear_error();
    return result;
}

httplib::Result HttplibSSLClient::Post(const std::string& path)
{
    return sendRecordingTls([&] { return client_->Post(path, withAuthorization({}), std::string(), std::string()); });
}

httplib::Result HttplibSSLClient::Post(const std::string& path, const std::string& body,
                                       const std::string& contentType)
{
    return sendRecordingTls([&] { return client_->Post(path, withAuthorization({}), body, contentType); });
}

httplib::Result HttplibSSLClient::Get(const std::string& path, const httplib::Params& params,
                                      const httplib::Headers& headers)
{
    return sendRecordingTls([&] { return client_->Get(withQuery(path, params), withAuthorization(headers)); });
}

httplib::Result HttplibSSLClient::Get(const std::string& path) { return Get(path, {}, {}); }

httplib::Result HttplibSSLClient::Delete(const std::string& path)
{
    return sendRecordingTls([&] { return client_->Delete(path, withAuthorization({})); });
}

httplib::Result HttplibSSLClient::Put(const std::string& path)
{
    return sendRecordingTls([&] { return client_->Put(path, withAuthorization({}), std::string(), std::string()); });
}

void HttplibSSLClient::setLogger(httplib::Logger logger) { client_->set_logger(std::move(logger)); }

void HttplibSSLClient::setBearerToken(const std::string& token) { authorization_ = "Bearer " + token; }

void HttplibSSLClient::setProxy(const std::string& host, int port) { client_->setTunnel(host, port); }

void HttplibSSLClient::setProxyBasicAuth(const std::string& username, const std::string& password)
{
    client_->setTunnelAuthorization("Basic " + base64(username + ":" + password));
}

void HttplibSSLClient::enableServerCertificateVerification(bool enabled)
{
    client_->enable_server_certificate_verification(enabled);
}

TlsFailure HttplibSSLClient::lastTlsFailure() const { return lastTlsFailure_; }

} // namespace zl::abap::http
