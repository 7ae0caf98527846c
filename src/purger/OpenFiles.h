#pragma once
// Which files running processes hold open. Windows refuses to delete a file in
// use; Linux deletes it and the writer goes on into a file nobody can see, so the
// purger asks this before it deletes a log file.
#include <filesystem>
#include <set>
#include <sys/types.h>
#include <utility>

namespace zl::abap {

class OpenFiles {
public:
    // The files open in every process whose descriptors this one may read
    // (/proc/<pid>/fd), this process included. Processes it may not inspect, and
    // processes that end meanwhile, are left out.
    static OpenFiles snapshot();

    // True when `file` (links followed) is one of them; false when it cannot be read.
    bool holds(const std::filesystem::path& file) const;
    bool holds(dev_t device, ino_t inode) const { return files_.contains({device, inode}); }

private:
    using FileId = std::pair<dev_t, ino_t>;
    std::set<FileId> files_;
};

} // namespace zl::abap
