/*
 * Reads the backend host, customer id and clock sync host out of a token of three base64url parts
 * joined by dots. The public getters share one path: decode all parts, take a string field from
 * the header, then cut the wanted piece out of it with plain string searches. getHostname also
 * runs the host through splitBackendHost, so a bad port or bracket is reported when the token is
 * read. Malformed tokens throw std::invalid_argument or a JSON error, unusable server claims a
 * ConfigException.
 */
#include "TokenClaims.h"

#include "ConfigExceptions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <typeinfo>

namespace zl::abap::config {
namespace {

#ifndef ZL_DEV_CLOCK_SYNC_HOST
#error "ZL_DEV_CLOCK_SYNC_HOST must be defined by the build"
#endif
constexpr const char* kDevClockSyncHost = ZL_DEV_CLOCK_SYNC_HOST;

// Claims are matched with plain string operations: std::regex recurses per
// character and overflows the stack on a long claim.

bool equalNoCase(char a, char b)
{
    // The casts matter: std::tolower is undefined for negative values, which a plain char can hold
    // for bytes above 127.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix)
{
    // The min keeps the subtraction from wrapping when `at` lies past the end; the size test then
    // fails for a non-empty prefix and substr, which would throw, is not reached.
    return text.size() - std::min(at, text.size()) >= prefix.size() &&
           std::ranges::equal(text.substr(at, prefix.size()), prefix, equalNoCase);
}

std::size_t findNoCase(std::string_view text, std::string_view needle, std::size_t from = 0)
{
    // Written as a sum, since text.size() - needle.size() would wrap for a text shorter than the
    // needle.
    for (std::size_t at = from; at + needle.size() <= text.size(); ++at)
        if (startsWithNoCase(text, at, needle))
            return at;
    return std::string_view::npos;
}

// The first "http[s]://<host>/api" (any case): the host, which holds no "/".
std::optional<std::string_view> apiHost(std::string_view server)
{
    // Each "http" is a candidate; one that fails a later test is given up and the search goes on
    // one character further. For "https" at 0, next goes from 4 to 5, and after "://" the host
    // starts at 8.
    for (std::size_t at = findNoCase(server, "http"); at != std::string_view::npos;
         at = findNoCase(server, "http", at + 1)) {
        std::size_t next = at + 4;
        if (startsWithNoCase(server, next, "s"))
            ++next;
        if (!startsWithNoCase(server, next, "://"))
            continue;
        const std::size_t hostStart = next + 3;
        // Without a further "/", find gives npos and the min turns it into the text's end, where
        // the "/api" test fails.
        const std::size_t hostEnd = std::min(server.find('/', hostStart), server.size());
        if (hostEnd > hostStart && startsWithNoCase(server, hostEnd, "/api"))
            return server.substr(hostStart, hostEnd - hostStart);
    }
    return std::nullopt;
}

// Up to the last "@" of the first line that holds one.
std::optional<std::string_view> beforeLastAt(std::string_view subject)
{
    // "a@b@c" gives "a@b". A line without "@" moves start past its line break; on the last line
    // end is the size, so start becomes size + 1 and the loop ends.
    for (std::size_t start = 0; start <= subject.size();) {
        const std::size_t end = std::min(subject.find_first_of("\r\n", start), subject.size());
        const std::string_view line = subject.substr(start, end - start);
        if (const std::size_t at = line.rfind('@'); at != std::string_view::npos)
            return line.substr(0, at);
        start = end + 1;
    }
    return std::nullopt;
}

// Strict base64url with the padding left off, as tokens carry it. Anything
// else in the text is refused rather than skipped.
std::string base64UrlDecode(std::string_view text)
{
    // Maps each byte value to its 6-bit number, or -1 outside the alphabet; built at compile time.
    static constexpr auto table = [] {
        std::array<signed char, 256> t{};
        t.fill(-1);
        constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        for (std::size_t i = 0; i < alphabet.size(); ++i)
            t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        return t;
    }();
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    // Four characters carry three bytes. A remainder of 2 or 3 characters gives 1 or 2 bytes, but
    // a single one holds just 6 bits and cannot form a byte.
    if (text.size() % 4 == 1)
        throw std::invalid_argument("invalid base64url length in token");
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        const int value = table[static_cast<unsigned char>(c)];
        if (value < 0)
            throw std::invalid_argument("invalid base64url character in token");
        // Collects 6 bits per character and emits a byte once 8 are there. "QUI" is 16, 20, 8:
        // after two characters bits is 1044 with count 12, and 1044 >> 4 is 65, 'A'; the third
        // gives 66824, and 66824 >> 2 masked to 8 bits is 66, 'B'. Bits already emitted stay above
        // count, where the mask removes them.
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

nlohmann::json parseObject(std::string_view part)
{
    auto json = nlohmann::json::parse(base64UrlDecode(part));
    if (!json.is_object())
        throw std::invalid_argument("token part is not a JSON object");
    return json;
}

// Decodes all three parts (so a malformed token fails the same way whichever
// field is asked for) and returns the header's fields.
nlohmann::json decodeHeader(const std::string& token)
{
    const auto first = token.find('.');
    // A missing first dot is passed on as npos, so the single test below covers both dots. A third
    // dot would fall into the last part, whose decoding refuses it.
    const auto second = first == std::string::npos ? std::string::npos : token.find('.', first + 1);
    if (second == std::string::npos)
        throw std::invalid_argument("invalid token supplied");
    const std::string_view text(token);
    auto header = parseObject(text.substr(0, first));
    parseObject(text.substr(first + 1, second - first - 1));
    base64UrlDecode(text.substr(second + 1));
    return header;
}

std::string headerField(const std::string& token, const char* name)
{
    const auto header = decodeHeader(token);
    const auto field = header.find(name);
    // An absent field and one of the wrong type fail differently: ClaimNotFoundException here,
    // std::bad_cast below.
    if (field == header.end())
        throw ClaimNotFoundException();
    if (!field->is_string())
        throw std::bad_cast();
    return field->get<std::string>();
}

constexpr const char* kServerClaimProblem = "The token's server claim \"x-zl-server\" ";

[[noreturn]] void refuseServerClaim(const char* problem)
{
    throw ConfigException(std::string(kServerClaimProblem) + problem);
}

// 1 to 65535, digits only; the text itself is not repeated in the message.
int portNumber(std::string_view digits)
{
    // At most five digits, so the number stays below 100000 and cannot overflow an int.
    const bool allDigits = !digits.empty() && digits.size() <= 5 &&
                           std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
    int port = 0;
    // Loops over nothing if the text is not all digits; port then stays 0 and is refused below.
    for (const char c : allDigits ? digits : std::string_view())
        port = port * 10 + (c - '0');
    if (!allDigits || port < 1 || port > 65535)
        refuseServerClaim("names a port that is not 1 to 65535 written in digits");
    return port;
}

} // namespace

BackendAddress splitBackendHost(std::string_view hostText)
{
    // "[::1]:8443" has close at 4, host "::1" and rest ":8443". An empty rest leaves the default
    // port 443.
    if (hostText.starts_with('[')) {
        const auto close = hostText.find(']');
        if (close == std::string_view::npos)
            refuseServerClaim("has an IPv6 address without its closing bracket");
        BackendAddress address{std::string(hostText.substr(1, close - 1)), 443};
        const std::string_view rest = hostText.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                refuseServerClaim("has text after its IPv6 address that is no port");
            address.port = portNumber(rest.substr(1));
        }
        if (address.host.empty())
            refuseServerClaim("names no host");
        return address;
    }
    const auto colon = hostText.find(':');
    // More than one colon: an IPv6 address without brackets, so without a port.
    if (colon != std::string_view::npos && hostText.find(':', colon + 1) == std::string_view::npos) {
        if (colon == 0)
            refuseServerClaim("names no host");
        // "h:8443" gives host "h" and port 8443; "h:" is refused, since the empty text after the
        // colon is no port number.
        return {std::string(hostText.substr(0, colon)), portNumber(hostText.substr(colon + 1))};
    }
    if (hostText.empty())
        refuseServerClaim("names no host");
    return {std::string(hostText), 443};
}

std::string getHostname(const std::string& token)
{
    const std::string server = headerField(token, "x-zl-server");
    const auto host = apiHost(server);
    if (!host)
        throw ConfigException("Hostname not found in token");
    // Called for its exceptions alone. The caller gets the host as written, with any port and
    // brackets.
    splitBackendHost(*host);
    return std::string(*host);
}

std::string getCustomerId(const std::string& token)
{
    const std::string subject = headerField(token, "subject");
    const auto customer = beforeLastAt(subject);
    // The fixed name applies when no line holds an "@". A subject that starts with its only "@"
    // gives an empty id instead.
    if (!customer)
        return "Zephlane";
    return std::string(*customer);
}

std::string getClockSyncHost(const std::string& token)
{
    std::string host = getHostname(token);
    // Needs a dot on both sides: "a.dev.b" matches, a host beginning with "dev." does not.
    if (findNoCase(host, ".dev.") != std::string_view::npos)
        return kDevClockSyncHost;
    return host;
}

} // namespace zl::abap::config
