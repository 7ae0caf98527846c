#include "sapsim/AbapNames.h"

#include <stdexcept>

namespace zl::platform::sapsim {

NamespacedName splitNamespace(std::string_view object)
{
    if (object.size() > 1 && object.front() == '/') {
        const auto end = object.find('/', 1);
        if (end != std::string_view::npos)
            return {object.substr(0, end + 1), object.substr(end + 1)};
    }
    return {{}, object};
}

std::string functionGroupProgram(std::string_view group)
{
    const auto [space, name] = splitNamespace(group);
    return std::string(space) + "SAPL" + std::string(name);
}

std::string functionGroupInclude(std::string_view group, std::string_view suffix)
{
    const auto [space, name] = splitNamespace(group);
    return std::string(space) + "L" + std::string(name) + std::string(suffix);
}

std::string poolInclude(std::string_view object, std::string_view suffix)
{
    std::string name(object.substr(0, 30));
    name.resize(30, '=');
    return name + std::string(suffix);
}

std::string methodInclude(std::string_view className, int methodIndex)
{
    static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (methodIndex < 0 || methodIndex > 36 * 36 * 36 - 1)
        throw std::out_of_range("method index out of range: " + std::to_string(methodIndex));
    const char digits[] = {kDigits[methodIndex / (36 * 36)], kDigits[methodIndex / 36 % 36], kDigits[methodIndex % 36],
                           '\0'};
    return poolInclude(className, std::string("CM") + digits);
}

} // namespace zl::platform::sapsim
