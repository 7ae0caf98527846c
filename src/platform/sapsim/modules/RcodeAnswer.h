#pragma once
// The answer of the custom table modules: RCODE with its text, as the ABAP
// side fills them instead of raising.
#include "sapsim/ModuleRegistry.h"

#include <string>

namespace zl::platform::sapsim {

inline void answer(CallContext& call, int rcode, const std::wstring& text)
{
    call.data.setExportInt(L"RCODE", rcode);
    call.data.setExport(L"RCODE_TEXT", text.substr(0, 73)); // the field holds 73 characters
}

} // namespace zl::platform::sapsim
