/*
 * Checks the ELF header reader against small files built byte by byte. A typical case builds a
 * header with elfHeader, writes it through the fixture into a temporary folder and compares the
 * returned machine or the exception text. One expectation reads the running program instead, and
 * so holds for x64 builds on Linux.
 */
#include "util/ElfImage.h"
#include "util/testing/TempDir.h"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace zl::abap::util {
namespace {

using Bytes = std::vector<unsigned char>;

// The identification, e_type and e_machine of an ELF header, padded to `size`.
Bytes elfHeader(unsigned char byteOrder, std::uint16_t machine, std::size_t size = 64)
{
    // Starts at the full 64 bytes so that indexes 18 and 19 exist, and takes the wanted size last:
    // 19 cuts off the second machine byte.
    Bytes bytes(64, 0);
    const unsigned char ident[] = {0x7F, 'E', 'L', 'F', 2, byteOrder, 1};
    std::copy(std::begin(ident), std::end(ident), bytes.begin());
    const bool little = byteOrder == 1;
    bytes[18] = static_cast<unsigned char>(little ? machine : machine >> 8);
    bytes[19] = static_cast<unsigned char>(little ? machine >> 8 : machine);
    bytes.resize(size);
    return bytes;
}

class ElfImageTest : public ::testing::Test {
protected:
    std::filesystem::path write(const Bytes& bytes)
    {
        const auto path = dir_.path() / "libimage.so";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Returns the message of std::invalid_argument, or a fixed text when nothing is thrown;
    // another exception type escapes and fails the test.
    std::string failure(const Bytes& bytes)
    {
        const auto path = write(bytes);
        try {
            validateElfImage(path);
        } catch (const std::invalid_argument& e) {
            std::string text = e.what();
            const auto at = text.find(path.string());
            // The expected texts cannot know the temporary path, so P takes its place.
            return at == std::string::npos ? text : text.replace(at, path.string().size(), "P");
        }
        return "no failure";
    }

    zl::abap::testing::TempDir dir_;
};

TEST_F(ElfImageTest, ReadsTheMachineInEitherByteOrder)
{
    EXPECT_EQ(validateElfImage(write(elfHeader(1, kElfMachineX64))), kElfMachineX64);
    // 20 bytes are the shortest accepted file: 16 of identification, two of e_type and two of
    // machine.
    EXPECT_EQ(validateElfImage(write(elfHeader(1, kElfMachineX86, 20))), kElfMachineX86);
    EXPECT_EQ(validateElfImage(write(elfHeader(1, kElfMachineArm64))), kElfMachineArm64);
    // The two bytes differ, so a read in the wrong order would give 0x0201.
    EXPECT_EQ(validateElfImage(write(elfHeader(2, 0x0102))), 0x0102);
    // This test program itself.
    EXPECT_EQ(validateElfImage("/proc/self/exe"), kElfMachineX64);
}

TEST_F(ElfImageTest, RefusesWhatIsNoElfImage)
{
    Bytes wrongMagic = elfHeader(1, kElfMachineX64);
    wrongMagic[1] = 'M';
    const struct {
        Bytes bytes;
        std::string text;
    } cases[] = {
        {elfHeader(1, kElfMachineX64, 19), "File is too small to be an ELF image: 'P'"},
        {Bytes{}, "File is too small to be an ELF image: 'P'"},
        {wrongMagic, "File is not an ELF image: 'P'"},
        {Bytes(64, 'M'), "File is not an ELF image: 'P'"},
        {elfHeader(0, kElfMachineX64), "ELF image has an unknown byte order: 'P'"},
        {elfHeader(3, kElfMachineX64), "ELF image has an unknown byte order: 'P'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(c.bytes), c.text);
}

TEST_F(ElfImageTest, AMissingFileOrADirectoryFailsAsTheFileCheckSays)
{
    EXPECT_THROW(validateElfImage(dir_.path() / "missing.so"), std::invalid_argument);
    EXPECT_THROW(validateElfImage(dir_.path()), std::invalid_argument);
}

} // namespace
} // namespace zl::abap::util
