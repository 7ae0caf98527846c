/*
 * Encrypts and authenticates caller data under a machine-wide key read from a file, and reverses
 * it. The two Crypt functions pass their arguments to protect and unprotect, which validate them,
 * load the key and hand over to seal or open. Those helpers return Win32 codes, and finish turns
 * the code into a BOOL plus the thread's last error. The key is read from disk on each call and
 * wiped afterwards, so the file is the only state shared between calls and processes. Result
 * buffers come from allocate and have to go back through LocalFree, which relies on the size
 * stored in front of them.
 */
#include "Dpapi.h"

#include "CipherContext.h"

#include "win/KnownFolders.h"
#include "win/UniqueFd.h"
#include "win/Win32Error.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zl::platform {
namespace {

constexpr std::size_t kMasterKeySize = 32;
constexpr std::size_t kHeaderSize = 16; // magic, version, padding, key id
constexpr std::size_t kKeyIdOffset = 8;
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kOverhead = kHeaderSize + kNonceSize + kTagSize;
// The overhead is 16 + 12 + 16 = 44 bytes, so protect takes at most INT_MAX - 44. The data length
// then fits the int that OpenSSL expects, and the whole blob fits a DWORD.
constexpr DWORD kMaxData = INT_MAX - kOverhead;
// The fifth byte is the format version, so comparing the full array rejects a different version
// together with a wrong magic.
constexpr unsigned char kDpapiMagic[5] = {'Z', 'L', 'D', 'P', 1};
constexpr mode_t kKeyFileMode = 0640;

// The master key, zeroed when it goes out of scope.
struct MasterKey {
    std::array<unsigned char, kMasterKeySize> bytes{};
    // A plain memset on an object about to die may be optimised away; OPENSSL_cleanse is not.
    ~MasterKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

