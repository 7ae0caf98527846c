#include "backendsim/ConnectionReset.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zl::platform::backendsim {

void resetConnection(const SSL* session)
{
    if (session == nullptr)
        return;
    const int fd = SSL_get_fd(session);
    if (fd < 0)
        return;
    // Unread bytes and linger 0 make the disconnect a reset rather than a FIN.
    const linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    // Connecting a TCP socket to AF_UNSPEC disconnects it; an established
    // connection is aborted with RST.
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    ::connect(fd, &unspecified, sizeof unspecified);
}

void closeAfterAnswer(const SSL* session)
{
    if (session == nullptr)
        return;
    // The library hands handlers its own session as const; the session is
    // idle here, between the answer and the next read.
    SSL_shutdown(const_cast<SSL*>(session));
    if (const int fd = SSL_get_fd(session); fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

int dropSilently(const SSL* session)
{
    if (session == nullptr)
        return -1;
    const int fd = SSL_get_fd(session);
    if (fd < 0)
        return -1;
    const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // dup3 swaps what the library's descriptor refers to in one step; the
    // library's thread is this one, between the answer and its next read.
    const bool swapped = kept >= 0 && nothing >= 0 && ::dup3(nothing, fd, O_CLOEXEC) == fd;
    if (nothing >= 0)
        ::close(nothing);
    if (!swapped && kept >= 0) {
        ::close(kept);
        return -1;
    }
    return kept;
}

} // namespace zl::platform::backendsim
