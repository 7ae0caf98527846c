/*
 * Finds a file's version by reading its ELF structures directly. readFileVersion resolves links,
 * opens the file and passes it to inspectElf, which checks the identification bytes and picks the
 * 32-bit or 64-bit layout for inspectElfSections; that in turn searches the note sections with
 * findVersionNote. A note wins over the file name, which is consulted only for shared objects.
 * Section offsets and sizes are compared with the file size before they are used. A version, no
 * version and a read error remain three separate outcomes up to the caller.
 */
#include "FileVersion.h"

#include "UniqueFd.h"
#include "Win32Error.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace zl::platform {
namespace {

// Reads exactly `size` bytes at `offset`; false with the last error set on an
// I/O error, or with ERROR_HANDLE_EOF when the file is shorter.
bool readAt(int fd, std::uint64_t offset, void* out, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(out);
    // pread may deliver fewer bytes than asked, so pointer, offset and remaining size advance
    // together. It ignores the file position, which readFileVersion has left at the end.
    while (size > 0) {
        const ssize_t n = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            setLastErrorFromErrno(errno);
            return false;
        }
        if (n == 0) {
            SetLastError(ERROR_HANDLE_EOF);
            return false;
        }
        bytes += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8. The three largest 32-bit values wrap
// around to 0, so callers must check the unrounded size as well.
constexpr std::uint32_t align4(std::uint32_t n) { return (n + 3u) & ~3u; }

std::optional<FileVersionWords> findVersionNote(const std::vector<unsigned char>& notes)
{
    std::size_t pos = 0;
    while (pos + sizeof(Elf64_Nhdr) <= notes.size()) {
        // Note headers are three 32-bit words in both ELF classes, so this type serves 32-bit
        // files too. Copying avoids reading through a pointer that may be misaligned.
        Elf64_Nhdr header;
        std::memcpy(&header, notes.data() + pos, sizeof header);
        pos += sizeof header;
        const std::size_t nameSize = align4(header.n_namesz);
        const std::size_t descSize = align4(header.n_descsz);
        // The unrounded sizes are tested because align4 can wrap to 0. Once this passes, name and
        // descriptor lie within the buffer and pos cannot move beyond its end, which keeps the
        // subtraction valid in the next round.
        if (header.n_namesz > notes.size() || header.n_descsz > notes.size() ||
            nameSize + descSize > notes.size() - pos)
            return std::nullopt;
        // n_namesz includes the terminating zero: "Zephlane" is stored with size 9 and padded to
        // 12, so its descriptor starts 12 bytes after the name. The view leaves the terminator
        // out.
        const std::string_view name(reinterpret_cast<const char*>(notes.data() + pos),
                                    header.n_namesz > 0 ? header.n_namesz - 1 : 0);
        // Note types are numbered separately by each owner, so a type 1 note of another owner must
        // be passed over. The size of 8 guarantees that both words can be copied.
        if (header.n_type == kVersionNoteType && header.n_descsz == 8 && header.n_namesz > 0 &&
            name == kVersionNoteOwner && notes[pos + header.n_namesz - 1] == '\0') {
            FileVersionWords words;
            std::memcpy(&words.mostSignificant, notes.data() + pos + nameSize, 4);
            std::memcpy(&words.leastSignificant, notes.data() + pos + nameSize + 4, 4);
            return words;
        }
        pos += nameSize + descSize;
    }
    return std::nullopt;
}

struct ElfInfo {
    bool sharedObject = false;
    std::optional<FileVersionWords> note;
};

template <typename Ehdr, typename Shdr>
std::expected<ElfInfo, DWORD> inspectElfSections(int fd, std::uint64_t fileSize)
{
    Ehdr header{};
    if (!readAt(fd, 0, &header, sizeof header))
        return std::unexpected(GetLastError());
    ElfInfo info;
    // Position-independent executables are ET_DYN too; without ".so." in their name they still get
    // no version from it.
    info.sharedObject = header.e_type == ET_DYN;
    // Without a usable section table the type is still returned, so the file name can supply the
    // version. The offset is tested first because the subtraction would wrap for an offset beyond
    // the end.
    if (header.e_shentsize != sizeof(Shdr) || header.e_shnum == 0 || header.e_shoff >= fileSize ||
        header.e_shnum > (fileSize - header.e_shoff) / sizeof(Shdr))
        return info;
    std::vector<Shdr> sections(header.e_shnum);
    if (!readAt(fd, header.e_shoff, sections.data(), sections.size() * sizeof(Shdr)))
        return std::unexpected(GetLastError());
    for (const auto& section : sections) {
        // An unfit section is skipped rather than treated as an error. The limit of 1 MiB bounds
        // the buffer allocated below, whatever size the file states.
        if (section.sh_type != SHT_NOTE || section.sh_offset >= fileSize ||
            section.sh_size > fileSize - section.sh_offset || section.sh_size > (1u << 20))
            continue;
        std::vector<unsigned char> notes(section.sh_size);
        if (!readAt(fd, section.sh_offset, notes.data(), notes.size()))
            return std::unexpected(GetLastError());
        // Assigns and tests in one step: the first matching note ends the scan.
        if ((info.note = findVersionNote(notes)))
            break;
    }
    return info;
}

// Empty when the file is not a little-endian ELF file (32 or 64 bits, as a
// 32-bit DLL still has its version resource).
std::expected<std::optional<ElfInfo>, DWORD> inspectElf(int fd, std::uint64_t fileSize)
{
    unsigned char ident[EI_NIDENT]{};
    // The 32-bit header is the smaller of the two and longer than the identification bytes, so a
    // file that passes is long enough for the next read.
    if (fileSize < sizeof(Elf32_Ehdr))
        return std::nullopt;
    if (!readAt(fd, 0, ident, sizeof ident))
        return std::unexpected(GetLastError());
    if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB)
        return std::nullopt;
    // A placeholder, since expected needs a value or an error; it is replaced or abandoned in each
    // branch below.
    std::expected<ElfInfo, DWORD> info = std::unexpected(DWORD{0});
    // A 64-bit file too short for its own header drops to the last branch and counts as not being
    // ELF, not as a read error.
    if (ident[EI_CLASS] == ELFCLASS64 && fileSize >= sizeof(Elf64_Ehdr))
        info = inspectElfSections<Elf64_Ehdr, Elf64_Shdr>(fd, fileSize);
    else if (ident[EI_CLASS] == ELFCLASS32)
        info = inspectElfSections<Elf32_Ehdr, Elf32_Shdr>(fd, fileSize);
    else
        return std::nullopt;
    if (!info)
        return std::unexpected(info.error());
    return *info;
}

} // namespace

