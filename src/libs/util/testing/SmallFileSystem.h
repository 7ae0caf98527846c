#pragma once
// Test support: a small tmpfs mounted on a folder for one test (root only), to
// make writes there fail as they fail on a full or read-only disk.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/mount.h>

namespace zl::abap::testing {

class SmallFileSystem {
public:
    // Mounted on `folder` (made when missing), or none with `why` set.
    static std::unique_ptr<SmallFileSystem> mount(const std::filesystem::path& folder, const std::string& size,
                                                  std::string& why)
    {
        std::filesystem::create_directories(folder);
        const std::string options = "size=" + size;
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why = std::string("no tmpfs can be mounted here (needs root): ") + std::strerror(errno);
            return nullptr;
        }
        return std::unique_ptr<SmallFileSystem>(new SmallFileSystem(folder, options));
    }
    ~SmallFileSystem() { ::umount2(folder_.c_str(), MNT_DETACH); }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    // Leaves no free block.
    void fill() const
    {
        std::ofstream filler(folder_ / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size()))
            filler.flush();
    }

    // Needs no file open for writing on it. False when the remount failed.
    bool setReadOnly(bool readOnly) const
    {
        unsigned long flags = MS_REMOUNT;
        if (readOnly)
            flags |= MS_RDONLY;
        return ::mount("tmpfs", folder_.c_str(), "tmpfs", flags, options_.c_str()) == 0;
    }

private:
    SmallFileSystem(std::filesystem::path folder, std::string options)
        : folder_(std::move(folder)), options_(std::move(options))
    {
    }

    std::filesystem::path folder_;
    std::string options_;
};

} // namespace zl::abap::testing
