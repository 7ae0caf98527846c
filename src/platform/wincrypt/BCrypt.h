#pragma once
// Stand-in for the CNG (BCrypt) calls the agent makes: the "AES" provider in
// CBC mode with optional PKCS#7 block padding, the "RNG" provider, the
// properties "ObjectLength" and "BlockLength", and key import, export and
// generation in the "OpaqueKeyBlob" form (OpaqueKeyBlob.h). OpenSSL does the
// work; every length is checked here before OpenSSL sees a pointer.
#include "NtStatus.h"

#include <cstdint>

namespace zl::platform {

using ULONG = std::uint32_t;
using UCHAR = unsigned char;

struct BCryptAlgorithm;
struct BCryptKey;
using BCRYPT_ALG_HANDLE = BCryptAlgorithm*;
using BCRYPT_KEY_HANDLE = BCryptKey*;

inline constexpr wchar_t BCRYPT_AES_ALGORITHM[] = L"AES";
inline constexpr wchar_t BCRYPT_RNG_ALGORITHM[] = L"RNG";
inline constexpr wchar_t BCRYPT_OBJECT_LENGTH[] = L"ObjectLength";
inline constexpr wchar_t BCRYPT_BLOCK_LENGTH[] = L"BlockLength";
inline constexpr wchar_t BCRYPT_OPAQUE_KEY_BLOB[] = L"OpaqueKeyBlob";

constexpr ULONG BCRYPT_BLOCK_PADDING = 0x00000001;

// `implementation` must be null: there is one implementation per algorithm.
NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, const wchar_t* algId,
                                     const wchar_t* implementation, ULONG flags);
NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags);

// ULONG properties; a null output asks only for the size.
NTSTATUS BCryptGetProperty(BCRYPT_ALG_HANDLE algorithm, const wchar_t* property, UCHAR* output, ULONG outputSize,
                           ULONG* resultSize, ULONG flags);

// The key lives in the handle, not in `keyObject`; the buffer, when given,
// must be at least "ObjectLength" bytes as CNG requires.
NTSTATUS BCryptImportKey(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE importKey, const wchar_t* blobType,
                         BCRYPT_KEY_HANDLE* key, UCHAR* keyObject, ULONG keyObjectSize, const UCHAR* input,
                         ULONG inputSize, ULONG flags);
// The AES-256 key is the first 32 bytes of `secret`, which must be at least that long.
NTSTATUS BCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE* key, UCHAR* keyObject,
                                    ULONG keyObjectSize, const UCHAR* secret, ULONG secretSize, ULONG flags);
NTSTATUS BCryptExportKey(BCRYPT_KEY_HANDLE key, BCRYPT_KEY_HANDLE exportKey, const wchar_t* blobType, UCHAR* output,
                         ULONG outputSize, ULONG* resultSize, ULONG flags);
NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE key);

// CBC with a 16-byte IV, updated in place to the last ciphertext block as CNG
// does. A null output asks only for the size. `paddingInfo` must be null.
NTSTATUS BCryptEncrypt(BCRYPT_KEY_HANDLE key, const UCHAR* input, ULONG inputSize, void* paddingInfo, UCHAR* iv,
                       ULONG ivSize, UCHAR* output, ULONG outputSize, ULONG* resultSize, ULONG flags);
NTSTATUS BCryptDecrypt(BCRYPT_KEY_HANDLE key, const UCHAR* input, ULONG inputSize, void* paddingInfo, UCHAR* iv,
                       ULONG ivSize, UCHAR* output, ULONG outputSize, ULONG* resultSize, ULONG flags);

NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, UCHAR* buffer, ULONG size, ULONG flags);

} // namespace zl::platform
