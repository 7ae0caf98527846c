// Reading function and type descriptions.
#include "sapnwrfc/Handles.h"

#include <algorithm>
#include <cwchar>

using namespace zl::platform::sapnwrfc;
using zl::platform::sapsim::RfcFailure;
namespace sapsim = zl::platform::sapsim;

namespace {

// Copies at most capacity - 1 characters and then a terminator, so a 40-character name in a
// 31-element array keeps its first 30. A capacity of 0 would wrap around to a huge limit, so it
// must be at least 1.
void copyName(SAP_UC* target, std::size_t capacity, const std::wstring& text)
{
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::wmemcpy(target, text.data(), n);
    target[n] = L'\0';
}

// Takes the size from the array type, which works for struct members. A parameter written SAP_UC
// name[30 + 1] is really a pointer and needs the overload above, with 31 spelled out.
template <std::size_t N> void copyName(SAP_UC (&target)[N], const std::wstring& text) { copyName(target, N, text); }

// Turns a caller's null output pointer into an invalid-parameter failure that names it, before
// anything is written through it.
template <typename T> T& required(T* p, const wchar_t* what)
{
    if (!p)
        throw RfcFailure::invalidParameter(std::wstring(what) + L" is null");
    return *p;
}

void fillParameter(RFC_PARAMETER_DESC& out, const sapsim::ParameterDescription& p)
{
    // Clears whatever the caller's struct held, so members not assigned below don't keep old
    // values.
    out = RFC_PARAMETER_DESC{};
    copyName(out.name, p.name);
    out.type = static_cast<RFCTYPE>(p.type);
    out.direction = static_cast<RFC_DIRECTION>(p.direction);
    out.nucLength = p.nucLength;
    out.ucLength = p.ucLength;
    out.decimals = p.decimals;
    // A nested type is handed out as a handle, registered in the process-wide table on first use;
    // a parameter without a type description gets null.
    out.typeDescHandle = p.typeDesc ? toHandle<RFC_TYPE_DESC_HANDLE>(handles().description(p.typeDesc)) : nullptr;
    copyName(out.defaultValue, p.defaultValue);
    copyName(out.parameterText, p.text);
    out.optional = p.optional ? 1 : 0;
}

void fillField(RFC_FIELD_DESC& out, const sapsim::FieldDescription& f)
{
    out = RFC_FIELD_DESC{};
    copyName(out.name, f.name);
    out.type = static_cast<RFCTYPE>(f.type);
    out.nucLength = f.nucLength;
    out.nucOffset = f.nucOffset;
    out.ucLength = f.ucLength;
    out.ucOffset = f.ucOffset;
    out.decimals = f.decimals;
}

RfcFailure notFound(const std::wstring& what) { return RfcFailure::invalidParameter(what + L" not found"); }

} // namespace

// The description is registered without an owner, so the returned handle stays valid after the
// function itself is destroyed.
RFC_FUNCTION_DESC_HANDLE RfcDescribeFunction(RFC_FUNCTION_HANDLE function, RFC_ERROR_INFO* errorInfo)
{
    return guardedHandle<RFC_FUNCTION_DESC_HANDLE>(errorInfo, [&] {
        return toHandle<RFC_FUNCTION_DESC_HANDLE>(handles().description(functionOf(function).data.descriptionRef()));
    });
}

RFC_TYPE_DESC_HANDLE RfcDescribeType(DATA_CONTAINER_HANDLE container, RFC_ERROR_INFO* errorInfo)
{
    return guardedHandle<RFC_TYPE_DESC_HANDLE>(errorInfo, [&] {
        ContainerObject& c = containerOf(container);
        // Tables and single rows both answer with the table's row type. A function handle has
        // already failed in containerOf.
        const sapsim::TypeRef& type = c.kind == ContainerObject::Kind::Structure ? c.record->typeRef()
                                                                                 : c.table->rowType();
        return toHandle<RFC_TYPE_DESC_HANDLE>(handles().description(type));
    });
}

RFC_RC RfcGetFunctionName(RFC_FUNCTION_DESC_HANDLE description, SAP_UC name[30 + 1], RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] {
        const auto d = functionDescriptionOf(description);
        copyName(&required(name, L"name"), 31, d->name());
    });
}

RFC_RC RfcGetParameterCount(RFC_FUNCTION_DESC_HANDLE description, unsigned* count, RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] {
        // Since C++17 the right side of an assignment runs first, so a bad description handle is
        // reported ahead of a null count.
        required(count, L"count") = static_cast<unsigned>(functionDescriptionOf(description)->parameters().size());
    });
}

RFC_RC RfcGetParameterDescByIndex(RFC_FUNCTION_DESC_HANDLE description, unsigned index, RFC_PARAMETER_DESC* parameter,
                                  RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] {
        const auto d = functionDescriptionOf(description);
        // With 3 parameters, indexes 0 to 2 pass and 3 fails. The check comes before the struct is
        // touched, so a failed call leaves it as it was.
        if (index >= d->parameters().size())
            throw notFound(L"parameter index " + std::to_wstring(index));
        fillParameter(required(parameter, L"parameter"), d->parameters()[index]);
    });
}

RFC_RC RfcGetParameterDescByName(RFC_FUNCTION_DESC_HANDLE description, const SAP_UC* name,
                                 RFC_PARAMETER_DESC* parameter, RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] {
        const auto d = functionDescriptionOf(description);
        const std::wstring parameterName = nameOf(name);
        const auto index = d->parameterIndex(parameterName);
        // Only a missing match fails here; position 0 is a valid hit and is read through *index.
        if (!index)
            throw notFound(L"parameter " + parameterName);
        fillParameter(required(parameter, L"parameter"), d->parameters()[*index]);
    });
}

RFC_RC RfcGetTypeName(RFC_TYPE_DESC_HANDLE type, SAP_UC name[30 + 1], RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] {
        const auto t = typeDescriptionOf(type);
        copyName(&required(name, L"name"), 31, t->name());
    });
}

RFC_RC RfcGetFieldCount(RFC_TYPE_DESC_HANDLE type, unsigned* count, RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] {
        required(count, L"count") = static_cast<unsigned>(typeDescriptionOf(type)->fields().size());
    });
}

RFC_RC RfcGetFieldDescByIndex(RFC_TYPE_DESC_HANDLE type, unsigned index, RFC_FIELD_DESC* field,
                              RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] {
        const auto t = typeDescriptionOf(type);
        if (index >= t->fields().size())
            throw notFound(L"field index " + std::to_wstring(index));
        // A null field pointer is only noticed here, so a bad type handle or index is reported
        // first.
        fillField(required(field, L"field"), t->fields()[index]);
    });
}

RFC_RC RfcGetFieldDescByName(RFC_TYPE_DESC_HANDLE type, const SAP_UC* name, RFC_FIELD_DESC* field,
                             RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] {
        const auto t = typeDescriptionOf(type);
        // The type handle is resolved before the name is looked at, so with both bad the invalid
        // handle is what gets reported.
        const std::wstring fieldName = nameOf(name);
        const auto index = t->fieldIndex(fieldName);
        if (!index)
            throw notFound(L"field " + fieldName);
        fillField(required(field, L"field"), t->fields()[*index]);
    });
}

RFC_RC RfcGetTypeLength(RFC_TYPE_DESC_HANDLE type, unsigned* nucLength, unsigned* ucLength,
                        RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] {
        const auto t = typeDescriptionOf(type);
        // Either output may be null when the caller wants only one length; the type handle is
        // checked regardless.
        if (nucLength)
            *nucLength = t->nucLength();
        if (ucLength)
            *ucLength = t->ucLength();
    });
}
