// Reads arbitrary bytes as an enhancement include's FULL_NAME and PROGRAMNAME
// (split at the first NUL): a parsed name holds only texts between markers,
// and its target is looked up as a class, a function group or a program.
#include "buildmods/CrossReferenceName.h"
#include "buildmods/EnhoTarget.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool isValue(std::string_view text) { return !text.empty() && text.find('\\') == std::string_view::npos; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const std::string_view fullName = input.substr(0, split);
    const std::string_view program = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    const auto parsed = zl::abap::parseCrossReferenceName(fullName);
    if (!parsed)
        return 0;
    if (fullName.find('\\') == std::string_view::npos)
        std::abort();
    if (const auto* method = std::get_if<zl::abap::TypeMethod>(&*parsed);
        method && (!isValue(method->typeName) || !isValue(method->methodName)))
        std::abort();
    if (const auto* function = std::get_if<zl::abap::Function>(&*parsed); function && !isValue(function->functionName))
        std::abort();

    const zl::abap::EnhoTarget target = zl::abap::enhoTargetOf(*parsed, program);
    if (target.lookupType != "CLAS" && target.lookupType != "FUGR" && target.lookupType != "PROG")
        std::abort();
    if (target.type != target.lookupType && target.type != "PROG")
        std::abort();
    return 0;
}
