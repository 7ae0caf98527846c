#pragma once
// Test support: a small HTTP CONNECT proxy on 127.0.0.1 that records the head of
// every CONNECT it receives, opens tunnels to loopback targets only, and with
// required credentials refuses others with 407.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zl::abap::testing {

class ConnectProxy {
public:
    struct Head {
        std::string requestLine;
        std::vector<std::pair<std::string, std::string>> headers;

        std::optional<std::string> header(const std::string& name) const
        {
            for (const auto& [key, value] : headers)
                if (strcasecmp(key.c_str(), name.c_str()) == 0)
                    return value;
            return std::nullopt;
        }
    };

    // `requiredProxyAuthorization`: the exact Proxy-Authorization value to accept.
    // `loopbackNames`: host names the proxy resolves to 127.0.0.1.
    explicit ConnectProxy(std::optional<std::string> requiredProxyAuthorization = std::nullopt,
                          std::vector<std::string> loopbackNames = {})
        : required_(std::move(requiredProxyAuthorization)), loopbackNames_(std::move(loopbackNames))
    {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFd_, 16) != 0 ||
            ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("proxy cannot listen");
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    ~ConnectProxy()
    {
        stopping_ = true;
        ::shutdown(listenFd_, SHUT_RDWR);
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : openFds_)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& tunnel : tunnels_)
            tunnel.join();
        for (int fd : openFds_)
            ::close(fd);
        ::close(listenFd_);
    }

    int port() const { return port_; }

    std::vector<Head> heads() const
    {
        std::lock_guard lock(mutex_);
        return heads_;
    }

    // Closes the client's side of every tunnel (FIN, nothing else), as a proxy
    // does whose idle time ran out; each tunnel then closes its target side.
    void closeTunnels()
    {
        std::lock_guard lock(mutex_);
        for (int fd : openFds_)
            ::shutdown(fd, SHUT_RDWR);
    }

private:
    void acceptLoop()
    {
        while (!stopping_) {
            const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            std::lock_guard lock(mutex_);
            openFds_.push_back(client);
            tunnels_.emplace_back([this, client] { serve(client); });
        }
    }

    static bool readHead(int fd, std::string& head)
    {
        for (char c; !head.ends_with("\r\n\r\n");) {
            if (head.size() > 16384 || ::recv(fd, &c, 1, 0) != 1)
                return false;
            head += c;
        }
        return true;
    }

    static Head parse(const std::string& text)
    {
        Head head;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos && end > start; start = end + 2) {
            const std::string line = text.substr(start, end - start);
            if (head.requestLine.empty()) {
                head.requestLine = line;
                continue;
            }
            const auto colon = line.find(':');
            head.headers.emplace_back(line.substr(0, colon), line.substr(line.find_first_not_of(' ', colon + 1)));
        }
        return head;
    }

    static void sendText(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

    // Connects to 127.0.0.1 only: the tests never leave the machine.
    int connectLoopback(const std::string& target) const
    {
        const auto colon = target.rfind(':');
        const std::string host = target.substr(0, colon);
        if (colon == std::string::npos ||
            (host != "127.0.0.1" && std::find(loopbackNames_.begin(), loopbackNames_.end(), host) == loopbackNames_.end()))
            return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1))));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }

    void serve(int client)
    {
        std::string text;
        if (!readHead(client, text))
            return finish(client, -1);
        const Head head = parse(text);
        {
            std::lock_guard lock(mutex_);
            heads_.push_back(head);
        }
        if (required_ && head.header("Proxy-Authorization") != required_) {
            sendText(client, "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
            return finish(client, -1);
        }
        const auto first = head.requestLine.find(' ');
        const auto second = head.requestLine.find(' ', first + 1);
        const int upstream = head.requestLine.starts_with("CONNECT ")
                                 ? connectLoopback(head.requestLine.substr(first + 1, second - first - 1))
                                 : -1;
        if (upstream < 0) {
            sendText(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return finish(client, -1);
        }
        sendText(client, "HTTP/1.1 200 Connection established\r\n\r\n");
        pump(client, upstream);
        finish(client, upstream);
    }

    static void pump(int a, int b)
    {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        char buffer[16384];
        while (::poll(fds, 2, -1) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].revents == 0)
                    continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return;
                for (ssize_t sent = 0; sent < n;) {
                    const ssize_t m = ::send(fds[1 - i].fd, buffer + sent, static_cast<std::size_t>(n - sent),
                                             MSG_NOSIGNAL);
                    if (m <= 0)
                        return;
                    sent += m;
                }
            }
        }
    }

    void finish(int client, int upstream)
    {
        // The client's descriptor is closed when the proxy goes, so that the
        // destructor's shutdown never hits a reused descriptor.
        ::shutdown(client, SHUT_RDWR);
        if (upstream >= 0)
            ::close(upstream);
    }

    std::optional<std::string> required_;
    std::vector<std::string> loopbackNames_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<int> openFds_;
    std::vector<std::thread> tunnels_;
    std::vector<Head> heads_;
};

} // namespace zl::abap::testing
