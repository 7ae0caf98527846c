/*
 * Runs the lookups against a configuration of two destinations whose secrets are encrypted in
 * SetUp under a key made for the test. The pipeline tests go through the qas and prd forms, so
 * name choice, search, decryption and copying are checked together. The last test empties the key
 * and shows that stored text then comes back as it is.
 */
#include "config/ConfigExceptions.h"
#include "config/DecryptedRfcLookup.h"
#include "config/StoredSecrets.h"
#include "crypto/testing/TestKeys.h"

#include <gtest/gtest.h>

namespace zl::abap::config {
namespace {

namespace ts = crypto::testing;

class DecryptedRfcLookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the destinations: destination() encrypts with config.settings, so it
        // needs the key and IV in place.
        config.settings = {"/opt/agent", "/srv/agent", {keys.key}, keys.iv};
        config.rfc = {destination("D01", "qas-user", "qas-pass"), destination("P01", "prd-user", "pr\xC3\xA9-pass")};
        // Only P01 gets the optional members, so the comparison of whole structs below shows that
        // they are carried over.
        config.rfc[1].router = "/H/router/S/3299";
        config.rfc[1].maxretries = 3;
        config.rfc[1].retrieswait = std::chrono::seconds(7);
        config.rfc[1].cachedusage = true;
    }
    rfc destination(const std::string& name, const std::string& user, const std::string& password) const
    {
        return {name, name + ".sap.example", "00", "100", "EN", encryptSecret(user, config.settings),
                encryptSecret(password, config.settings), std::nullopt, false, std::nullopt, std::nullopt};
    }

    // Declared before keys, so it is constructed first and is still there while keys is made.
    ts::TempMachineKey machineKey;
    ts::KeySettings keys = ts::newKeySettings();
    G_Config config;
};

TEST_F(DecryptedRfcLookupTest, PipelineDestinationsComeBackInPlainText)
{
    const pipeline p("app", "D01", "P01", "lab", std::nullopt, "PIPE", false);
    const DecryptedRfc qas = getDecryptedQasRfc(p, config);
    EXPECT_EQ(qas.name, "D01");
    EXPECT_EQ(qas.hostname, "D01.sap.example");
    EXPECT_EQ(qas.username, "qas-user");
    EXPECT_EQ(qas.password, "qas-pass");

    const DecryptedRfc prd = getDecryptedPrdRfc(p, config);
    const DecryptedRfc expected{"P01", "P01.sap.example", "00", "100", "EN", "prd-user", "pr\xC3\xA9-pass",
                                "/H/router/S/3299", true, 3, std::chrono::seconds(7)};
    EXPECT_EQ(prd, expected);
}

TEST_F(DecryptedRfcLookupTest, MissingOrDifferentlyCasedNamesAreNotFound)
{
    // P02 is not configured at all; d01 differs from the configured D01 only in case.
    const struct {
        pipeline p;
        bool production;
        const char* text;
    } cases[] = {
        {pipeline("app", "D01", "P02", "lab", std::nullopt, "PIPE", false), true, "Pipeline RFC not found: P02"},
        {pipeline("app", "d01", "P01", "lab", std::nullopt, "PIPE", false), false, "Pipeline RFC not found: d01"},
    };
    for (const auto& c : cases) {
        try {
            // The result is dropped; a lookup that returns instead of throwing runs into
            // ADD_FAILURE.
            c.production ? getDecryptedPrdRfc(c.p, config) : getDecryptedQasRfc(c.p, config);
            ADD_FAILURE() << c.text;
        } catch (const ConfigException& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

TEST_F(DecryptedRfcLookupTest, WithoutAKeySecretsStayAsStored)
{
    config.settings.key = {};
    config.settings.iv = "";
    // Neither text is valid hex, so an attempt to decode it would throw rather than return it.
    config.rfc[0].username = "plain-user";
    config.rfc[0].password = "plain pass";
    const DecryptedRfc d = getDecryptedRfc("D01", config.rfc, config.settings);
    EXPECT_EQ(d.username, "plain-user");
    EXPECT_EQ(d.password, "plain pass");
}

} // namespace
} // namespace zl::abap::config
