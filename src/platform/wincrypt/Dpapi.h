#pragma once
// Stand-in for DPAPI in machine scope. Data is protected with AES-256-GCM
// under a machine master key kept in a file (machineKeyPath) that only root
// and the agent's group can read. Only protecting creates the master key; a
// missing key file makes unprotect fail, so a wrong path never silently yields
// a new key. Failures return FALSE and leave the code DPAPI would in the
// thread's last error (GetLastError).
//
// Protected blob layout:
//   0..3    magic "ZLDP"
//   4       format version, 1
//   5..7    zero
//   8..15   master key id: the first 8 bytes of SHA-256 over the master key
//   16..27  GCM nonce
//   28..    ciphertext, as long as the data
//   last 16 GCM tag; bytes 0..15 are authenticated as additional data
#include "win/WinTypes.h"

#include <filesystem>

namespace zl::platform {

constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;
constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4;

struct DATA_BLOB {
    DWORD cbData = 0;
    unsigned char* pbData = nullptr;
};

// ZL_MACHINE_KEY when set, else "machine.key" beside the agent's folder under
// ProgramData (PROGRAMDATA, else /var/lib): <ProgramData>/Corvanta/Zephlane/machine.key.
std::filesystem::path machineKeyPath();

// `description`, `entropy`, `reserved` and `prompt` must be null, and `flags`
// must hold CRYPTPROTECT_LOCAL_MACHINE: machine scope is all there is.
// On success `out->pbData` is the layer's allocation: release it with LocalFree.
BOOL CryptProtectData(const DATA_BLOB* in, const wchar_t* description, const DATA_BLOB* entropy, void* reserved,
                      void* prompt, DWORD flags, DATA_BLOB* out);
BOOL CryptUnprotectData(const DATA_BLOB* in, wchar_t** description, const DATA_BLOB* entropy, void* reserved,
                        void* prompt, DWORD flags, DATA_BLOB* out);

// Frees what CryptProtectData/CryptUnprotectData returned, zeroing it first.
void LocalFree(void* memory);

} // namespace zl::platform
