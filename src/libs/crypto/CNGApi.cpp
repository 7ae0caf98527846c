/*
 * Wraps the platform's CNG and DPAPI calls in objects that own their handles and memory. A
 * provider is opened first, a key is then imported from an opaque blob or generated from a secret,
 * and encrypt and decrypt both run through runCipher. Results travel in CNGVarBuf, which zeroes
 * its bytes before giving them up. A failed system call ends in a CNGException.
 */
#include "CNGApi.h"

#include "CryptoExceptions.h"
#include "util/SystemInfo.h"
#include "wincrypt/Dpapi.h"

#include <algorithm>
#include <cstring>
#include <fmt/xchar.h>
#include <gsl/narrow>
#include <gsl/util>
#include <openssl/crypto.h>

namespace zl::abap::crypto {

namespace pf = zl::platform;

namespace {

// Runs a DPAPI call on `in` and copies its result into `out`, freeing the
// system's buffer on every way out.
template <typename DpapiCall>
void runDpapi(DpapiCall call, const CNGVarBuf& in, CNGVarBuf& out, std::source_location location)
{
    // The structure has no const pointer, hence the cast. A size that does not fit a DWORD throws
    // instead of being cut.
    pf::DATA_BLOB input{gsl::narrow<DWORD>(in.size()), const_cast<unsigned char*>(in.bytes())};
    pf::DATA_BLOB output;
    // The flag asks for machine scope rather than that of one user account. The error text is
    // fetched directly after the failed call, before another call can replace the last error.
    if (!call(&input, nullptr, nullptr, nullptr, nullptr, pf::CRYPTPROTECT_LOCAL_MACHINE, &output))
        throw CNGException(util::formatLastError(), location);
    const auto release = gsl::finally([&] { pf::LocalFree(output.pbData); });
    // The copy is complete before the assignment wipes the old content of out, so in and out may
    // be the same buffer. After a failed call out is unchanged.
    out = CNGVarBuf(std::span<const std::byte>(reinterpret_cast<const std::byte*>(output.pbData), output.cbData));
}

pf::ULONG ulongSize(std::size_t size) { return gsl::narrow<pf::ULONG>(size); }

} // namespace

// A size of zero allocates nothing and leaves a null pointer; otherwise the bytes start as zero.
CNGVarBuf::CNGVarBuf(std::size_t size) : data_(size ? std::make_unique<std::byte[]>(size) : nullptr), size_(size) {}

CNGVarBuf::CNGVarBuf(std::span<const std::byte> bytes) : CNGVarBuf(bytes.size())
{
    if (!bytes.empty())
        std::memcpy(data_.get(), bytes.data(), bytes.size());
}

// The size is taken along with the pointer, so the emptied buffer reports zero and its destructor
// has nothing to wipe.
CNGVarBuf::CNGVarBuf(CNGVarBuf&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0))
{
}

