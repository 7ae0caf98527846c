// The registry stand-in: keys as folders below ProgramData, values as files.
#include "win/Registry.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// Gives each test an empty registry by pointing PROGRAMDATA to a temporary folder, which works
// because the root folder is looked up at each call. The variable is put back afterwards.
struct RegistryStandIn : ::testing::Test {
    // The process id keeps test runs going on at the same time out of each other's folder.
    std::filesystem::path root = std::filesystem::temp_directory_path() / ("zl-registry-" + std::to_string(::getpid()));
    // Unset and set-but-empty are both saved as an empty string and both end up unset;
    // programDataFolder treats the two alike.
    std::string savedProgramData = std::getenv("PROGRAMDATA") != nullptr ? std::getenv("PROGRAMDATA") : "";
    void SetUp() override
    {
        std::filesystem::create_directories(root);
        ::setenv("PROGRAMDATA", root.c_str(), 1);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(root);
        if (savedProgramData.empty())
            ::unsetenv("PROGRAMDATA");
        else
            ::setenv("PROGRAMDATA", savedProgramData.c_str(), 1);
    }
};

// Three levels deep, so creating it must create its parents too.
constexpr const wchar_t* kKey = L"SOFTWARE\\Vendor\\Product";

TEST_F(RegistryStandIn, CreateSetQueryAndDeleteAKey)
{
    HKEY key = nullptr;
    // Opening does not create: on the empty registry the key is not found, and key stays null.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_WRITE, &key), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_TRUE(std::filesystem::is_directory(zl::platform::registryFolder() / "SOFTWARE" / "Vendor" / "Product"));
    // The number 2 as little-endian bytes; the call stores data bytes as they come and turns only
    // the type into bytes itself.
    const std::array<std::uint8_t, 4> two{2, 0, 0, 0};
    ASSERT_EQ(RegSetValueExW(key, L"DumpType", 0, REG_DWORD, two.data(), 4), ERROR_SUCCESS);
    // Closing and reopening makes the value come back through a new handle, with other access
    // rights.
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    // Without a buffer the call succeeds and reports just the type and the size, the usual first
    // step before allocating.
    ASSERT_EQ(RegQueryValueExW(key, L"DumpType", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(size, 4U);
    std::array<std::uint8_t, 2> small{};
    // Two bytes of room for four bytes of data: the call must refuse instead of copying a part.
    size = 2;
    EXPECT_EQ(RegQueryValueExW(key, L"DumpType", nullptr, &type, small.data(), &size),
              static_cast<LSTATUS>(ERROR_MORE_DATA));
    std::array<std::uint8_t, 4> data{};
    // The failed call changed size to the needed 4; it is set again to state the room in data.
    size = 4;
    ASSERT_EQ(RegQueryValueExW(key, L"DumpType", nullptr, &type, data.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(data, two);
    EXPECT_EQ(RegQueryValueExW(key, L"Missing", nullptr, &type, data.data(), &size),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    // Each handle is closed before key is assigned again, or its heap object would be lost.
    RegCloseKey(key);

    // Creating a key that exists succeeds too and gives a new handle; only the disposition tells
    // the cases apart.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);

    // A key with subkeys is not deleted; a leaf key goes with its values.
    EXPECT_NE(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor", KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
    // The parent had to be tried first, while this leaf still existed. The repeated deletion then
    // finds no folder.
    EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_64KEY, 0),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    // Deleting a leaf does not tidy up parents that have become empty.
    EXPECT_TRUE(std::filesystem::is_directory(zl::platform::registryFolder() / "SOFTWARE" / "Vendor"));
}

TEST_F(RegistryStandIn, NamesThatWouldLeaveTheRegistryFolderAreRefused)
{
    HKEY key = nullptr;
    // Each path has a part that is "." or "..", or that contains "/". Paths are checked in full
    // before a folder is created, so a good first part such as SOFTWARE leaves nothing behind.
    for (const wchar_t* subKey : {L"SOFTWARE\\..\\..\\escape", L"a/b", L"..", L"SOFTWARE\\."})
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  static_cast<LSTATUS>(ERROR_INVALID_PARAMETER));
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const std::uint8_t byte = 1;
    // In a value name the backslash is refused as well, although it separates levels in a subkey
    // path.
    EXPECT_EQ(RegSetValueExW(key, L"..\\x", 0, REG_BINARY, &byte, 1), static_cast<LSTATUS>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(RegSetValueExW(key, L"a/b", 0, REG_BINARY, &byte, 1), static_cast<LSTATUS>(ERROR_INVALID_PARAMETER));
    RegCloseKey(key);
    EXPECT_FALSE(std::filesystem::exists(root / "escape"));
}

} // namespace
