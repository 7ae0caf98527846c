/*
 * Checks the delimited-text reader from raw bytes to split fields, together with the mark
 * detection, the conversion to UTF-16LE and the line splitter it relies on. The fixture writes
 * byte-exact input into one temporary folder and points TMPDIR at a second, where a converted copy
 * left behind would show. Its lines() helper runs a reader to the end and destroys it before the
 * caller compares. Conversion errors surface in the reader's constructor, so those tests build the
 * reader inside a try block.
 */
#include "util/WideCsvReader.h"

#include "util/FileEncoding.h"
#include "util/TextConversion.h"
#include "util/testing/ForkedChild.h"
#include "util/testing/ScopedEnv.h"
#include "util/testing/TempDir.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/resource.h>

using namespace std::string_literals;

namespace zl::abap::util {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using zl::abap::testing::TempDir;

// Gives the bytes of each code unit in the order asked for, without a mark, which the callers put
// in front. U+00E9 becomes E9 00 in little endian and 00 E9 in big endian; a surrogate pair passes
// through as two units.
std::string utf16(std::u16string_view text, bool bigEndian)
{
    std::string bytes;
    for (const char16_t unit : text) {
        const char hi = static_cast<char>(unit >> 8);
        const char lo = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? hi : lo;
        bytes += bigEndian ? lo : hi;
    }
    return bytes;
}

// Every test converts into a temporary directory of its own, so that what a
// reader leaves behind shows.
struct WideCsvReaderTest : ::testing::Test {
    TempDir files;
    TempDir temporary;
    // Must stay below `temporary`, whose path its initializer reads: members are built in the
    // order of their declaration.
    ScopedEnv env{{{"TMPDIR", temporary.path().string()}}};

