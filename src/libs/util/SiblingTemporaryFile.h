#pragma once
// Replacing a file so that a reader sees the old text or the new one, never a
// part: the new text goes to a file beside the target, is synced, and is
// renamed over the target.
#include <filesystem>
#include <functional>
#include <string_view>

namespace zl::abap::util {

class SiblingTemporaryFile {
public:
    enum class Step { Create, Write, Sync, Close, Rename };
    // Told which step failed, its errno and the temporary file's path (empty
    // when it could not be created); throws the caller's own error.
    using FailureHandler = std::function<void(Step step, int error, const std::filesystem::path& temporary)>;

    // A handler that throws std::system_error: "Cannot create a temporary file
    // for <target>", "Cannot write|sync|close <temporary>", "Cannot replace <target>".
    static FailureHandler throwingSystemError(const std::filesystem::path& target);

    // Creates ".<target name>.XXXXXX" beside `target`, exclusively and with mode
    // 0600, and holds an exclusive flock on it while it is open: a file of this
    // name that nobody holds was left by a writer that died.
    SiblingTemporaryFile(const std::filesystem::path& target, FailureHandler fail);
    SiblingTemporaryFile(const SiblingTemporaryFile&) = delete;
    SiblingTemporaryFile& operator=(const SiblingTemporaryFile&) = delete;
    // Removes the file unless it was renamed.
    ~SiblingTemporaryFile();

    // Removes the files ".<target name>.XXXXXX" beside `target` that a killed
    // writer left: regular files only, and only those no living writer holds.
    // Best effort: a file that cannot be judged or removed stays.
    static void removeLeftovers(const std::filesystem::path& target) noexcept;

    // The open descriptor (for its owner and mode), -1 once closed.
    int fd() const noexcept { return fd_; }
    const std::filesystem::path& path() const noexcept { return path_; }

    // Writes all of `text` and syncs it to disk.
    void writeAndSync(std::string_view text);
    void close();
    void renameOverTarget();

private:
    [[noreturn]] void failed(Step step, int error) const;

    std::filesystem::path target_;
    std::filesystem::path path_;
    FailureHandler fail_;
    int fd_ = -1;
    bool renamed_ = false;
};

} // namespace zl::abap::util
