// The report's line forms, colours and the classification of failed checks.
#include "CheckReport.h"
#include "rfccpp/R3LibExceptions.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace zl::abap::cli {
namespace {

// The colour switch is shared by the whole process, so each test hands it back to the terminal
// rule when it ends. Without that, a test that forces colours on would change what later tests in
// the same run print.
struct CheckReportOutput : ::testing::Test {
    void TearDown() override { setReportColours(std::nullopt); }

    // Runs `print` with standard output captured and returns the text it wrote. Callers set the
    // colour switch first, as the terminal rule would make the expected text depend on where
    // output goes.
    template <class Print> static std::string printed(Print print)
    {
        ::testing::internal::CaptureStdout();
        print();
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(CheckReportOutput, LinesCarryTheirSeverityPrefixAndColour)
{
    struct Case {
        CheckSeverity severity;
        std::string plain;
        std::string coloured;
    };
    // The colour components are padded to three digits, and the reset follows the line end, so
    // each coloured text closes itself. The value 7 lies outside the enumeration and pins the
    // fallback: red like an error, but without a prefix.
    const std::vector<Case> cases{
        {CheckSeverity::Error, "  Error: down\n", "\x1b[38;2;255;000;000m  Error: down\n\x1b[0m"},
        {CheckSeverity::Warning, "  Warning: down\n", "\x1b[38;2;255;255;000m  Warning: down\n\x1b[0m"},
        {CheckSeverity::Ok, "  down\n", "\x1b[38;2;000;128;000m  down\n\x1b[0m"},
        {static_cast<CheckSeverity>(7), "  down\n", "\x1b[38;2;255;000;000m  down\n\x1b[0m"},
    };
    for (const auto& c : cases) {
        setReportColours(false);
        EXPECT_EQ(printed([&] { print_check_line(c.severity, "  ", "down"); }), c.plain);
        setReportColours(true);
        EXPECT_EQ(printed([&] { print_check_line(c.severity, "  ", "down"); }), c.coloured);
    }
}

TEST_F(CheckReportOutput, AMessageIsIndentedAndItsHintPlain)
{
    setReportColours(true);
    // The hint's four blanks come after the reset, which proves that the hint is printed outside
    // the message's colour.
    EXPECT_EQ(printed([] { print_check_message({CheckSeverity::Warning, "slow", "look here"}); }),
              "\x1b[38;2;255;255;000m    Warning: slow\n\x1b[0m    look here\n");
    EXPECT_EQ(printed([] { print_check_message({CheckSeverity::Ok, "fine", std::nullopt}); }),
              "\x1b[38;2;000;128;000m    fine\n\x1b[0m");
    EXPECT_EQ(printed([] { printReportHeading("System info"); }), "\x1b[38;2;000;255;255m  System info:\n\x1b[0m");
    setReportColours(false);
    EXPECT_EQ(printed([] { printReportHeading("System info"); }), "  System info:\n");
}

TEST(CheckErrorKinds, ClassifiedInRuleOrder)
{
    using rfccpp::R3LibConnException;
    using rfccpp::R3LibException;
    using rfccpp::R3LibUserException;
    // The exception type wins over the words: a connection exception stays a lost connection even
    // when its text names an authority.
    EXPECT_EQ(classifyCheckError(R3LibConnException(std::wstring(L"NO_AUTHORITY"))), CheckErrorKind::ConnectionLost);
    EXPECT_EQ(classifyCheckError(R3LibUserException(std::wstring(L"NO_AUTHORITY"))),
              CheckErrorKind::AuthorizationDenied);
    EXPECT_EQ(classifyCheckError(R3LibUserException(std::wstring(L"missing authorization"))),
              CheckErrorKind::AuthorizationDenied);
    EXPECT_EQ(classifyCheckError(R3LibUserException(std::wstring(L"Authorization check"))),
              CheckErrorKind::AuthorizationDenied);
    // The word search respects case: "Auth" contains none of "AUTH", "auth", "Authorization" or
    // "authorization", so it gives Other.
    EXPECT_EQ(classifyCheckError(R3LibUserException(std::wstring(L"Auth"))), CheckErrorKind::Other);
    // Only the RFC user failure counts by its words.
    EXPECT_EQ(classifyCheckError(std::runtime_error("NO_AUTHORITY")), CheckErrorKind::Other);
    // For exceptions other than the RFC user failure the error number decides: 20, 21 and 14 with
    // this wording count as denied, while 15 with the same wording does not.
    EXPECT_EQ(classifyCheckError(R3LibException(L"Error 20 - Authorization failure while reading table UST04")),
              CheckErrorKind::AuthorizationDenied);
    EXPECT_EQ(classifyCheckError(std::runtime_error("Error 21 - Authorization failure while reading table X")),
              CheckErrorKind::AuthorizationDenied);
    // The table layer's own refusal of a table the user may not read.
    EXPECT_EQ(classifyCheckError(std::runtime_error("Error 14 - Authorization failure while reading table X")),
              CheckErrorKind::AuthorizationDenied);
    EXPECT_EQ(classifyCheckError(std::runtime_error("Error 15 - Authorization failure while reading table X")),
              CheckErrorKind::Other);
}

TEST(CheckHints, TheProfileHintNamesTheAuthorizationPage)
{
    EXPECT_EQ(regenerate_profile_hint(),
              "Regenerate the Zephlane authorization profile and re-import the role: " + std::string(authorizationDocLink));
}

} // namespace
} // namespace zl::abap::cli
