#pragma once
// Names of ABAP code units as the repository derives them from object names:
// function-group programs and includes, class and interface pool includes,
// method includes and enhancement includes.
#include <string>
#include <string_view>

namespace zl::platform::sapsim {

// "/NS/NAME" splits into "/NS/" and "NAME"; a name without namespace has an empty one.
struct NamespacedName {
    std::string_view space;
    std::string_view name;
};
NamespacedName splitNamespace(std::string_view object);

// SAPL<group>, or /NS/SAPL<group> for a group in a namespace.
std::string functionGroupProgram(std::string_view group);
// L<group><suffix> behind the group's namespace: TOP, UXX, U01, F01, ...
std::string functionGroupInclude(std::string_view group, std::string_view suffix);
// The object name padded with '=' to 30 characters, then the suffix (CP, CU, CM001, IP, E, ...).
std::string poolInclude(std::string_view object, std::string_view suffix);
// The method include of a class: pool include "CM" plus the index as three base-36 digits.
std::string methodInclude(std::string_view className, int methodIndex);

} // namespace zl::platform::sapsim
