/*
 * Turns a list of database paths into a small JSON marker and back, and keeps that marker on disk.
 * Reading separates three cases: no file gives an empty list, a readable marker gives its names,
 * and anything else throws with the path in the text. Writing goes through a temporary file, so a
 * reader finds the old content or the new, not a mixture.
 */
#include "DecryptionStateFile.h"

#include "util/FolderSync.h"
#include "util/SiblingTemporaryFile.h"

#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace zl::abap::cli {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStateMember = "EncryptionState";
constexpr const char* kStateValue = "decryption";
constexpr const char* kFilesMember = "DecryptedFiles";

} // namespace

std::string decryptionStateText(std::span<const fs::path> files)
{
    // Ordered: the marker member stays first, as it always was.
    nlohmann::ordered_json state;
    state[kStateMember] = kStateValue;
    // An empty list leaves the member out altogether, so the text is then the bare marker.
    if (!files.empty()) {
        auto& names = state[kFilesMember] = nlohmann::ordered_json::array();
        for (const auto& file : files)
            names.push_back(file.string());
    }
    return state.dump();
}

std::vector<fs::path> parseDecryptionState(std::string_view text)
{
    // Left empty by a writer that opened it and died before writing: the bare marker.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return {};
    // Parsing without exceptions yields a discarded value for bad JSON, so broken text and a
    // non-object share one message.
    const auto state = nlohmann::json::parse(text, nullptr, false);
    if (state.is_discarded() || !state.is_object())
        throw std::runtime_error("it is not a JSON object");
    const auto marker = state.find(kStateMember);
    if (marker == state.end() || *marker != kStateValue)
        throw std::runtime_error(fmt::format("its \"{}\" is not \"{}\"", kStateMember, kStateValue));
    std::vector<fs::path> files;
    const auto names = state.find(kFilesMember);
    if (names == state.end())
        return files;
    if (!names->is_array())
        throw std::runtime_error(fmt::format("its \"{}\" is not a list", kFilesMember));
    for (const auto& name : *names) {
        if (!name.is_string() || name.get_ref<const std::string&>().empty())
            throw std::runtime_error(fmt::format("its \"{}\" holds an entry that is no file name", kFilesMember));
        files.emplace_back(name.get<std::string>());
    }
    return files;
}

std::vector<fs::path> DecryptionStateFile::read() const
{
    std::error_code error;
    // Only a certain absence counts as "no state file". If the existence check itself fails, the
    // read goes on and can report the failure, rather than passing for an empty list.
    if (!fs::exists(path_, error) && !error)
        return {};
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file sets the fail bit on `text`, not on `in`, so it still reaches the parser and
    // counts as the bare marker.
    if (!in)
        throw std::runtime_error(fmt::format("Cannot read the decryption state file {}", path_.string()));
    try {
        return parseDecryptionState(text.str());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(
            fmt::format("The decryption state file {} cannot be understood: {}", path_.string(), e.what()));
    }
}

void DecryptionStateFile::write(std::span<const fs::path> files) const
{
    const std::string text = decryptionStateText(files);
    // The order matters: content is synced and the file closed before the rename makes it visible,
    // and the folder is synced last so that the rename itself lasts.
    util::SiblingTemporaryFile::removeLeftovers(path_);
    util::SiblingTemporaryFile temporary(path_, util::SiblingTemporaryFile::throwingSystemError(path_));
    temporary.writeAndSync(text);
    temporary.close();
    temporary.renameOverTarget();
    // Made absolute first, because a bare file name has an empty parent path.
    util::syncFolder(fs::absolute(path_).parent_path());
}

} // namespace zl::abap::cli
