/*
 * Turns client error codes and HTTP status numbers into fixed English texts. The two lookups are
 * independent and keep no state: one goes through a switch and two extra comparisons, the other
 * searches a table. Both return a text for any input, falling back to a general one for values
 * they do not know. The returned views point at string literals, so callers may keep them for the
 * life of the program.
 */
#include "http/HttpTexts.h"

#include <array>
#include <utility>

namespace zl::abap::http {

std::string_view errorText(httplib::Error error)
{
    using httplib::Error;
    // There is no default label, so a value without a case goes on to the comparisons below, and a
    // compiler that checks enum switches can point out an enumerator that has no text yet.
    switch (error) {
    case Error::Success:
        return "Success (no error)";
    case Error::Unknown:
        return "Unknown";
    case Error::Connection:
        return "Could not establish connection";
    case Error::BindIPAddress:
        return "Failed to bind IP address";
    case Error::Read:
        return "Failed to read connection";
    case Error::Write:
        return "Failed to write connection";
    case Error::ExceedRedirectCount:
        return "Maximum redirect count exceeded";
    case Error::Canceled:
        return "Connection handling canceled";
    case Error::SSLConnection:
        return "SSL connection failed";
    case Error::SSLLoadingCerts:
        return "SSL certificate loading failed";
    case Error::SSLServerVerification:
        return "SSL server verification failed";
    case Error::UnsupportedMultipartBoundaryChars:
        return "Unsupported HTTP multipart boundary characters";
    case Error::Compression:
        return "Compression failed";
    case Error::ConnectionTimeout:
        return "Connection timed out";
    }
    // As case labels, these two values would have to differ from every label above, because
    // duplicate labels do not compile. Plain comparisons carry no such condition; if a value did
    // coincide, the switch would win.
    if (error == proxyConnectionError)
        return "Proxy connection failed";
    if (error == sslServerHostnameVerificationError)
        return "SSL server hostname verification failed";
    // Reached by values that match neither a label nor the two constants, such as an arbitrary
    // integer cast to the enum.
    return "Invalid";
}

std::string_view reasonPhrase(int status)
{
    // The size has to grow with the rows. One row too many does not compile, while a size set too
    // large adds rows of 0 with an empty text, and status 0 would then return that empty text.
    // Status 500 has no row because the fallback below supplies its phrase.
    static constexpr std::array<std::pair<int, std::string_view>, 62> phrases{{
        {100, "Continue"},
        {101, "Switching Protocol"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {306, "unused"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Content"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    }};
    // A linear search, so the rows need no particular order; if a code were listed twice, the
    // first row would win.
    for (const auto& [code, phrase] : phrases)
        if (code == status)
            return phrase;
    // Serves 500 and also each status without a row: 404 returns "Not Found" from the table, while
    // 299 or 509 ends here. The phrase alone therefore does not prove that the status was 500.
    return "Internal Server Error";
}

} // namespace zl::abap::http
