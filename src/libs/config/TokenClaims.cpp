#include "TokenClaims.h"

#include "ConfigExceptions.h"

#include <array>
#include <nlohmann/json.hpp>
#include <regex>
#include <string_view>
#include <typeinfo>

namespace zl::abap::config {
namespace {

#ifndef ZL_DEV_CLOCK_SYNC_HOST
#error "ZL_DEV_CLOCK_SYNC_HOST must be defined by the build"
#endif
constexpr const char* kDevClockSyncHost = ZL_DEV_CLOCK_SYNC_HOST;

constexpr auto kPatternFlags = std::regex::ECMAScript | std::regex::icase;

const std::regex& hostPattern()
{
    static const std::regex pattern(R"(https?://([^/]+)/api)", kPatternFlags);
    return pattern;
}

const std::regex& customerPattern()
{
    static const std::regex pattern("(.*)@.*", kPatternFlags);
    return pattern;
}

const std::regex& devEnvironmentPattern()
{
    static const std::regex pattern(R"(\.dev\.)", kPatternFlags);
    return pattern;
}

// Strict base64url with the padding left off, as tokens carry it. Anything
// else in the text is refused rather than skipped.
std::string base64UrlDecode(std::string_view text)
{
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
    if (field == header.end())
        throw ClaimNotFoundException();
    if (!field->is_string())
        throw std::bad_cast();
    return field->get<std::string>();
}

} // namespace

std::string getHostname(const std::string& token)
{
    const std::string server = headerField(token, "x-zl-server");
    std::smatch match;
    if (!std::regex_search(server, match, hostPattern()))
        throw ConfigException("Hostname not found in token");
    return match[1].str();
}

std::string getCustomerId(const std::string& token)
{
    const std::string subject = headerField(token, "subject");
    std::smatch match;
    if (!std::regex_search(subject, match, customerPattern()))
        return "Zephlane";
    return match[1].str();
}

std::string getClockSyncHost(const std::string& token)
{
    std::string host = getHostname(token);
    if (std::regex_search(host, devEnvironmentPattern()))
        return kDevClockSyncHost;
    return host;
}

} // namespace zl::abap::config
