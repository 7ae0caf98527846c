/*
 * Makes the guard names as wide strings from UTF-8 text: destination "PRD" gives "PRD_PHD",
 * pipeline "main" gives "main_CommonDB".
 */
#include "BuildGuards.h"

#include "config/ConfigModel.h"
#include "util/TextConversion.h"

#include <fmt/format.h>

namespace zl::abap {

std::wstring phdGuardName(std::string_view productionDestination)
{
    return util::fromUtf8(fmt::format("{}_PHD", productionDestination));
}

std::wstring commonDbGuardName(const config::pipeline& pipeline)
{
    return util::fromUtf8(fmt::format("{}_CommonDB", pipeline.name));
}

} // namespace zl::abap
