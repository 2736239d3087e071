// The test helpers' one fork, redirect and wait: what a child did reaches the
// test, and a child that hangs is killed and fails the test.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "child.h"
#include "run.h"

namespace {

TEST(Helpers, StatusSignalAndStreams)
{
    RunResult r = RunProgram("/bin/cat", {}, "given on standard input\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "given on standard input\n");
    r = RunTool("sh", {"-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    r = RunTool("sh", {"-c", "kill -TERM $$"});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_FALSE(r.timedOut);
}

TEST(Helpers, HungChildIsKilledAndFailsTheTest)
{
    ChildResult r;
    EXPECT_NONFATAL_FAILURE(r = RunInChild([] { pause(); }, 1), "still ran after 1 s and was killed");
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_NONFATAL_FAILURE(
        r = RunForked([] { execlp("sleep", "sleep", "100", static_cast<char *>(nullptr)); }, nullptr, 1, "sleep 100"),
        "sleep 100 still ran after 1 s");
    EXPECT_TRUE(r.timedOut);
}

} // namespace
