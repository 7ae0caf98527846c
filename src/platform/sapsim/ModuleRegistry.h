#pragma once
// Function modules of the simulated systems. Each module lives in a file of
// its own that defines `void registerModule<Id>(ModuleRegistry&)` and adds one
// line ZL_SAPSIM_MODULE(<Id>) to ModuleList.h; nothing else is touched.
#include "sapsim/Authority.h"
#include "sapsim/DataContainer.h"
#include "sapsim/SystemImage.h"
#include "sapsim/TypeDescription.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zl::platform::sapsim {

struct LogonData {
    std::string client;
    std::string user;
    std::string language;    // the SAP key of the logon language
    std::string isoLanguage; // its ISO code
};

// What a handler sees of one call: the system it runs on and the call's parameters.
struct CallContext {
    SystemImage& image;
    const SystemAttributes& system;
    const LogonData& logon;
    // The logged-on user's authorisations (the user buffer).
    const UserAuthorizations& authorizations;
    FunctionData& data;
};

// Handlers read imports and fill exports and tables of `data`; failures are
// thrown as RfcFailure (e.g. RfcFailure::abapException(L"NOT_FOUND")).
using ModuleHandler = std::function<void(CallContext&)>;

struct ModuleDefinition {
    FunctionRef description;
    ModuleHandler handler;
    // Standard modules exist unless an image removes them; add-on modules
    // (the /CORVA/ namespace) exist only where an image installs them.
    bool addOn = false;
    // Variants of one module differ in their interface (e.g. an optional
    // import); an image chooses one, "" being the default.
    std::string variant;
    // The table whose rows the call log records as where-lines (first field of each row).
    std::wstring whereTable;
};

class ModuleRegistry {
public:
    // Throws std::invalid_argument for a second definition of a name and variant.
    void add(ModuleDefinition definition);
    const ModuleDefinition* find(std::wstring_view name, const std::string& variant) const;
    // Every type the modules' parameters use, by name (for type lookups).
    TypeRef findType(std::wstring_view name) const;
    std::vector<const ModuleDefinition*> all() const;

private:
    std::map<std::pair<std::wstring, std::string>, ModuleDefinition> modules_;
    std::map<std::wstring, TypeRef> types_;
};

// The registry of every module file listed in ModuleList.h, built once.
const ModuleRegistry& builtinModules();

// The definition an image offers for a name: the variant it chose, provided
// the module is present there (installed add-on, or standard and not removed).
const ModuleDefinition* availableModule(const ModuleRegistry& registry, const SystemImage& image,
                                        std::wstring_view name);

} // namespace zl::platform::sapsim
