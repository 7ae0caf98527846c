#pragma once
// Drops a server connection with a TCP reset while the handler still owns it:
// the HTTP library hands handlers the TLS session but not the socket.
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

} // namespace zl::platform::backendsim
