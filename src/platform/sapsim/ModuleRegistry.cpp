#include "sapsim/ModuleRegistry.h"

#include "win/Unicode.h"

#include <stdexcept>

namespace zl::platform::sapsim {

#define ZL_SAPSIM_MODULE(id) void registerModule##id(ModuleRegistry& registry);
#include "sapsim/ModuleList.h"
#undef ZL_SAPSIM_MODULE

void ModuleRegistry::add(ModuleDefinition definition)
{
    if (!definition.description || !definition.handler)
        throw std::invalid_argument("a module needs a description and a handler");
    for (const auto& p : definition.description->parameters())
        if (p.typeDesc)
            types_.emplace(p.typeDesc->name(), p.typeDesc);
    auto key = std::make_pair(definition.description->name(), definition.variant);
    if (!modules_.emplace(std::move(key), std::move(definition)).second)
        throw std::invalid_argument("function module registered twice");
}

const ModuleDefinition* ModuleRegistry::find(std::wstring_view name, const std::string& variant) const
{
    const auto it = modules_.find(std::make_pair(std::wstring(name), variant));
    return it == modules_.end() ? nullptr : &it->second;
}

TypeRef ModuleRegistry::findType(std::wstring_view name) const
{
    const auto it = types_.find(std::wstring(name));
    return it == types_.end() ? nullptr : it->second;
}

std::vector<const ModuleDefinition*> ModuleRegistry::all() const
{
    std::vector<const ModuleDefinition*> out;
    for (const auto& [key, definition] : modules_)
        out.push_back(&definition);
    return out;
}

const ModuleRegistry& builtinModules()
{
    static const ModuleRegistry registry = [] {
        ModuleRegistry r;
#define ZL_SAPSIM_MODULE(id) registerModule##id(r);
#include "sapsim/ModuleList.h"
#undef ZL_SAPSIM_MODULE
        return r;
    }();
    return registry;
}

const ModuleDefinition* availableModule(const ModuleRegistry& registry, const SystemImage& image,
                                        std::wstring_view name)
{
    const auto state = image.moduleState(wideToUtf8(name));
    const ModuleDefinition* definition = registry.find(name, state ? state->variant : std::string());
    if (!definition)
        return nullptr;
    const bool present = definition->addOn ? state && state->installed : !state || state->installed;
    return present ? definition : nullptr;
}

} // namespace zl::platform::sapsim
