/*
 * Represents each provider and each key as a heap object whose address is the handle. A caller
 * opens a provider, makes a key through it by import or generation, encrypts or decrypts with that
 * key, and ends both with their closing calls. A key holds its own copy of the key bytes and no
 * link to the provider. Encryption and decryption share one routine that checks, runs the cipher
 * in a scratch buffer and copies the result out. Results are NTSTATUS values, which the last
 * function turns into Win32 codes.
 */
#include "BCrypt.h"

#include "CipherContext.h"
#include "OpaqueKeyBlob.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <vector>

namespace zl::platform {

// The kind decides what a handle is good for: Aes for properties and keys, Rng for random bytes.
struct BCryptAlgorithm {
    enum class Kind { Aes, Rng } kind;
};

// Owns the key bytes and wipes them when deleted; OPENSSL_cleanse is used because a plain memset
// before the memory is freed could be optimized away.
struct BCryptKey {
    AesKey key{};
    ~BCryptKey() { OPENSSL_cleanse(key.data(), key.size()); }
};

namespace {

// What a caller must reserve for a key object; the key itself lives in the handle.
constexpr ULONG kAesObjectLength = 64;
// EVP takes int lengths and may write one block beyond the input.
constexpr ULONG kMaxCipherInput = INT_MAX - 2 * kAesBlockSize;

// Only `a` may be null, and a null name matches nothing; `b` is one of the header's constants.
bool sameName(const wchar_t* a, const wchar_t* b) { return a && std::wcscmp(a, b) == 0; }

bool isAes(BCRYPT_ALG_HANDLE algorithm) { return algorithm->kind == BCryptAlgorithm::Kind::Aes; }

// Checks shared by import and generation, done before any key material is touched. The order sets
// which status wins when several arguments are bad: the handle comes first.
NTSTATUS checkKeyTarget(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE* key, UCHAR* keyObject, ULONG keyObjectSize,
                        ULONG flags)
{
    if (!algorithm)
        return STATUS_INVALID_HANDLE;
    if (!isAes(algorithm))
        return STATUS_NOT_SUPPORTED;
    if (!key || flags != 0)
        return STATUS_INVALID_PARAMETER;
    // A null key object is accepted whatever its size; the length counts only when a buffer is
    // given.
    if (keyObject && keyObjectSize < kAesObjectLength)
        return STATUS_BUFFER_TOO_SMALL;
    return STATUS_SUCCESS;
}

// Copies the material, so the caller still has to wipe its own copy. `*key` is written only on
// success.
NTSTATUS newKey(const AesKey& material, BCRYPT_KEY_HANDLE* key)
{
    auto* created = new (std::nothrow) BCryptKey;
    if (!created)
        return STATUS_NO_MEMORY;
    created->key = material;
    *key = created;
    return STATUS_SUCCESS;
}

// One CBC pass through OpenSSL into `work`; returns the produced length or -1.
int runCbc(bool encrypt, bool padded, const AesKey& key, const UCHAR* iv, const UCHAR* input, ULONG inputSize,
           std::vector<UCHAR>& work)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), padded ? 1 : 0) != 1)
        return -1;
    int produced = 0;
    int last = 0;
    // Skipped for empty input, whose pointer may be null. With padding, encryption still yields
    // one full block from the final call below.
    if (inputSize > 0 &&
        EVP_CipherUpdate(ctx.get(), work.data(), &produced, input, static_cast<int>(inputSize)) != 1)
        return -1;
    // Writes after the bytes produced so far. When decrypting with padding, malformed padding is
    // detected here.
    if (EVP_CipherFinal_ex(ctx.get(), work.data() + produced, &last) != 1)
        return -1;
    return produced + last;
}

