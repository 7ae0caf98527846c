#pragma once
// Ends a server connection as a network or a server may (reset, close, silent
// drop) while the handler still owns it: the HTTP library hands handlers the
// TLS session but not the socket.
typedef struct ssl_st SSL;

namespace zl::platform::backendsim {

// Sends a reset on the session's socket and leaves the descriptor open but
// unconnected, so the library's later reads, writes and close fail harmlessly.
void resetConnection(const SSL* session);

// Ends the connection after its answer was written (call it then), without
// announcing it (no "Connection: close"), as a server does whose idle time ran
// out: TLS close_notify, then FIN, before it returns; the library then finds no
// further request and closes the descriptor.
void closeAfterAnswer(const SSL* session);

// Drops the connection after its answer was written (call it then) without a
// word, as a firewall or NAT does that forgot it while it was idle: no close,
// no reset, and nothing the client sends arrives anywhere. Returns a
// descriptor of the socket, which the caller keeps open and never reads;
// the library's own descriptor then refers to /dev/null, where it finds the end
// of its input and closes it without touching the socket. -1 when it cannot.
int dropSilently(const SSL* session);

} // namespace zl::platform::backendsim
