/*
 * Compares fingerprints with known SHA-1 values and checks their form, also for long and non-ASCII
 * secrets.
 */
#include "util/SecretFingerprint.h"

#include <gtest/gtest.h>

#include <string>

namespace zl::abap::util {
namespace {

TEST(SecretFingerprint, FirstEightDigitsOfTheSha1Digest)
{
    // A null fingerprint means that only the form and repeatability are checked. The explicit
    // length 3 keeps the zero byte inside the secret, which a plain C string would end at.
    const struct {
        std::string secret;
        const char* fingerprint;
    } cases[] = {
        {"", "sha1 da39a3ee"},
        {"abc", "sha1 a9993e36"},
        {"The quick brown fox jumps over the lazy dog", "sha1 2fd4e1c6"},
        {std::string("a\0b", 3), "sha1 4a3dec2d"},
        {std::string(100000, 'x'), nullptr},
        {"p\xC3\xA4ss", nullptr},
    };
    for (const auto& c : cases) {
        const std::string fingerprint = secretFingerprint(c.secret);
        if (c.fingerprint) {
            EXPECT_EQ(fingerprint, c.fingerprint);
        }
        // Five characters of "sha1 " and eight digits make 13.
        ASSERT_EQ(fingerprint.size(), 13u) << fingerprint;
        EXPECT_TRUE(fingerprint.starts_with("sha1 ")) << fingerprint;
        EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef", 5), std::string::npos) << fingerprint;
        EXPECT_EQ(secretFingerprint(c.secret), fingerprint) << "the same secret, the same fingerprint";
    }
    EXPECT_NE(secretFingerprint("abc"), secretFingerprint("abd"));
}

} // namespace
} // namespace zl::abap::util
