#pragma once
// The state file of security decrypt, "encryption_state.json" in the install
// folder: it marks a decryption that was started and has not completed, and
// names every database that decryption decrypted or was about to, so that a
// later run tells the files an interrupted run left unencrypted from the ones
// the agent keeps unencrypted on purpose.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zl::abap::cli {

inline constexpr std::string_view kEncryptionStateFileName = "encryption_state.json";

// {"EncryptionState":"decryption"} and, when there are files,
// "DecryptedFiles":[...] beside it; no blanks, no line end.
std::string decryptionStateText(std::span<const std::filesystem::path> files);

// The files a state file's text names (none for the bare marker). Throws
// std::runtime_error saying what is wrong with the text.
std::vector<std::filesystem::path> parseDecryptionState(std::string_view text);

class DecryptionStateFile {
public:
    explicit DecryptionStateFile(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const noexcept { return path_; }

    // The files named by the state file; none when there is no state file.
    // Throws std::runtime_error when it cannot be read or understood.
    std::vector<std::filesystem::path> read() const;

    // Replaces the state file so that it is on disk, whole, when this returns:
    // a new file beside it, synced, renamed over it, the folder synced.
    // Throws std::system_error naming the step and the file.
    void write(std::span<const std::filesystem::path> files) const;

private:
    std::filesystem::path path_;
};

} // namespace zl::abap::cli
