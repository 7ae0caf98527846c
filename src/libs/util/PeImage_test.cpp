/*
 * Builds small PE images in memory, writes them to a temporary folder and checks what
 * validatePeImage returns or throws. dosImage makes the DOS header, and peImage adds the NT
 * signature and the machine type to give the smallest file that passes. The refusal cases each
 * spoil one property of such an image and compare the whole message.
 */
#include "util/PeImage.h"
#include "util/testing/TempDir.h"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace zl::abap::util {
namespace {

using Bytes = std::vector<unsigned char>;

// Stores the low byte first: 0x4550 with width 4 becomes 50 45 00 00. The vector is not grown, so
// it must already reach to `at + width`.
void putLe(Bytes& bytes, std::size_t at, std::uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

// A DOS header with "MZ" and the NT-header offset, padded to `size` bytes.
Bytes dosImage(std::size_t size, std::int32_t ntOffset)
{
    // `size` must be at least 64, because the offset field takes up bytes 60 to 63.
    Bytes bytes(size, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The cast keeps the bit pattern, so -4 is stored as FC FF FF FF and is read back as negative.
    putLe(bytes, 60, static_cast<std::uint32_t>(ntOffset), 4);
    return bytes;
}

Bytes peImage(std::uint16_t machine)
{
    // 64 bytes of DOS header and 24 of signature and COFF header make 88 bytes, with the NT
    // headers right behind the DOS header.
    Bytes bytes = dosImage(64 + 24, 64);
    putLe(bytes, 64, 0x4550, 4);
    putLe(bytes, 68, machine, 2);
    return bytes;
}

class PeImageTest : public ::testing::Test {
protected:
    // Each call overwrites the same file, so a path returned earlier then holds the new bytes.
    std::filesystem::path write(const Bytes& bytes)
    {
        const auto path = dir_.path() / "image.dll";
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the file is read back.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Puts P in place of the path, which differs between runs, so that the expected texts can be
    // constants. Exceptions other than std::invalid_argument pass through and fail the test.
    std::string failure(const Bytes& bytes)
    {
        const auto path = write(bytes);
        try {
            validatePeImage(path);
        } catch (const std::invalid_argument& e) {
            std::string text = e.what();
            const auto at = text.find(path.string());
            return at == std::string::npos ? text : text.replace(at, path.string().size(), "P");
        }
        return "no failure";
    }

    zl::abap::testing::TempDir dir_;
};

TEST_F(PeImageTest, ReturnsTheMachineOfEachArchitecture)
{
    for (const auto machine : {kPeMachineX86, kPeMachineX64, kPeMachineArm64})
        EXPECT_EQ(validatePeImage(write(peImage(machine))), machine);
}

TEST_F(PeImageTest, RefusesWhatIsNoPeImage)
{
    Bytes badSignature = peImage(kPeMachineX64);
    // Byte 66 is the third byte of the signature at 64, so the value read becomes 0x14550 instead
    // of 0x4550.
    badSignature[66] = 1;
    Bytes noMz = peImage(kPeMachineX64);
    // The file now starts with "ZZ" while all else stays valid, so the first signature check alone
    // must refuse it.
    noMz[0] = 'Z';
    const struct {
        const char* name;
        Bytes bytes;
        const char* text;
    } cases[] = {
        {"63 bytes", Bytes(63, 'M'), "File is too small to be a PE image: 'P'"},
        {"no MZ", noMz, "File is not a PE image: 'P'"},
        {"16 bytes left at 48", dosImage(64, 48), "PE image NT headers are outside the file: 'P'"},
        {"offset past the end", dosImage(64, 1000), "PE image NT headers are outside the file: 'P'"},
        {"negative offset", dosImage(128, -4), "PE image has a negative NT-header offset: 'P'"},
        // 24 bytes remain at 40: the check passes and the signature (the offset field itself) is read.
        {"24 bytes left at 40", dosImage(64, 40), "File has an invalid PE NT signature: 'P'"},
        {"bad NT signature", badSignature, "File has an invalid PE NT signature: 'P'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(c.bytes), c.text) << c.name;
}

TEST_F(PeImageTest, AMissingFileOrADirectoryFailsAsARegularFileCheck)
{
    // Both exceptions come from checkRegularFile, before anything is opened.
    EXPECT_THROW(validatePeImage(dir_.path() / "missing.dll"), std::invalid_argument);
    EXPECT_THROW(validatePeImage(dir_.path()), std::invalid_argument);
}

} // namespace
} // namespace zl::abap::util
