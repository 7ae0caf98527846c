/*
 * Replaces the footprints document through a synced temporary file; a failing step throws from the
 * callback, for example "Cannot write footprints file /x/doc: No space left on device".
 */
#include "FootprintsDocumentFile.h"

#include "FootprintsException.h"

#include "util/SiblingTemporaryFile.h"

#include <cstring>
#include <string>

namespace zl::abap {

namespace {

constexpr const char* stepText(util::SiblingTemporaryFile::Step step)
{
    using Step = util::SiblingTemporaryFile::Step;
    switch (step) {
    case Step::Create:
        return "create a temporary file for";
    case Step::Write:
        return "write";
    case Step::Sync:
        return "flush";
    case Step::Close:
        return "close";
    // Falls to the return after the switch, which also gives values outside the enumeration a
    // text.
    case Step::Rename:
        break;
    }
    return "replace";
}

} // namespace

void replaceDocumentFile(const std::filesystem::path& path, std::string_view text)
{
    // What a watcher killed before its rename left.
    util::SiblingTemporaryFile::removeLeftovers(path);
    util::SiblingTemporaryFile file(path, [&path](util::SiblingTemporaryFile::Step step, int error, const std::filesystem::path&) {
        throw FootprintsException(std::string("Cannot ") + stepText(step) + " footprints file " + path.string() +
                                  ": " + std::strerror(error));
    });
    // The order matters: syncing before the rename keeps the target name from pointing at text not
    // yet on disk.
    file.writeAndSync(text);
    file.close();
    file.renameOverTarget();
}

} // namespace zl::abap
