#pragma once
// Handles of the SDK layer: opaque numbers, never reused, looked up in one
// process-wide table, so a stale or foreign handle is reported as invalid
// instead of being dereferenced.
#include "sapnwrfc/sapnwrfc.h"
#include "sapsim/DataContainer.h"
#include "sapsim/RfcFailure.h"
#include "sapsim/Session.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>

namespace zl::platform::sapnwrfc {

using sapsim::RfcFailure;

struct ConnectionObject {
    std::unique_ptr<sapsim::Session> session;
};

struct FunctionObject {
    explicit FunctionObject(sapsim::FunctionRef description) : data(std::move(description)) {}
    sapsim::FunctionData data;
    // Handles of its structure and table parameters, one per name.
    std::unordered_map<std::wstring, std::uintptr_t> parts;
};

// A structure, a table, or one row of a table.
struct ContainerObject {
    enum class Kind { Structure, Table, Row } kind;
    sapsim::Record* record = nullptr;
    sapsim::Table* table = nullptr;
    std::size_t row = 0;
    // Set for created and cloned containers, which the caller owns.
    std::unique_ptr<sapsim::Record> ownRecord;
    std::unique_ptr<sapsim::Table> ownTable;
    // The function whose structure parameter this is (to mark it supplied).
    sapsim::FunctionData* function = nullptr;
    std::wstring parameter;
};

// The record that field access on a handle reads and writes; `function` is
// set when the record holds a function's scalar parameters.
struct FieldTarget {
    sapsim::Record* record;
    sapsim::FunctionData* function;
};

class HandleTable {
public:
    using Entry = std::variant<sapsim::FunctionRef, sapsim::TypeRef, std::unique_ptr<ConnectionObject>,
                               std::unique_ptr<FunctionObject>, std::unique_ptr<ContainerObject>>;

    // `owner`: a handle whose removal removes this one too (0 for none).
    std::uintptr_t add(Entry entry, std::uintptr_t owner = 0);
    // The same handle for the same description, for the life of the process.
    std::uintptr_t description(const sapsim::FunctionRef& description);
    std::uintptr_t description(const sapsim::TypeRef& description);
    // Removes the handle and every handle it owns.
    void remove(std::uintptr_t handle);

    // Null when the handle is unknown or of another kind. Description
    // entries (FunctionRef, TypeRef) are never removed.
    template <typename T> T* find(std::uintptr_t handle);

private:
    template <typename Ref> std::uintptr_t describe(const Ref& description);

    std::mutex mutex_;
    std::unordered_map<std::uintptr_t, Entry> entries_;
    std::unordered_map<std::uintptr_t, std::vector<std::uintptr_t>> owned_;
    std::unordered_map<const void*, std::uintptr_t> descriptions_;
    std::uintptr_t next_ = 0x10000;
};

HandleTable& handles();

template <typename T> T* HandleTable::find(std::uintptr_t handle)
{
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(handle);
    if (it == entries_.end())
        return nullptr;
    if constexpr (std::is_same_v<T, sapsim::FunctionRef> || std::is_same_v<T, sapsim::TypeRef>) {
        return std::get_if<T>(&it->second);
    } else {
        auto* p = std::get_if<std::unique_ptr<T>>(&it->second);
        return p ? p->get() : nullptr;
    }
}

template <typename H> std::uintptr_t id(H handle) { return reinterpret_cast<std::uintptr_t>(handle); }
template <typename H> H toHandle(std::uintptr_t id) { return reinterpret_cast<H>(id); }

RfcFailure invalidHandle();
// Lookups that throw the invalid-handle failure.
ConnectionObject& connectionOf(RFC_CONNECTION_HANDLE handle);
FunctionObject& functionOf(DATA_CONTAINER_HANDLE handle);
ContainerObject& containerOf(DATA_CONTAINER_HANDLE handle);
sapsim::Table& tableOf(RFC_TABLE_HANDLE handle);
sapsim::FunctionRef functionDescriptionOf(RFC_FUNCTION_DESC_HANDLE handle);
sapsim::TypeRef typeDescriptionOf(RFC_TYPE_DESC_HANDLE handle);
FieldTarget fieldTargetOf(DATA_CONTAINER_HANDLE handle);

void clearError(RFC_ERROR_INFO* info);
RFC_RC setError(RFC_ERROR_INFO* info, const RfcFailure& failure);

// Runs `body` (returning nothing) with the error record cleared first and
// every failure turned into the record and its return code.
template <typename F> RFC_RC guarded(RFC_ERROR_INFO* info, F&& body)
{
    clearError(info);
    try {
        body();
        return RFC_OK;
    } catch (const RfcFailure& failure) {
        return setError(info, failure);
    } catch (const std::bad_alloc&) {
        return setError(info, RfcFailure(sapsim::ReturnCode::ExternalFailure,
                                         sapsim::ErrorGroup::ExternalRuntimeFailure, L"RFC_MEMORY_INSUFFICIENT",
                                         L"out of memory"));
    } catch (const std::exception& e) {
        return setError(info, RfcFailure(sapsim::ReturnCode::ExternalFailure,
                                         sapsim::ErrorGroup::ExternalRuntimeFailure, L"RFC_EXTERNAL_FAILURE",
                                         std::wstring(e.what(), e.what() + std::char_traits<char>::length(e.what()))));
    }
}

// As guarded, for calls that answer with a handle (null on failure).
template <typename H, typename F> H guardedHandle(RFC_ERROR_INFO* info, F&& body)
{
    H result = nullptr;
    guarded(info, [&] { result = body(); });
    return result;
}

// Text of a caller's name argument; a null name is an invalid parameter.
std::wstring nameOf(const SAP_UC* name);

} // namespace zl::platform::sapnwrfc
