#pragma once
// Our own texts for the HTTP library's error kinds and for status codes: the
// library's version names its error kinds by their enumerator names and lacks
// kinds for proxy and host-name failures, which we add here.
#include <httplib.h>

#include <string_view>

namespace zl::abap::http {

// Error kinds the library has no enumerator for (values it never uses).
inline constexpr auto proxyConnectionError = static_cast<httplib::Error>(1001);
inline constexpr auto sslServerHostnameVerificationError = static_cast<httplib::Error>(1002);

// "Could not establish connection", ...; "Invalid" for a kind not in the table.
std::string_view errorText(httplib::Error error);

// The reason phrase of a status code; "Internal Server Error" for 500 and every
// code not in the table.
std::string_view reasonPhrase(int status);

} // namespace zl::abap::http
