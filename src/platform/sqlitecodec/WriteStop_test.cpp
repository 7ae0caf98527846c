// A process told through its environment to stop at a chosen write of a
// database file stops there, and nowhere else.
#include "sqlitecodec/WriteStop.h"
#include "sqlitecodec/testing/CodecTestSupport.h"

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace zl::platform::sqlitecodec::test {
namespace {

struct ArmedVariable {
    explicit ArmedVariable(const std::string& text) { ::setenv(kStopAtWriteVariable, text.c_str(), 1); }
    ~ArmedVariable() { ::unsetenv(kStopAtWriteVariable); }
};

TEST(WriteStop, OnlyAWellFormedVariableArmsItsOwnFile)
{
    struct Case {
        const char* text;
        bool armed;
        int signal;
        unsigned long afterWrite;
        bool headerWritesOnly;
    };
    const std::vector<Case> cases{
        {"STOP:3:/d/a.db", true, SIGSTOP, 3, false},
        {"KILL:header2:/d/a.db", true, SIGKILL, 2, true},
        {"KILL:1:/d/b.db", false},
        {"STOP:1:/d/a.db2", false},
        {"HALT:1:/d/a.db", false},
        {"STOP:0:/d/a.db", false},
        {"STOP:-1:/d/a.db", false},
        {"STOP:x:/d/a.db", false},
        {"STOP:header:/d/a.db", false},
        {"STOP::/d/a.db", false},
        {"STOP:1:", false},
        {"STOP:1", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ArmedVariable armed(c.text);
        const auto stop = armedWriteStop("/d/a.db");
        ASSERT_EQ(stop.has_value(), c.armed);
        if (stop) {
            EXPECT_EQ(stop->signal, c.signal);
            EXPECT_EQ(stop->afterWrite, c.afterWrite);
            EXPECT_EQ(stop->headerWritesOnly, c.headerWritesOnly);
        }
    }
    EXPECT_FALSE(armedWriteStop("/d/a.db"));
}

using WriteStopProcess = CodecTest;

struct ArmedWriterEnd {
    bool stoppedMidCommit = false; // stopped with the commit's journal still there
    int signal = 0;                // the signal that ended it, or 0
    int exitCode = -1;
};

// A forked child that commits four transactions of one row each to `file`,
// armed with `armed`. A stopped child is let go on.
ArmedWriterEnd runArmedWriter(const std::string& file, const std::string& armed)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv(kStopAtWriteVariable, armed.c_str(), 1);
        Connection db(file, keyBytes(32));
        exec(db, "CREATE TABLE t(v)");
        for (int i = 0; i < 4; ++i)
            exec(db, "INSERT INTO t VALUES (" + std::to_string(i) + ")");
        db.close();
        std::_Exit(0);
    }
    ArmedWriterEnd end;
    int status = 0;
    ::waitpid(child, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        end.stoppedMidCommit = fs::exists(file + "-journal");
        ::kill(child, SIGCONT);
        ::waitpid(child, &status, 0);
    }
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return end;
}

TEST_F(WriteStopProcess, StopsOrDiesRightAfterTheChosenWriteOfItsFile)
{
    // Each commit writes the header page (its change counter) and then deletes
    // the journal: the third header write belongs to the second insert.
    const std::string file = path("armed.db");
    const std::string canonical = fs::weakly_canonical(file).string();
    struct Case {
        std::string armed;
        ArmedWriterEnd end;
        const char* rowsAfter; // read after the end: a killed commit is rolled back
    };
    const std::vector<Case> cases{
        {"STOP:header3:" + canonical, {true, 0, 0}, "4\n"},
        {"KILL:header3:" + canonical, {false, SIGKILL, -1}, "1\n"},
        {"STOP:header3:" + canonical + "x", {false, 0, 0}, "4\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.armed);
        fs::remove(file);
        const auto end = runArmedWriter(file, c.armed);
        EXPECT_EQ(end.stoppedMidCommit, c.end.stoppedMidCommit);
        EXPECT_EQ(end.signal, c.end.signal);
        EXPECT_EQ(end.exitCode, c.end.exitCode);
        Connection after(file, keyBytes(32));
        EXPECT_EQ(query(after, "SELECT count(*) FROM t"), c.rowsAfter);
    }
}

} // namespace
} // namespace zl::platform::sqlitecodec::test