// Validates everything first, then answers a size query or runs the cipher. `output`,
// `*resultSize` and `iv` are changed only on success, and a size query leaves the IV alone.
NTSTATUS cbc(bool encrypt, BCRYPT_KEY_HANDLE key, const UCHAR* input, ULONG inputSize, void* paddingInfo, UCHAR* iv,
             ULONG ivSize, UCHAR* output, ULONG outputSize, ULONG* resultSize, ULONG flags)
{
    if (!key)
        return STATUS_INVALID_HANDLE;
    if (!resultSize || paddingInfo || (flags & ~BCRYPT_BLOCK_PADDING) != 0 || (inputSize > 0 && !input))
        return STATUS_INVALID_PARAMETER;
    if (!iv || ivSize != kAesBlockSize)
        return STATUS_INVALID_PARAMETER;
    const bool padded = (flags & BCRYPT_BLOCK_PADDING) != 0;
    // Keeps the cast to int and the scratch size below from overflowing.
    if (inputSize > kMaxCipherInput)
        return STATUS_INVALID_BUFFER_SIZE;
    // Only padded encryption can take a partial block; 20 bytes are fine there but refused in the
    // other three modes.
    if ((!encrypt || !padded) && inputSize % kAesBlockSize != 0)
        return STATUS_INVALID_BUFFER_SIZE;
    // Padded ciphertext has at least one block, since even empty plaintext is padded to 16 bytes.
    if (!encrypt && padded && inputSize == 0)
        return STATUS_INVALID_BUFFER_SIZE;

    // Padding always adds 1 to 16 bytes: 0 becomes 16, 16 becomes 32 and 20 becomes 32. For
    // decryption this is an upper bound, as the padding to be removed isn't known yet.
    const ULONG required =
        encrypt && padded ? static_cast<ULONG>((inputSize / kAesBlockSize + 1) * kAesBlockSize) : inputSize;
    if (!output) {
        *resultSize = required;
        return STATUS_SUCCESS;
    }
    // Decryption isn't refused here, because its true length may be smaller: 32 padded bytes
    // decrypt to between 16 and 31. That case is checked after the pass.
    if (encrypt && outputSize < required)
        return STATUS_BUFFER_TOO_SMALL;

    // The two spare blocks leave room for the padding block and for what EVP may write beyond the
    // input.
    std::vector<UCHAR> work(inputSize + 2 * kAesBlockSize);
    const int produced = runCbc(encrypt, padded, key->key, iv, input, inputSize, work);
    NTSTATUS status = STATUS_SUCCESS;
    // A failed decryption is reported as bad data, which RtlNtStatusToDosError turns into
    // ERROR_CRC; a failed encryption is a general failure.
    if (produced < 0)
        status = encrypt ? STATUS_UNSUCCESSFUL : STATUS_DATA_ERROR;
    else if (static_cast<ULONG>(produced) > outputSize)
        status = STATUS_BUFFER_TOO_SMALL;
    if (BCRYPT_SUCCESS(status)) {
        std::memcpy(output, work.data(), static_cast<std::size_t>(produced));
        *resultSize = static_cast<ULONG>(produced);
        // CNG leaves the last ciphertext block in the IV, ready to chain the next call.
        const UCHAR* cipher = encrypt ? output : input;
        const ULONG cipherSize = encrypt ? static_cast<ULONG>(produced) : inputSize;
        // An empty unpadded call has no ciphertext block, so the IV stays as it was.
        if (cipherSize >= kAesBlockSize)
            std::memcpy(iv, cipher + cipherSize - kAesBlockSize, kAesBlockSize);
    }
    // Runs on failure too, because the buffer may hold decrypted text even when nothing is handed
    // out.
    OPENSSL_cleanse(work.data(), work.size());
    return status;
}

} // namespace