    std::array<unsigned char, kKeyIdSize> id() const
    {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(bytes.data(), bytes.size(), digest);
        std::array<unsigned char, kKeyIdSize> keyId{};
        std::memcpy(keyId.data(), digest, kKeyIdSize);
        return keyId;
    }
};


// Callers must ignore `key` unless this returns ERROR_SUCCESS, as a failed read can leave it
// partly filled. protect relies on a missing file being reported as ERROR_FILE_NOT_FOUND.
DWORD loadMasterKey(const std::filesystem::path& path, MasterKey& key)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return win32ErrorFromErrno(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return win32ErrorFromErrno(errno);
    // A file of another size is an error and not a missing key, so protect does not replace it.
    if (!S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(kMasterKeySize))
        return ERROR_INVALID_DATA;
    std::size_t done = 0;
    while (done < kMasterKeySize) {
        const ssize_t n = ::read(fd.get(), key.bytes.data() + done, kMasterKeySize - done);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file here means the file shrank after fstat.
        if (n <= 0)
            return n == 0 ? ERROR_INVALID_DATA : ERROR_READ_FAULT;
        done += static_cast<std::size_t>(n);
    }
    return ERROR_SUCCESS;
}

// A write may take fewer bytes than asked: if 20 of 32 go out, the loop continues with the
// remaining 12. A return of 0 counts as failure, which keeps the loop from spinning.
bool writeAll(int fd, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes a fresh key beside `path` and links it into place, so that two
// processes protecting at once agree on whichever key landed first.
DWORD createMasterKey(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return win32ErrorFromErrno(ec.value());
    // The temporary file sits in the target's folder because a hard link cannot cross file
    // systems. mkostemp fills in the X's inside the string, so `temp` then holds the real name.
    std::string temp = path.string() + ".XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return win32ErrorFromErrno(errno);
    DWORD result = ERROR_SUCCESS;
    MasterKey fresh;
    // The folder's group is the agent's group; when it cannot be taken, the
    // creator's group stays, which only narrows who can read the key.
    struct stat folder {};
    if (::stat(path.parent_path().c_str(), &folder) == 0 && ::fchown(fd.get(), static_cast<uid_t>(-1), folder.st_gid) != 0)
        errno = 0;
    // mkostemp creates the file as 0600, and group read is added after the attempt to set the
    // group. The steps run in order and the first failure skips the rest; fsync precedes link, so
    // the final name appears only once the key bytes are flushed. The unlink runs in either case.
    if (::fchmod(fd.get(), kKeyFileMode) != 0 || RAND_bytes(fresh.bytes.data(), kMasterKeySize) != 1)
        result = ERROR_GEN_FAILURE;
    else if (!writeAll(fd.get(), fresh.bytes.data(), kMasterKeySize) || ::fsync(fd.get()) != 0)
        result = ERROR_WRITE_FAULT;
    else if (::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)
        result = win32ErrorFromErrno(errno);
    ::unlink(temp.c_str());
    // EEXIST from link still counts as success: another process got there first. The key generated
    // here may thus not be the one in the file, so the caller has to load it from `path`.
    return result;
}

// The header takes a full max_align_t so that the returned pointer stays aligned for other types.
// A size of 0 still reserves one byte, giving a valid pointer.
unsigned char* allocate(std::size_t size)
{
    // Sized header in front, so LocalFree can zero what it frees.
    auto* raw = static_cast<unsigned char*>(std::malloc(sizeof(std::max_align_t) + (size ? size : 1)));
    if (!raw)
        return nullptr;
    std::memcpy(raw, &size, sizeof size);
    return raw + sizeof(std::max_align_t);
}

// Flags 0x4 and 0x5 pass; 0x1 lacks machine scope and 0x6 has an unknown bit. A null data pointer
// is accepted when the length is 0.
bool validArguments(const DATA_BLOB* in, const void* description, const DATA_BLOB* entropy, const void* reserved,
                    const void* prompt, DWORD flags, const DATA_BLOB* out)
{
    return in && out && (in->cbData == 0 || in->pbData) && !description && !entropy && !reserved && !prompt &&
           (flags & CRYPTPROTECT_LOCAL_MACHINE) != 0 &&
           (flags & ~(CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN)) == 0;
}

// Builds the blob in place and expects the caller to have checked the length against kMaxData.
// Three bytes of data give 47: header 0..15, nonce 16..27, ciphertext 28..30, tag 31..46. `out` is
// written only on success.
DWORD seal(const MasterKey& key, const DATA_BLOB& in, DATA_BLOB& out)
{
    const std::size_t size = kOverhead + in.cbData;
    unsigned char* blob = allocate(size);
    if (!blob)
        return ERROR_NOT_ENOUGH_MEMORY;
    std::memcpy(blob, kDpapiMagic, sizeof kDpapiMagic);
    // malloc does not clear memory, and these bytes are both stored and authenticated.
    std::memset(blob + sizeof kDpapiMagic, 0, kKeyIdOffset - sizeof kDpapiMagic);
    const auto keyId = key.id();
    std::memcpy(blob + kKeyIdOffset, keyId.data(), kKeyIdSize);
    unsigned char* nonce = blob + kHeaderSize;
    unsigned char* cipher = nonce + kNonceSize;
    unsigned char* tag = cipher + in.cbData;

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    // GCM loses its protection if a nonce repeats under one key, so each call draws a new one. The
    // update without an output buffer feeds the header in as authenticated data. Empty input skips
    // the second update, since its pointer may be null. The tag can be read only after the final
    // step.
    const bool ok = ctx && RAND_bytes(nonce, kNonceSize) == 1 &&
                    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), nullptr, &n, blob, kHeaderSize) == 1 &&
                    (in.cbData == 0 ||
                     EVP_EncryptUpdate(ctx.get(), cipher, &n, in.pbData, static_cast<int>(in.cbData)) == 1) &&
                    EVP_EncryptFinal_ex(ctx.get(), cipher + in.cbData, &n) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
    if (!ok) {
        LocalFree(blob);
        return ERROR_GEN_FAILURE;
    }
    out.pbData = blob;
    out.cbData = static_cast<DWORD>(size);
    return ERROR_SUCCESS;
}

