/*
 * Implements length-prefixed wide strings on malloc and a reference-counted owner for them. A BSTR
 * points at its characters while its byte length sits in a header in front, so it must be released
 * through SysFreeString and not with free. Copies of a _bstr_t share one Data block whose atomic
 * count decides who deletes it, and Data in turn frees the BSTR. Operations that change a value
 * build or adopt another block, so other sharers keep their text.
 */
#include "Bstr.h"

#include "ComError.h"
#include "Unicode.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

namespace {
// Layout of a BSTR allocation: [uint32 byte length][padding][characters][NUL].
constexpr std::size_t kHeader = alignof(std::max_align_t);

std::uint32_t& byteLengthOf(BSTR s)
{
    return *reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(s) - kHeader);
}

} // namespace

// With a 4-byte wchar_t and a 16-byte header, three characters take 16 + 4 * 4 = 32 bytes, and the
// prefix holds 12 because it leaves out the NUL.
BSTR SysAllocStringLen(const wchar_t* s, std::uint32_t len)
{
    const std::size_t bytes = kHeader + (static_cast<std::size_t>(len) + 1) * sizeof(wchar_t);
    auto* raw = static_cast<char*>(std::malloc(bytes));
    if (!raw)
        return nullptr;
    auto* chars = reinterpret_cast<wchar_t*>(raw + kHeader);
    if (s)
        std::wmemcpy(chars, s, len);
    else
        std::wmemset(chars, 0, len);
    chars[len] = 0;
    byteLengthOf(chars) = static_cast<std::uint32_t>(len * sizeof(wchar_t));
    return chars;
}

BSTR SysAllocString(const wchar_t* s)
{
    return s ? SysAllocStringLen(s, static_cast<std::uint32_t>(std::wcslen(s))) : nullptr;
}

void SysFreeString(BSTR s)
{
    if (s)
        std::free(reinterpret_cast<char*>(s) - kHeader);
}

// Reads the prefix in front of the pointer, so `s` must come from the allocators above; an
// ordinary wchar_t* has no such header.
std::uint32_t SysStringLen(BSTR s)
{
    return s ? byteLengthOf(s) / sizeof(wchar_t) : 0;
}

struct _bstr_t::Data {
    std::atomic<long> refs{1};
    BSTR str = nullptr;
    ~Data() { SysFreeString(str); }
};

namespace {
BSTR allocOrThrow(const wchar_t* s, std::size_t len)
{
    // Keeps the byte length within the 32-bit prefix, and the cast below from cutting off the
    // length.
    if (len > 0xFFFFFFFEu / sizeof(wchar_t))
        _com_issue_error(E_OUTOFMEMORY);
    BSTR b = SysAllocStringLen(s, static_cast<std::uint32_t>(len));
    if (!b)
        _com_issue_error(E_OUTOFMEMORY);
    return b;
}
} // namespace

_bstr_t::_bstr_t(const _bstr_t& other) noexcept : data_(other.data_)
{
    // Relaxed order is enough for adding a reference, because the one held by `other` already
    // keeps the block alive.
    if (data_)
        data_->refs.fetch_add(1, std::memory_order_relaxed);
}

_bstr_t::_bstr_t(_bstr_t&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }

_bstr_t::_bstr_t(const wchar_t* s)
{
    if (s) {
        data_ = new Data;
        data_->str = allocOrThrow(s, std::wcslen(s));
    }
}

_bstr_t::_bstr_t(const char* s)
{
    if (s) {
        const std::wstring wide = zl::platform::utf8ToWide(s);
        data_ = new Data;
        data_->str = allocOrThrow(wide.data(), wide.size());
    }
}

_bstr_t::_bstr_t(BSTR s, bool copy)
{
    if (!s)
        return;
    data_ = new Data;
    // Copying by stored length preserves embedded NULs. Without a copy, SysFreeString will later
    // receive this very pointer.
    data_->str = copy ? allocOrThrow(s, SysStringLen(s)) : s;
}

_bstr_t::~_bstr_t() { release(); }

