/*
 * Keeps registry keys as folders and values as files. Each call checks its arguments, turns the
 * handle and the names into a path, works on the file system and maps failures to Win32 codes. A
 * handle from open or create is a heap object that the caller owns until RegCloseKey; the root
 * handle is a static object whose folder is worked out at each use. Access rights, options and
 * reserved parameters are accepted but have no effect.
 */
#include "Registry.h"

#include "KnownFolders.h"
#include "Unicode.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

// An open key is just a path; no file or folder is held open, so a key can be deleted while
// handles to it exist.
struct RegistryKey {
    std::filesystem::path folder;
};

namespace {

// Only the address matters, as the mark of the root; the folder in it stays empty and is not read.
RegistryKey rootKey;

std::filesystem::path folderOf(HKEY key)
{
    // A change of the ProgramData folder moves the root at once, while keys already open keep the
    // path they were given.
    return key == HKEY_LOCAL_MACHINE ? zl::platform::registryFolder() : key->folder;
}

// A subkey path's parts are folder levels; "." and ".." and "/" inside a part
// are refused.
bool subKeyPath(HKEY key, const wchar_t* subKey, std::filesystem::path& path)
{
    path = folderOf(key);
    // A null subkey names the key itself.
    if (subKey == nullptr)
        return true;
    const std::string text = zl::platform::wideToUtf8(subKey);
    std::size_t start = 0;
    while (start < text.size()) {
        // After the last separator find gives npos, which min turns into the text's size; start
        // then passes the size and the loop ends.
        const auto end = std::min(text.find('\\', start), text.size());
        const std::string part = text.substr(start, end - start);
        if (part == "." || part == ".." || part.find('/') != std::string::npos)
            return false;
        if (!part.empty())
            path /= part;
        start = end + 1;
    }
    return true;
}

// A null name maps to the file ".value". The name is not checked here, so callers run
// validValueName first.
std::filesystem::path valueFile(HKEY key, const wchar_t* valueName)
{
    const std::string name = valueName == nullptr ? std::string() : zl::platform::wideToUtf8(valueName);
    return folderOf(key) / (name + ".value");
}

// Both separators are refused, since a value must stay a single file directly in its key's folder.
bool validValueName(const wchar_t* valueName)
{
    if (valueName == nullptr)
        return true;
    const std::wstring_view name(valueName);
    return name.find_first_of(L"/\\") == std::wstring_view::npos && name != L"." && name != L"..";
}

} // namespace

const HKEY HKEY_LOCAL_MACHINE = &rootKey;

LSTATUS RegOpenKeyExW(HKEY key, const wchar_t* subKey, DWORD, REGSAM, HKEY* result)
{
    std::filesystem::path path;
    if (key == nullptr || result == nullptr || !subKeyPath(key, subKey, path))
        return ERROR_INVALID_PARAMETER;
    std::error_code error;
    // On failure *result is left untouched, so the caller has no handle to close.
    if (!std::filesystem::is_directory(path, error))
        return ERROR_FILE_NOT_FOUND;
    *result = new RegistryKey{path};
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY key, const wchar_t* subKey, DWORD, wchar_t*, DWORD, REGSAM, void*, HKEY* result,
                        DWORD* disposition)
{
    std::filesystem::path path;
    if (key == nullptr || result == nullptr || !subKeyPath(key, subKey, path))
        return ERROR_INVALID_PARAMETER;
    std::error_code error;
    // Returns false without an error when the folder is already there, which is how an opened key
    // is told from a new one.
    const bool created = std::filesystem::create_directories(path, error);
    if (error)
        return ERROR_ACCESS_DENIED;
    if (disposition != nullptr)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = new RegistryKey{path};
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, const wchar_t* valueName, DWORD, DWORD type, const std::uint8_t* data, DWORD size)
{
    if (key == nullptr || !validValueName(valueName) || (data == nullptr && size != 0))
        return ERROR_INVALID_PARAMETER;
    // The type goes in front, low byte first whatever the machine's byte order: REG_DWORD, 4,
    // becomes 04 00 00 00.
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((type >> (8 * i)) & 0xFF);
    if (size != 0)
        bytes.append(reinterpret_cast<const char*>(data), size);
    const auto file = valueFile(key, valueName);
    // Writing beside the target and renaming over it keeps the old value whole if the write fails,
    // and readers do not meet a half-written file.
    const auto temporary = file.string() + ".new";
    {
        // The inner block closes the stream before the rename, and the flush makes a write error
        // show up here instead of in the destructor.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush())
            return ERROR_WRITE_FAULT;
    }
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
    return error ? ERROR_WRITE_FAULT : ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, const wchar_t* valueName, DWORD*, DWORD* type, std::uint8_t* data, DWORD* size)
{
    if (key == nullptr || !validValueName(valueName) || (data != nullptr && size == nullptr))
        return ERROR_INVALID_PARAMETER;
    std::ifstream in(valueFile(key, valueName), std::ios::binary);
    if (!in)
        return ERROR_FILE_NOT_FOUND;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file too short for the type prefix counts as no value.
    if (bytes.size() < 4)
        return ERROR_FILE_NOT_FOUND;
    DWORD storedType = 0;
    for (int i = 0; i < 4; ++i)
        storedType |= static_cast<DWORD>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    const auto dataSize = static_cast<DWORD>(bytes.size() - 4);
    // Set before the room is checked, so the caller learns the type even with ERROR_MORE_DATA.
    if (type != nullptr)
        *type = storedType;
    // Nothing is copied in this case; the needed size goes back so that the caller can allocate
    // and ask again.
    if (data != nullptr && *size < dataSize) {
        *size = dataSize;
        return ERROR_MORE_DATA;
    }
    if (data != nullptr)
        std::memcpy(data, bytes.data() + 4, dataSize);
    if (size != nullptr)
        *size = dataSize;
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyExW(HKEY key, const wchar_t* subKey, REGSAM, DWORD)
{
    std::filesystem::path path;
    // A null or empty subkey is refused because it would name the very key passed in.
    if (key == nullptr || subKey == nullptr || *subKey == L'\0' || !subKeyPath(key, subKey, path))
        return ERROR_INVALID_PARAMETER;
    std::error_code error;
    if (!std::filesystem::is_directory(path, error))
        return ERROR_FILE_NOT_FOUND;
    // Folders are subkeys and files are values. Without this check remove_all below would take a
    // whole tree of keys.
    for (const auto& entry : std::filesystem::directory_iterator(path, error))
        if (entry.is_directory())
            return ERROR_ACCESS_DENIED;
    std::filesystem::remove_all(path, error);
    return error ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key)
{
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    // The root is a static object and must not reach delete.
    if (key != HKEY_LOCAL_MACHINE)
        delete key;
    return ERROR_SUCCESS;
}

namespace zl::platform {

std::filesystem::path registryFolder()
{
    return programDataFolder() / "Corvanta" / "Zephlane" / "registry";
}

} // namespace zl::platform
