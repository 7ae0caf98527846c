#include "http/UrlEncoding.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace zl::abap::http {

std::string encodePathSegment(std::string_view text) { return encodeQueryComponent(text, false); }

std::string encodeQueryComponent(std::string_view text, bool spaceAsPlus)
{
    boost::urls::encoding_opts options;
    options.space_as_plus = spaceAsPlus;
    return boost::urls::encode(text, boost::urls::unreserved_chars, options);
}

std::string withQuery(std::string path, const std::multimap<std::string, std::string>& params)
{
    char separator = path.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [name, value] : params) {
        path += separator;
        path += encodeQueryComponent(name, true);
        path += '=';
        path += encodeQueryComponent(value, true);
        separator = '&';
    }
    return path;
}

} // namespace zl::abap::http