void _bstr_t::release() noexcept
{
    // fetch_sub returns the count before the subtraction, so 1 marks the last owner. The
    // acquire-release order makes the other owners' earlier accesses happen before the delete.
    if (data_ && data_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete data_;
    data_ = nullptr;
}

_bstr_t& _bstr_t::operator=(const _bstr_t& other) noexcept
{
    if (this != &other) {
        // If both objects already share one block, its count rises and falls back, and the buffer
        // survives.
        if (other.data_)
            other.data_->refs.fetch_add(1, std::memory_order_relaxed);
        release();
        data_ = other.data_;
    }
    return *this;
}

_bstr_t& _bstr_t::operator=(_bstr_t&& other) noexcept
{
    if (this != &other) {
        release();
        data_ = other.data_;
        other.data_ = nullptr;
    }
    return *this;
}

_bstr_t& _bstr_t::operator=(const wchar_t* s) { return *this = _bstr_t(s); }
_bstr_t& _bstr_t::operator=(const char* s) { return *this = _bstr_t(s); }

// The sum is a fresh block that is moved in, so earlier copies of this string do not see the
// change.
_bstr_t& _bstr_t::operator+=(const _bstr_t& other) { return *this = *this + other; }

_bstr_t operator+(const _bstr_t& a, const _bstr_t& b)
{
    // Null plus null stays null; if just one side is null, it counts as empty text.
    if (!a.GetBSTR() && !b.GetBSTR())
        return {};
    std::wstring joined{a.view()};
    joined.append(b.view());
    auto* data = new _bstr_t::Data;
    data->str = allocOrThrow(joined.data(), joined.size());
    return _bstr_t(data);
}

_bstr_t operator+(const wchar_t* a, const _bstr_t& b) { return _bstr_t(a) + b; }

_bstr_t::operator const wchar_t*() const noexcept { return GetBSTR(); }
_bstr_t::operator wchar_t*() const noexcept { return GetBSTR(); }
BSTR _bstr_t::GetBSTR() const noexcept { return data_ ? data_->str : nullptr; }
unsigned int _bstr_t::length() const noexcept { return SysStringLen(GetBSTR()); }

BSTR _bstr_t::copy() const
{
    BSTR s = GetBSTR();
    return s ? allocOrThrow(s, SysStringLen(s)) : nullptr;
}

void _bstr_t::Attach(BSTR s)
{
    release();
    if (s) {
        data_ = new Data;
        data_->str = s;
    }
}

BSTR _bstr_t::Detach()
{
    if (!data_)
        return nullptr;
    BSTR s;
    // A sole owner hands over its buffer and clears the pointer, so that deleting Data frees
    // nothing. A shared buffer is copied instead, leaving it to the other owners.
    if (data_->refs.load(std::memory_order_acquire) == 1) {
        s = data_->str;
        data_->str = nullptr;
    } else {
        s = copy();
    }
    release();
    return s;
}

int _bstr_t::compare(const _bstr_t& other) const noexcept
{
    const bool nullA = GetBSTR() == nullptr;
    const bool nullB = other.GetBSTR() == nullptr;
    if (nullA || nullB)
        return nullA == nullB ? 0 : (nullA ? -1 : 1);
    const int c = view().compare(other.view());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool _bstr_t::operator==(const wchar_t* s) const
{
    if (!s)
        return GetBSTR() == nullptr;
    // The right side ends at its first NUL but the left uses its full length, so "a", NUL, "b"
    // does not equal L"a".
    return GetBSTR() != nullptr && view() == std::wstring_view{s};
}

std::size_t std::hash<_bstr_t>::operator()(const _bstr_t& s) const noexcept
{
    // FNV-1a over UTF-16 code units, low byte first, up to the first NUL.
    const wchar_t* p = s.GetBSTR();
    if (!p)
        return 0;
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](std::uint16_t unit) {
        h = (h ^ (unit & 0xFFu)) * 0x100000001b3ull;
        h = (h ^ (unit >> 8)) * 0x100000001b3ull;
    };
    for (; *p; ++p) {
        auto cp = static_cast<std::uint32_t>(*p);
        // A wide character above 0xFFFF is split into its surrogate pair: 0x1F600 minus 0x10000 is
        // 0xF600, which gives 0xD83D and 0xDE00. The hash is thus the same whether wchar_t holds
        // UTF-16 or UTF-32.
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            mix(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
            mix(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            mix(static_cast<std::uint16_t>(cp > 0xFFFF ? 0xFFFD : cp));
        }
    }
    return static_cast<std::size_t>(h);
}