// On success the caller owns the handle and must give it to BCryptCloseAlgorithmProvider; on
// failure `*algorithm` is left unwritten.
NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, const wchar_t* algId,
                                     const wchar_t* implementation, ULONG flags)
{
    if (!algorithm || !algId || flags != 0)
        return STATUS_INVALID_PARAMETER;
    if (implementation)
        return STATUS_NOT_FOUND;
    BCryptAlgorithm::Kind kind;
    if (sameName(algId, BCRYPT_AES_ALGORITHM))
        kind = BCryptAlgorithm::Kind::Aes;
    else if (sameName(algId, BCRYPT_RNG_ALGORITHM))
        kind = BCryptAlgorithm::Kind::Rng;
    else
        return STATUS_NOT_FOUND;
    auto* opened = new (std::nothrow) BCryptAlgorithm{kind};
    if (!opened)
        return STATUS_NO_MEMORY;
    *algorithm = opened;
    return STATUS_SUCCESS;
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags)
{
    if (!algorithm)
        return STATUS_INVALID_HANDLE;
    if (flags != 0)
        return STATUS_INVALID_PARAMETER;
    delete algorithm;
    return STATUS_SUCCESS;
}

NTSTATUS BCryptGetProperty(BCRYPT_ALG_HANDLE algorithm, const wchar_t* property, UCHAR* output, ULONG outputSize,
                           ULONG* resultSize, ULONG flags)
{
    if (!algorithm)
        return STATUS_INVALID_HANDLE;
    if (!property || !resultSize || flags != 0)
        return STATUS_INVALID_PARAMETER;
    // An Rng provider has neither property, so each query on it ends in STATUS_NOT_SUPPORTED.
    ULONG value = 0;
    if (isAes(algorithm) && sameName(property, BCRYPT_OBJECT_LENGTH))
        value = kAesObjectLength;
    else if (isAes(algorithm) && sameName(property, BCRYPT_BLOCK_LENGTH))
        value = kAesBlockSize;
    else
        return STATUS_NOT_SUPPORTED;
    *resultSize = sizeof value;
    if (!output)
        return STATUS_SUCCESS;
    // The size has been stored by now, so a caller with too small a buffer still learns what is
    // needed.
    if (outputSize < sizeof value)
        return STATUS_BUFFER_TOO_SMALL;
    // Copied bytewise, since a UCHAR buffer needn't be aligned for a ULONG.
    std::memcpy(output, &value, sizeof value);
    return STATUS_SUCCESS;
}

NTSTATUS BCryptImportKey(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE importKey, const wchar_t* blobType,
                         BCRYPT_KEY_HANDLE* key, UCHAR* keyObject, ULONG keyObjectSize, const UCHAR* input,
                         ULONG inputSize, ULONG flags)
{
    if (const NTSTATUS status = checkKeyTarget(algorithm, key, keyObject, keyObjectSize, flags); status != 0)
        return status;
    if (importKey || !sameName(blobType, BCRYPT_OPAQUE_KEY_BLOB))
        return STATUS_NOT_SUPPORTED;
    if (!input || inputSize < kAesKeySize)
        return STATUS_INVALID_PARAMETER;
    auto material = readOpaqueKeyBlob({input, inputSize});
    if (!material)
        return STATUS_INVALID_PARAMETER;
    // The status is kept so that the local copy of the key is wiped whether or not the handle
    // could be made.
    const NTSTATUS status = newKey(*material, key);
    OPENSSL_cleanse(material->data(), material->size());
    return status;
}

NTSTATUS BCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE* key, UCHAR* keyObject,
                                    ULONG keyObjectSize, const UCHAR* secret, ULONG secretSize, ULONG flags)
{
    if (const NTSTATUS status = checkKeyTarget(algorithm, key, keyObject, keyObjectSize, flags); status != 0)
        return status;
    if (!secret || secretSize < kAesKeySize)
        return STATUS_INVALID_PARAMETER;
    AesKey material{};
    std::memcpy(material.data(), secret, kAesKeySize);
    const NTSTATUS status = newKey(material, key);
    OPENSSL_cleanse(material.data(), material.size());
    return status;
}

