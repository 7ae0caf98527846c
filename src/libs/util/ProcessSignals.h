#pragma once
// Signal set-up that every program of the agent does first in main.

namespace zl::abap::util {

// Writes to a closed socket or pipe must fail with EPIPE rather than end the
// process: the HTTP library writes without MSG_NOSIGNAL.
void ignoreSigpipe();

} // namespace zl::abap::util