CNGVarBuf& CNGVarBuf::operator=(CNGVarBuf&& other) noexcept
{
    // Without this test a self-assignment would wipe and free the very bytes it is meant to keep.
    if (this != &other) {
        // The old bytes must be zeroed here, since assigning the pointer alone would free them as
        // they are.
        release();
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

CNGVarBuf::~CNGVarBuf() { release(); }

// Only ever cuts; a size equal or larger is ignored. Cutting 32 bytes to 20 zeroes bytes 20 to 31
// and keeps the allocation.
void CNGVarBuf::shrink(std::size_t size) noexcept
{
    if (size >= size_)
        return;
    OPENSSL_cleanse(data_.get() + size, size_ - size);
    size_ = size;
}

// Uses OPENSSL_cleanse because a compiler may drop a plain memset on memory that is about to be
// freed.
void CNGVarBuf::release() noexcept
{
    // The capacity may be larger than the size after a shrink, but the cut
    // tail was zeroed then.
    if (data_ && size_ > 0)
        OPENSSL_cleanse(data_.get(), size_);
    data_.reset();
    size_ = 0;
}

// Does not return. The NTSTATUS is first turned into a Win32 error code, for which the system
// message is then looked up.
void ThrowBCryptError(long status, std::source_location location)
{
    throw CNGException(util::formatSystemMessage(pf::RtlNtStatusToDosError(static_cast<pf::NTSTATUS>(status))),
                       location);
}

CNGProvider::CNGProvider(const wchar_t* algorithm, const wchar_t* implementation, unsigned long flags)
{
    const pf::NTSTATUS status = pf::BCryptOpenAlgorithmProvider(&handle_, algorithm, implementation,
                                                                gsl::narrow<pf::ULONG>(flags));
    if (!pf::BCRYPT_SUCCESS(status)) {
        handle_ = nullptr;
        // Null names are replaced by empty texts, because a null string must not be passed to the
        // formatter.
        throw CNGException(fmt::format(L"Cannot open algorithm provider {}, algID: {}, impl: {}",
                                       pf::RtlNtStatusToDosError(status), algorithm ? algorithm : L"",
                                       implementation ? implementation : L""));
    }
}

CNGProvider::~CNGProvider()
{
    if (handle_)
        pf::BCryptCloseAlgorithmProvider(handle_, 0);
}

// Fits only properties that are a single ULONG, since the system is given room for just that.
unsigned long CNGProvider::getULongProperty(const wchar_t* name) const
{
    pf::ULONG value = 0;
    pf::ULONG written = 0;
    const pf::NTSTATUS status =
        pf::BCryptGetProperty(handle_, name, reinterpret_cast<pf::UCHAR*>(&value), sizeof value, &written, 0);
    if (!pf::BCRYPT_SUCCESS(status))
        ThrowBCryptError(status);
    return value;
}

// CNG keeps the imported key's state inside keyObject_, whose size the provider dictates. This
// memory must therefore stay in place for as long as the handle exists.
CNGKey::CNGKey(const CNGProvider& provider, std::span<const std::byte> opaqueBlob)
    : keyObject_(provider.getULongProperty(pf::BCRYPT_OBJECT_LENGTH))
{
    const pf::NTSTATUS status = pf::BCryptImportKey(
        provider.handle(), nullptr, pf::BCRYPT_OPAQUE_KEY_BLOB, &handle_, keyObject_.bytes(),
        ulongSize(keyObject_.size()), reinterpret_cast<const pf::UCHAR*>(opaqueBlob.data()),
        ulongSize(opaqueBlob.size()), 0);
    if (!pf::BCRYPT_SUCCESS(status)) {
        handle_ = nullptr;
        ThrowBCryptError(status);
    }
}

// The Generated tag separates this constructor from the one that takes a blob, as the other
// arguments have the same types.
CNGKey CNGKey::generate(const CNGProvider& provider, std::span<const std::byte> secret)
{
    return CNGKey(Generated{}, provider, secret);
}

CNGKey::CNGKey(Generated, const CNGProvider& provider, std::span<const std::byte> secret)
{
    // With no key object passed, CNG allocates that memory itself, so keyObject_ stays empty for
    // generated keys.
    const pf::NTSTATUS status =
        pf::BCryptGenerateSymmetricKey(provider.handle(), &handle_, nullptr, 0,
                                       reinterpret_cast<const pf::UCHAR*>(secret.data()), ulongSize(secret.size()), 0);
    if (!pf::BCRYPT_SUCCESS(status)) {
        handle_ = nullptr;
        ThrowBCryptError(status);
    }
}

CNGVarBuf CNGKey::exportOpaqueBlob() const
{
    pf::ULONG needed = 0;
    // Called without a buffer, the export only reports the size it needs; the second call fills a
    // buffer of that size.
    pf::NTSTATUS status = pf::BCryptExportKey(handle_, nullptr, pf::BCRYPT_OPAQUE_KEY_BLOB, nullptr, 0, &needed, 0);
    if (!pf::BCRYPT_SUCCESS(status))
        ThrowBCryptError(status);
    CNGVarBuf blob(needed);
    pf::ULONG written = 0;
    status = pf::BCryptExportKey(handle_, nullptr, pf::BCRYPT_OPAQUE_KEY_BLOB, blob.bytes(), needed, &written, 0);
    if (!pf::BCRYPT_SUCCESS(status))
        ThrowBCryptError(status);
    blob.shrink(written);
    return blob;
}

CNGKey::~CNGKey()
{
    // The handle goes first. Members are destroyed after this body, so keyObject_ is still there
    // while CNG takes the key down.
    if (handle_)
        pf::BCryptDestroyKey(handle_);
}

namespace {

using CipherCall = pf::NTSTATUS (*)(pf::BCRYPT_KEY_HANDLE, const pf::UCHAR*, pf::ULONG, void*, pf::UCHAR*, pf::ULONG,
                                    pf::UCHAR*, pf::ULONG, pf::ULONG*, pf::ULONG);

// Sizes the output with a first call, then runs the cipher; both calls get the
// same private copy of the IV, since CNG updates the IV it is given.
CNGVarBuf runCipher(CipherCall call, pf::BCRYPT_KEY_HANDLE key, std::span<const std::byte> iv,
                    std::span<const std::byte> input)
{
    // Empty input skips the cipher in both directions, so it comes back empty from a round trip.
    // With block padding, encrypting nothing would otherwise produce a whole block of padding.
    if (input.empty())
        return {};
    CNGVarBuf ivCopy(iv);
    const auto* in = reinterpret_cast<const pf::UCHAR*>(input.data());
    pf::ULONG needed = 0;
    pf::NTSTATUS status = call(key, in, ulongSize(input.size()), nullptr, ivCopy.bytes(), ulongSize(ivCopy.size()),
                               nullptr, 0, &needed, pf::BCRYPT_BLOCK_PADDING);
    if (!pf::BCRYPT_SUCCESS(status))
        ThrowBCryptError(status);
    CNGVarBuf output(needed);
    pf::ULONG written = 0;
    status = call(key, in, ulongSize(input.size()), nullptr, ivCopy.bytes(), ulongSize(ivCopy.size()),
                  output.bytes(), needed, &written, pf::BCRYPT_BLOCK_PADDING);
    if (!pf::BCRYPT_SUCCESS(status))
        ThrowBCryptError(status);
    // When decrypting, the length of the padding is known only afterwards. With 16-byte blocks,
    // one block holding 5 bytes of text is sized at 16 and then cut to 5, which also zeroes the
    // rest.
    output.shrink(written);
    return output;
}

} // namespace

// The caller's IV is not changed, so the same span can be passed to decrypt afterwards.
CNGVarBuf CNGKey::encrypt(std::span<const std::byte> iv, std::span<const std::byte> plain) const
{
    return runCipher(&pf::BCryptEncrypt, handle_, iv, plain);
}

CNGVarBuf CNGKey::decrypt(std::span<const std::byte> iv, std::span<const std::byte> cipher) const
{
    return runCipher(&pf::BCryptDecrypt, handle_, iv, cipher);
}

void Unprotect(const CNGVarBuf& in, CNGVarBuf& out)
{
    // The location is taken here, so an error names this function and not its caller.
    runDpapi(&pf::CryptUnprotectData, in, out, std::source_location::current());
}

void Protect(const CNGVarBuf& in, CNGVarBuf& out)
{
    runDpapi(&pf::CryptProtectData, in, out, std::source_location::current());
}

} // namespace zl::abap::crypto