// The blob has a fixed size, stored before the buffer is looked at, so both a null and a too small
// output tell the caller how much to reserve.
NTSTATUS BCryptExportKey(BCRYPT_KEY_HANDLE key, BCRYPT_KEY_HANDLE exportKey, const wchar_t* blobType, UCHAR* output,
                         ULONG outputSize, ULONG* resultSize, ULONG flags)
{
    if (!key)
        return STATUS_INVALID_HANDLE;
    if (exportKey || !sameName(blobType, BCRYPT_OPAQUE_KEY_BLOB))
        return STATUS_NOT_SUPPORTED;
    if (!resultSize || flags != 0)
        return STATUS_INVALID_PARAMETER;
    *resultSize = kOpaqueKeyBlobSize;
    if (!output)
        return STATUS_SUCCESS;
    if (outputSize < kOpaqueKeyBlobSize)
        return STATUS_BUFFER_TOO_SMALL;
    auto blob = makeOpaqueKeyBlob(key->key);
    std::memcpy(output, blob.data(), blob.size());
    // The blob contains the key, so the temporary is wiped once it has been copied out.
    OPENSSL_cleanse(blob.data(), blob.size());
    return STATUS_SUCCESS;
}

NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE key)
{
    if (!key)
        return STATUS_INVALID_HANDLE;
    // The destructor wipes the key bytes; the handle dangles afterwards and must not be used
    // again.
    delete key;
    return STATUS_SUCCESS;
}

NTSTATUS BCryptEncrypt(BCRYPT_KEY_HANDLE key, const UCHAR* input, ULONG inputSize, void* paddingInfo, UCHAR* iv,
                       ULONG ivSize, UCHAR* output, ULONG outputSize, ULONG* resultSize, ULONG flags)
{
    return cbc(true, key, input, inputSize, paddingInfo, iv, ivSize, output, outputSize, resultSize, flags);
}

NTSTATUS BCryptDecrypt(BCRYPT_KEY_HANDLE key, const UCHAR* input, ULONG inputSize, void* paddingInfo, UCHAR* iv,
                       ULONG ivSize, UCHAR* output, ULONG outputSize, ULONG* resultSize, ULONG flags)
{
    return cbc(false, key, input, inputSize, paddingInfo, iv, ivSize, output, outputSize, resultSize, flags);
}

NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, UCHAR* buffer, ULONG size, ULONG flags)
{
    if (!algorithm)
        return STATUS_INVALID_HANDLE;
    if (algorithm->kind != BCryptAlgorithm::Kind::Rng)
        return STATUS_NOT_SUPPORTED;
    // RAND_bytes takes an int length, hence the upper limit. A zero size succeeds without touching
    // the buffer, which may then be null.
    if ((size > 0 && !buffer) || flags != 0 || size > INT_MAX)
        return STATUS_INVALID_PARAMETER;
    if (size > 0 && RAND_bytes(buffer, static_cast<int>(size)) != 1)
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

// STATUS_UNSUCCESSFUL, returned here for failed encryption or random generation, has no case of
// its own and becomes ERROR_GEN_FAILURE, as does any status not listed.
DWORD RtlNtStatusToDosError(NTSTATUS status)
{
    switch (status) {
    case STATUS_SUCCESS: return ERROR_SUCCESS;
    case STATUS_INVALID_HANDLE: return ERROR_INVALID_HANDLE;
    case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
    case STATUS_NO_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_BUFFER_TOO_SMALL: return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_DATA_ERROR: return ERROR_CRC;
    case STATUS_NOT_SUPPORTED: return ERROR_NOT_SUPPORTED;
    case STATUS_INVALID_BUFFER_SIZE: return ERROR_INVALID_USER_BUFFER;
    case STATUS_NOT_FOUND: return ERROR_NOT_FOUND;
    default: return ERROR_GEN_FAILURE;
    }
}

} // namespace zl::platform
