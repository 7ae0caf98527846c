/*
 * Checks the search for order, case and the error text, and the copy for completeness, on
 * destinations built in memory without any encryption.
 */
#include "ConfigExceptions.h"
#include "RfcLookup.h"

#include <gtest/gtest.h>
#include <vector>

using namespace zl::abap::config;

namespace {

// Sets just the name and the host; the host tells entries of equal name apart.
rfc destination(std::string name, std::string host)
{
    rfc d;
    d.name = std::move(name);
    d.hostname = std::move(host);
    return d;
}

} // namespace

TEST(RfcLookup, TheFirstExactlyEqualNameWins)
{
    const std::vector<rfc> destinations{destination("prd", "lower"), destination("PRD", "first"),
                                        destination("PRD", "second")};
    EXPECT_EQ(findRfc("PRD", destinations).hostname, "first");
    EXPECT_EQ(findRfc("prd", destinations).hostname, "lower");
}

TEST(RfcLookup, AMissingNameIsNamed)
{
    // "Qas" differs from the stored "QAS" only in case, and the message must repeat the name as
    // asked for.
    const std::vector<rfc> destinations{destination("QAS", "h")};
    try {
        findRfc("Qas", destinations);
        FAIL() << "found";
    } catch (const ConfigException& e) {
        EXPECT_STREQ(e.what(), "Pipeline RFC not found: Qas");
    }
}

TEST(RfcLookup, WithSecretsCopiesEveryMember)
{
    // The values all differ from each other and from the defaults, so a swapped or forgotten
    // member breaks the comparison.
    const rfc stored{"QAS", "host", "01", "100", "EN", "ENCUSER", "ENCPASS", "/H/r/", true, 4,
                     std::chrono::seconds(9)};
    const DecryptedRfc expected{"QAS", "host", "01", "100", "EN", "user", "pass", "/H/r/", true, 4,
                                std::chrono::seconds(9)};
    EXPECT_EQ(withSecrets(stored, "user", "pass"), expected);
}