    fs::path write(const std::string& name, const std::string& bytes) const
    {
        const fs::path path = files.path() / name;
        // Binary mode keeps CR and LF as given. The unnamed stream closes at the end of the
        // statement, so the file is complete before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::vector<std::wstring> lines(const fs::path& path, std::wstring separator = L"|") const
    {
        readWideCsv reader(path, std::move(separator), L"\"");
        std::vector<std::wstring> result;
        while (const auto line = reader.nextRecord())
            result.push_back(*line);
        return result;
    }

    bool temporaryIsEmpty() const { return fs::is_empty(temporary.path()); }
};

TEST_F(WideCsvReaderTest, DetectsTheEncodingByItsMark)
{
    // The literals are split after a mark because a hex escape would swallow a following "A" as
    // another digit. The s suffix keeps the zero bytes. An incomplete mark, such as two of the
    // three UTF-8 bytes, counts as ASCII.
    const struct {
        std::string bytes;
        std::string encoding;
    } cases[] = {
        {"\xFF\xFE" "A\0"s, "UTF-16LE"}, {"\xFE\xFF" "\0A"s, "UTF-16BE"}, {"\xEF\xBB\xBF" "A", "UTF-8"},
        {"\xEF\xBB", "ASCII"}, {"", "ASCII"}, {"Program", "ASCII"}, {"\xFF", "ASCII"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detectFileEncoding(write("f.csv", c.bytes)), c.encoding) << c.encoding;
    EXPECT_THROW(
        {
            try {
                detectFileEncoding(files.path() / "missing.csv");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Unknown file encoding");
                // Rethrown so that EXPECT_THROW still sees the exception after its text has been
                // compared.
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(WideCsvReaderTest, ReadsEveryEncodingWithItsMarkDroppedAndEveryLineEnd)
{
    // CR LF, LF and a lone CR end lines; the last line has no terminator.
    const std::u16string text = u"Program|# Steps\r\nZ\u00E9\U0001F600|1.234\nSE38|5\rLAST|7";
    const std::vector<std::wstring> expected = {L"Program|# Steps", L"Z\u00E9\U0001F600|1.234", L"SE38|5", L"LAST|7"};
    const std::string utf8 = "Program|# Steps\r\nZ\xC3\xA9\xF0\x9F\x98\x80|1.234\nSE38|5\rLAST|7";
    EXPECT_EQ(lines(write("a.csv", "\xEF\xBB\xBF" + utf8)), expected);
    EXPECT_EQ(lines(write("b.csv", "\xFF\xFE" + utf16(text, false))), expected);
    EXPECT_EQ(lines(write("c.csv", "\xFE\xFF" + utf16(text, true))), expected);
    // Without a mark the file counts as ASCII: every byte above 0x7F is dropped.
    EXPECT_EQ(lines(write("d.csv", utf8)),
              (std::vector<std::wstring>{L"Program|# Steps", L"Z|1.234", L"SE38|5", L"LAST|7"}));
    EXPECT_TRUE(temporaryIsEmpty());
}

TEST_F(WideCsvReaderTest, KeepsEmptyLinesAndEndsAfterTheLastTerminator)
{
    // The empty line in the middle is delivered, but the final LF only closes "B|2" and does not
    // open a fourth line.
    EXPECT_EQ(lines(write("a.csv", "A|1\n\nB|2\n")), (std::vector<std::wstring>{L"A|1", L"", L"B|2"}));
    EXPECT_TRUE(lines(write("b.csv", "")).empty());
    EXPECT_TRUE(lines(write("c.csv", "\xEF\xBB\xBF")).empty());
}

TEST_F(WideCsvReaderTest, CharactersSplitAcrossConversionBlocksArriveWhole)
{
    // 0x8000-byte blocks: two-byte characters from an odd offset straddle every
    // boundary (lines of 20,000 characters, each longer than a block).
    std::string utf8 = "\xEF\xBB\xBF";
    std::vector<std::wstring> expected;
    // Counted from behind the mark, the "x" moves the two-byte characters to offset 1. A line
    // takes 1 + 40,000 + 1 = 40,002 bytes, an even number, so the later lines keep them at odd
    // offsets too.
    for (int line = 0; line < 4; ++line) {
        utf8 += "x";
        expected.emplace_back(L"x");
        for (int i = 0; i < 20000; ++i) {
            utf8 += "\xC3\xA9";
            expected.back() += L'\u00E9';
        }
        utf8 += "\n";
    }
    EXPECT_EQ(lines(write("big.csv", utf8)), expected);
}

// A line longer than any export holds is refused with its number before it is
// held whole; one of the longest length allowed is read.
TEST_F(WideCsvReaderTest, ALineLongerThanTheLimitIsRefusedWithItsNumber)
{
    const std::string longest(readWideCsv::kMaxLineLength, 'a');
    EXPECT_EQ(lines(write("longest.csv", "A|1\n" + longest + "\nB|2\n")),
              (std::vector<std::wstring>{L"A|1", std::wstring(longest.begin(), longest.end()), L"B|2"}));

    // With the extra "b" the third line has 65,537 characters, one too many. It must be refused
    // whether or not a terminator follows.
    for (const char* end : {"\n", ""}) {
        const auto path = write("long.csv", "A|1\r\nB|2\r\n" + longest + "b" + end);
        readWideCsv reader(path, L"|", L"\"");
        ASSERT_TRUE(reader.nextRecord());
        ASSERT_TRUE(reader.nextRecord());
        try {
            reader.nextRecord();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), "Line 3 of " + path.string() + " is longer than 65536 characters");
        }
    }
}

TEST_F(WideCsvReaderTest, AnUnpairedSurrogateIsDiscardedAndTheFileReadOn)
{
    // A low surrogate without its high half.
    const std::string bytes = "\xFF\xFE" + utf16(u"A|1\n", false) + "\x00\xDC"s + utf16(u"B|2\n", false);
    EXPECT_EQ(lines(write("a.csv", bytes)), (std::vector<std::wstring>{L"A|1", L"B|2"}));
}

TEST_F(WideCsvReaderTest, AnIncompleteCharacterAtTheEndIsAnErrorAndLeavesNothing)
{
    // 0xC3 opens a two-byte character whose second byte never comes. Unlike an illegal byte, this
    // is reported rather than discarded.
    const auto path = write("a.csv", "\xEF\xBB\xBF" "A|1\n\xC3");
    try {
        // The constructor throws, so the reader's destructor does not run; the failed conversion
        // has to clear away its own copy for the folder check below to hold.
        readWideCsv reader(path, L"|", L"\"");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "incomplete character or shift sequence");
    }
    EXPECT_TRUE(temporaryIsEmpty());
}

TEST_F(WideCsvReaderTest, FieldsAreSplitAsTheReaderLeavesThem)
{
    readWideCsv reader(write("a.csv", "|SE38|ABAP Editor|1.234|\n"), L"|", L"\"");
    ASSERT_TRUE(reader.nextRecord());
    EXPECT_EQ(reader.fields(), (std::vector<std::wstring>{L"SE38", L"ABAP Editor", L"1.234"}));
    EXPECT_EQ(reader.fieldCount(), 3u);
    // Reaching the end also empties the fields, so those of the last line are not mistaken for a
    // new record.
    EXPECT_FALSE(reader.nextRecord());
    EXPECT_EQ(reader.fieldCount(), 0u);
}

TEST(SplitDelimitedLine, QuotesSeparatorsAndEmptyFields)
{
    // "||" shows the edge rule: of its three empty fields the first and last are dropped and the
    // middle one stays. A quoted empty field at either end is kept, because there the line does
    // not start or end with a separator.
    const struct {
        std::wstring line;
        std::wstring separators;
        std::vector<std::wstring> fields;
    } cases[] = {
        {L"", L"|", {}},
        {L"|", L"|", {}},
        {L"||", L"|", {L""}},
        {L"|SE38|ABAP Editor|1.234|", L"|", {L"SE38", L"ABAP Editor", L"1.234"}},
        {L"SE38||1.234", L"|", {L"SE38", L"", L"1.234"}}, // an interior empty cell keeps its place
        {L"a,b\tc", L",\t", {L"a", L"b", L"c"}},
        {L"\"a,b\",c", L",", {L"a,b", L"c"}},
        {L"\"a,b", L",", {L"a,b"}}, // an open quote runs to the end
        {L"\"\",x", L",", {L"", L"x"}},
        {L"x,\"\"", L",", {L"x", L""}},
        {L"Program;Short text;# Steps", L",|\t", {L"Program;Short text;# Steps"}},
        {L" a , b ", L",", {L" a ", L" b "}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitDelimitedLine(c.line, c.separators, L"\""), c.fields) << util::toUtf8(c.line);
}

TEST_F(WideCsvReaderTest, ConversionErrors)
{
    const auto source = write("a.csv", "A\xFF" "B");
    const auto target = files.path() / "out.txt";
    // The source holds a byte above 0x7F, which ASCII does not have. With discarding off, the
    // third case must therefore stop with an error instead of leaving the byte out.
    const struct {
        std::string from;
        std::string to;
        bool discard;
        std::string error;
    } cases[] = {
        {"NO-SUCH-CODE", "UTF-16LE", true, "from code not supported"},
        {"ASCII", "NO-SUCH-CODE", true, "to code not supported"},
        {"ASCII", "UTF-16LE", false, "cannot convert"},
    };
    for (const auto& c : cases) {
        try {
            convertFileEncoding({source, target, c.from, c.to, c.discard});
            ADD_FAILURE() << "no error for " << c.error;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
    try {
        convertFileEncoding({files.path() / "missing", target, "ASCII", "UTF-16LE", true});
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No such file or directory");
    }
}

TEST_F(WideCsvReaderTest, DiscardingSkipsOneUnitOfTheSourceEncoding)
{
    const auto target = files.path() / "out.txt";
    const auto source = write("a.csv", "A\xFF\xFE" "B");
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(source.c_str(), "rb"), std::fclose);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(target.c_str(), "wb"), std::fclose);
    const auto handle = ::iconv_open("UTF-16LE", "ASCII");
    // Both bytes above 0x7F are skipped one at a time and counted, hence 2, and the "B" right
    // behind them survives.
    EXPECT_EQ(convertStream({handle, 1}, in.get(), out.get(), true), 2);
    ::iconv_close(handle);
    // `out` is still open here, so its buffered bytes must be flushed before a second stream reads
    // the file.
    std::fflush(out.get());
    std::ifstream written(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), utf16(u"AB", false));
}

TEST_F(WideCsvReaderTest, AShortWriteOfTheCopyIsAnErrorNotAShorterFile)
{
    std::string text = "\xEF\xBB\xBF";
    // 5,000 lines of 23 characters make 230,000 bytes in UTF-16LE, far over the 4,096-byte limit
    // set below.
    for (int i = 0; i < 5000; ++i)
        text += "SE38|ABAP Editor|1.234\n";
    const auto path = write("big.csv", text);
    // The file size limit and the signal setting hold for the whole process, so they are applied
    // in a child and do not touch the other tests.
    testing::ForkedChild child([&](const testing::ForkedChild::Side&) {
        // By default SIGXFSZ ends the process. Ignored, it lets the write fail with "File too
        // large", which the reader can report.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            readWideCsv reader(path, L"|", L"\"");
            return 1;
        } catch (const std::runtime_error& e) {
            return std::string(e.what()) == "File too large" && fs::is_empty(temporary.path()) ? 0 : 2;
        }
    });
    // The child reports by exit code: 0 for the right error and an empty folder, 1 for no error, 2
    // for another message or a leftover.
    EXPECT_EQ(child.wait(), 0);
}

} // namespace
} // namespace zl::abap::util