// Requires at least kOverhead bytes, which unprotect checks; with fewer, the unsigned subtraction
// would wrap. A 50-byte blob holds 6 bytes of data.
DWORD open(const MasterKey& key, const DATA_BLOB& in, DATA_BLOB& out)
{
    const std::size_t size = in.cbData - kOverhead;
    const unsigned char* nonce = in.pbData + kHeaderSize;
    const unsigned char* cipher = nonce + kNonceSize;
    unsigned char tag[kTagSize];
    // Copied because the OpenSSL control call takes a non-const pointer.
    std::memcpy(tag, cipher + size, kTagSize);
    unsigned char* plain = allocate(size);
    if (!plain)
        return ERROR_NOT_ENOUGH_MEMORY;

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), nullptr, &n, in.pbData, kHeaderSize) == 1 &&
                    (size == 0 || EVP_DecryptUpdate(ctx.get(), plain, &n, cipher, static_cast<int>(size)) == 1) &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), plain + size, &n) == 1;
    // The tag is verified in the final step, after the plaintext has been written. On a mismatch
    // the buffer is wiped and freed, and the caller sees none of it.
    if (!ok) {
        LocalFree(plain);
        return ERROR_INVALID_DATA;
    }
    out.pbData = plain;
    out.cbData = static_cast<DWORD>(size);
    return ERROR_SUCCESS;
}

} // namespace

std::filesystem::path machineKeyPath()
{
    // Read on each call, so a change takes effect at once. An empty value counts as unset.
    if (const char* path = std::getenv("ZL_MACHINE_KEY"); path && *path)
        return path;
    return programDataFolder() / "Corvanta" / "Zephlane" / "machine.key";
}

namespace {

// Success leaves the thread's last error as it was, so callers should read it only after FALSE.
BOOL finish(DWORD code)
{
    if (code == ERROR_SUCCESS)
        return TRUE;
    SetLastError(code);
    return FALSE;
}

DWORD protect(const DATA_BLOB* in, const wchar_t* description, const DATA_BLOB* entropy, void* reserved,
              void* prompt, DWORD flags, DATA_BLOB* out)
{
    if (!validArguments(in, description, entropy, reserved, prompt, flags, out) || in->cbData > kMaxData)
        return ERROR_INVALID_PARAMETER;
    const auto path = machineKeyPath();
    MasterKey key;
    DWORD result = loadMasterKey(path, key);
    // Only a missing file leads to a new key. Replacing an unreadable or malformed one would make
    // blobs sealed under the old key impossible to open. The second load picks up whichever key
    // won the race.
    if (result == ERROR_FILE_NOT_FOUND) {
        result = createMasterKey(path);
        if (result == ERROR_SUCCESS)
            result = loadMasterKey(path, key);
    }
    return result == ERROR_SUCCESS ? seal(key, *in, *out) : result;
}

DWORD unprotect(const DATA_BLOB* in, wchar_t** description, const DATA_BLOB* entropy, void* reserved, void* prompt,
                DWORD flags, DATA_BLOB* out)
{
    if (!validArguments(in, description, entropy, reserved, prompt, flags, out))
        return ERROR_INVALID_PARAMETER;
    // The length test comes first so that the comparisons with the magic and the key id stay
    // inside the input.
    if (in->cbData < kOverhead || std::memcmp(in->pbData, kDpapiMagic, sizeof kDpapiMagic) != 0)
        return ERROR_INVALID_DATA;
    MasterKey key;
    if (const DWORD result = loadMasterKey(machineKeyPath(), key); result != ERROR_SUCCESS)
        return result;
    const auto keyId = key.id();
    // Tells a blob from another machine key apart from a damaged one, which would otherwise both
    // fail the tag check.
    if (std::memcmp(in->pbData + kKeyIdOffset, keyId.data(), kKeyIdSize) != 0)
        return NTE_BAD_KEY_STATE;
    return open(key, *in, *out);
}

} // namespace

BOOL CryptProtectData(const DATA_BLOB* in, const wchar_t* description, const DATA_BLOB* entropy, void* reserved,
                      void* prompt, DWORD flags, DATA_BLOB* out)
{
    return finish(protect(in, description, entropy, reserved, prompt, flags, out));
}

BOOL CryptUnprotectData(const DATA_BLOB* in, wchar_t** description, const DATA_BLOB* entropy, void* reserved,
                        void* prompt, DWORD flags, DATA_BLOB* out)
{
    return finish(unprotect(in, description, entropy, reserved, prompt, flags, out));
}

// Accepts null or a pointer from allocate; with another pointer, the bytes in front would be
// misread as the size.
void LocalFree(void* memory)
{
    if (!memory)
        return;
    auto* raw = static_cast<unsigned char*>(memory) - sizeof(std::max_align_t);
    std::size_t size = 0;
    std::memcpy(&size, raw, sizeof size);
    OPENSSL_cleanse(memory, size);
    std::free(raw);
}

} // namespace zl::platform
