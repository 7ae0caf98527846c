#include "OpenFiles.h"

#include "win/Processes.h"

#include <string>
#include <sys/stat.h>

namespace zl::abap {

namespace fs = std::filesystem;

OpenFiles OpenFiles::snapshot()
{
    OpenFiles open;
    const auto processes = platform::listProcesses();
    if (!processes)
        return open;
    for (const auto& process : *processes) {
        std::error_code ec;
        fs::directory_iterator it(fs::path("/proc") / std::to_string(process.pid) / "fd", ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            // stat follows the descriptor's link to the open file itself.
            struct stat info {};
            if (::stat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
                open.files_.emplace(info.st_dev, info.st_ino);
        }
    }
    return open;
}

bool OpenFiles::holds(const fs::path& file) const
{
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 && files_.contains({info.st_dev, info.st_ino});
}

} // namespace zl::abap
