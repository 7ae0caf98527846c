#pragma once
// The logon record of one SAP destination, as a connection logs on with it.
#include "config/RfcLookup.h"
#include "win/Bstr.h"

#include <chrono>
#include <optional>

namespace zl::abap::rfccpp {

struct RfcConnParams {
    _bstr_t name;
    // Empty when the destination has no SAP router.
    _bstr_t router;
    _bstr_t ashost;
    _bstr_t sysnr;
    _bstr_t user;
    _bstr_t passwd;
    _bstr_t client;
    _bstr_t lang;
    // "true" or "false" decide whether field bytes are Unicode; anything else
    // leaves it to the partner's bytes per character.
    _bstr_t unicode;
    // Absent keeps the connection's own value.
    std::optional<int> maxRetries;
    std::optional<std::chrono::seconds> pause;
};

// Every text of the destination as a _bstr_t (router empty when absent),
// the retry settings with their presence, and the Unicode flag always set:
// the agent reads field bytes of every partner as Unicode.
RfcConnParams toRfcConnParams(const config::DecryptedRfc& rfc);

} // namespace zl::abap::rfccpp
