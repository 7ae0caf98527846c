/*
 * Turns the opaque numbers callers hold into live objects, and failures into return codes.
 * HandleTable keeps the objects under one mutex; the lookup functions search it and throw one
 * common failure when a number is unknown or belongs to another kind. Inside guarded, such a throw
 * ends in setError, which fills the caller's error record and yields the code to return. Removing
 * a handle also takes down the handles registered under it.
 */
#include "sapnwrfc/Handles.h"

#include "win/Unicode.h"

#include <algorithm>
#include <cwchar>

namespace zl::platform::sapnwrfc {

// Values cross between the simulator's enums and the SDK's by plain casts, as in setError. Each
// check pins one value, so an edit that shifts it on one side only stops the build.
static_assert(static_cast<int>(sapsim::RfcType::Int8) == RFCTYPE_INT8);
static_assert(static_cast<int>(sapsim::RfcType::DecF34) == RFCTYPE_DECF34);
static_assert(static_cast<int>(sapsim::ReturnCode::TableMoveEof) == RFC_TABLE_MOVE_EOF);
static_assert(static_cast<int>(sapsim::ErrorGroup::ExternalAuthorizationFailure) == EXTERNAL_AUTHORIZATION_FAILURE);

// Successive handles are 0x10000, 0x10010, 0x10020. None of these is 0, which leaves 0 free to
// mean no owner.
std::uintptr_t HandleTable::add(Entry entry, std::uintptr_t owner)
{
    std::lock_guard lock(mutex_);
    const std::uintptr_t handle = next_;
    next_ += 16;
    entries_.emplace(handle, std::move(entry));
    if (owner)
        owned_[owner].push_back(handle);
    return handle;
}

template <typename Ref> std::uintptr_t HandleTable::describe(const Ref& description)
{
    {
        // The inner block releases the lock before add, which takes the same non-recursive mutex
        // and would otherwise deadlock.
        std::lock_guard lock(mutex_);
        if (const auto it = descriptions_.find(description.get()); it != descriptions_.end())
            return it->second;
    }
    const std::uintptr_t handle = add(description);
    std::lock_guard lock(mutex_);
    descriptions_.emplace(description.get(), handle);
    return handle;
}

std::uintptr_t HandleTable::description(const sapsim::FunctionRef& description) { return describe(description); }
std::uintptr_t HandleTable::description(const sapsim::TypeRef& description) { return describe(description); }

// Walks the ownership tree with a work list instead of recursion, so handles owned by owned
// handles go too. An unknown handle matches nothing and is ignored.
void HandleTable::remove(std::uintptr_t handle)
{
    std::vector<Entry> doomed; // destroyed outside the lock
    {
        std::lock_guard lock(mutex_);
        std::vector<std::uintptr_t> pending{handle};
        while (!pending.empty()) {
            const std::uintptr_t h = pending.back();
            pending.pop_back();
            // A child removed earlier is still listed under its owner; its number finds nothing
            // here and, never being reissued, can't hit another object.
            if (const auto it = entries_.find(h); it != entries_.end()) {
                doomed.push_back(std::move(it->second));
                entries_.erase(it);
            }
            if (const auto it = owned_.find(h); it != owned_.end()) {
                pending.insert(pending.end(), it->second.begin(), it->second.end());
                owned_.erase(it);
            }
        }
    }
}

HandleTable& handles()
{
    static HandleTable* table = new HandleTable; // outlives every static that might still hold handles
    return *table;
}

RfcFailure invalidHandle()
{
    return RfcFailure(sapsim::ReturnCode::InvalidHandle, sapsim::ErrorGroup::ExternalRuntimeFailure,
                      L"RFC_INVALID_HANDLE", L"An invalid handle was passed to the API call");
}

// The reference points at the object held by the table, so it is good only until the handle is
// removed.
ConnectionObject& connectionOf(RFC_CONNECTION_HANDLE handle)
{
    auto* c = handles().find<ConnectionObject>(id(handle));
    if (!c)
        throw invalidHandle();
    return *c;
}

FunctionObject& functionOf(DATA_CONTAINER_HANDLE handle)
{
    auto* f = handles().find<FunctionObject>(id(handle));
    if (!f)
        throw invalidHandle();
    return *f;
}

ContainerObject& containerOf(DATA_CONTAINER_HANDLE handle)
{
    auto* c = handles().find<ContainerObject>(id(handle));
    if (!c)
        throw invalidHandle();
    return *c;
}

sapsim::Table& tableOf(RFC_TABLE_HANDLE handle)
{
    ContainerObject& c = containerOf(handle);
    // A Row handle also works through a table pointer, so the kind decides here, not the pointer.
    if (c.kind != ContainerObject::Kind::Table)
        throw invalidHandle();
    return *c.table;
}

sapsim::FunctionRef functionDescriptionOf(RFC_FUNCTION_DESC_HANDLE handle)
{
    const auto* d = handles().find<sapsim::FunctionRef>(id(handle));
    if (!d)
        throw invalidHandle();
    return *d;
}

sapsim::TypeRef typeDescriptionOf(RFC_TYPE_DESC_HANDLE handle)
{
    const auto* d = handles().find<sapsim::TypeRef>(id(handle));
    if (!d)
        throw invalidHandle();
    return *d;
}

FieldTarget fieldTargetOf(DATA_CONTAINER_HANDLE handle)
{
    if (auto* f = handles().find<FunctionObject>(id(handle)))
        return {&f->data.scalars(), &f->data};
    ContainerObject& c = containerOf(handle);
    switch (c.kind) {
    case ContainerObject::Kind::Structure: return {c.record, nullptr};
    // A table handle resolves to whichever row is current at this call, a row handle to the index
    // it stored.
    case ContainerObject::Kind::Table: return {&c.table->current(), nullptr};
    case ContainerObject::Kind::Row: return {&c.table->row(c.row), nullptr};
    }
    throw invalidHandle();
}

namespace {
template <std::size_t N> void copyText(SAP_UC (&target)[N], const std::wstring& text)
{
    const std::size_t n = std::min(text.size(), N - 1);
    std::wmemcpy(target, text.data(), n);
    target[n] = L'\0';
}
} // namespace

void clearError(RFC_ERROR_INFO* info)
{
    if (info) {
        info->code = RFC_OK;
        info->group = OK;
        info->key[0] = L'\0';
        info->message[0] = L'\0';
    }
}

// The code is returned even when the caller passed no record to fill.
RFC_RC setError(RFC_ERROR_INFO* info, const RfcFailure& failure)
{
    const auto rc = static_cast<RFC_RC>(failure.rc());
    if (info) {
        info->code = rc;
        info->group = static_cast<RFC_ERROR_GROUP>(failure.group());
        copyText(info->key, failure.key());
        copyText(info->message, failure.message());
    }
    return rc;
}

std::wstring nameOf(const SAP_UC* name)
{
    // Building a wstring from a null pointer is undefined, so null becomes a failure first; an
    // empty name passes through.
    if (!name)
        throw RfcFailure::invalidParameter(L"a name is required");
    return name;
}

} // namespace zl::platform::sapnwrfc