std::optional<FileVersionWords> versionFromSharedObjectName(std::string_view fileName)
{
    const auto at = fileName.find(".so.");
    if (at == std::string_view::npos || at == 0)
        return std::nullopt;
    std::array<std::uint32_t, 4> parts{};
    std::size_t count = 0;
    std::string_view rest = fileName.substr(at + 4);
    while (true) {
        const auto dot = rest.find('.');
        const std::string_view number = rest.substr(0, dot);
        std::uint32_t value = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        // The whole component must be a number, so "1x" fails although from_chars reads its 1. A
        // trailing dot yields an empty component, and a fifth number is refused before it could be
        // stored past the array.
        if (number.empty() || ec != std::errc{} || end != number.data() + number.size() || value > 0xFFFF ||
            count == parts.size())
            return std::nullopt;
        parts[count++] = value;
        if (dot == std::string_view::npos)
            break;
        rest.remove_prefix(dot + 1);
    }
    // Missing parts stay 0: for 6.0.30 the words are 0x00060000 and 0x001E0000.
    return FileVersionWords{parts[0] << 16 | parts[1], parts[2] << 16 | parts[3]};
}

std::expected<std::optional<FileVersionWords>, DWORD> readFileVersion(const std::filesystem::path& path)
{
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(path, ec);
    // An unresolvable path counts as having no version, but the reason remains readable as the
    // last error.
    if (ec) {
        setLastErrorFromErrno(ec.value());
        return std::nullopt;
    }
    const UniqueFd fd(::open(real.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        setLastErrorFromErrno(errno);
        return std::nullopt;
    }
    const off_t size = ::lseek(fd.get(), 0, SEEK_END);
    if (size < 0)
        return std::unexpected(win32ErrorFromErrno(errno));
    const auto elf = inspectElf(fd.get(), static_cast<std::uint64_t>(size));
    if (!elf)
        return std::unexpected(elf.error());
    // The outer result says whether reading worked, the inner one whether the file is ELF, so they
    // are tested in this order.
    if (!*elf)
        return std::nullopt;
    if ((*elf)->note)
        return (*elf)->note;
    // Uses the resolved name, since the link's own name may carry just the major number.
    if ((*elf)->sharedObject)
        return versionFromSharedObjectName(real.filename().native());
    return std::nullopt;
}

} // namespace zl::platform
