/*
 * Runs code in a forked child and collects its exit status or signal and its captured output.
 * Standard output and error go to files in a temporary directory, and standard input comes from a
 * file when input is given. RunForked does the fork, the redirections and a wait with a time
 * limit. RunInChild wraps a body so that the child flushes and exits with 0 when the body returns.
 * WaitWithLimit checks the child with a non-blocking waitpid, sleeps between checks on a process
 * descriptor or with a growing pause, and kills the child at the deadline.
 */
#include "child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "files.h"

namespace {

// waitpid that retries when a signal interrupts it; any other error fails
// the test.
bool WaitFor(pid_t pid, int options, int *wstatus, pid_t *got)
{
    for (;;) {
        *got = waitpid(pid, wstatus, options);
        if (*got >= 0)
            return true;
        if (errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            return false;
        }
    }
}

// Time left until deadline in milliseconds, at least 1.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped to at least 1 so that poll neither returns at once on 0 nor waits forever on a
    // negative value, and to at most INT_MAX to fit poll's int.
    return left.count() < 1 ? 1 : left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

// The child's wait status, the child killed once its time is up. A process
// descriptor tells when the child ends; where there is none, the wait polls
// with a growing pause.
bool WaitWithLimit(pid_t pid, unsigned seconds, int *wstatus, bool *timedOut)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    struct Descriptor {
        int fd;
        ~Descriptor()
        {
            if (fd >= 0)
                close(fd);
        }
    } child{static_cast<int>(syscall(SYS_pidfd_open, pid, 0))};
    // Doubles from 50 microseconds while below 10000, so it settles at 12800.
    useconds_t pause = 50;
    for (;;) {
        pid_t got;
        if (!WaitFor(pid, WNOHANG, wstatus, &got))
            return false;
        if (got == pid)
            return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            *timedOut = true;
            // A blocking wait after the kill reaps the child and fills in its status.
            return WaitFor(pid, 0, wstatus, &got);
        }
        if (child.fd >= 0) {
            pollfd p = {child.fd, POLLIN, 0};
            // The descriptor turns readable when the child ends; the next waitpid then reaps it.
            poll(&p, 1, MillisecondsLeft(deadline)); // EINTR: the loop asks again
        } else {
            usleep(pause);
            if (pause < 10000)
                pause *= 2;
        }
    }
}

} // namespace

ChildResult RunForked(const std::function<void()> &inChild, const std::string *input, unsigned timeoutSeconds,
                      const std::string &what)
{
    TempDir io;
    const std::string inPath = io / "in", outPath = io / "out", errPath = io / "err";
    if (input)
        WriteText(inPath, *input);
    ChildResult r;
    // Flushing before the fork keeps buffered output from being written once by each process.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork for " << what << ": " << std::strerror(errno);
        return r;
    }
    if (pid == 0) {
        const int fo = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int fe = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Status 127 marks a failed redirection, so the parent sees the child fail.
        if (fo < 0 || fe < 0 || dup2(fo, 1) < 0 || dup2(fe, 2) < 0)
            _exit(127);
        if (input) {
            const int fi = open(inPath.c_str(), O_RDONLY);
            if (fi < 0 || dup2(fi, 0) < 0)
                _exit(127);
        }
        inChild();
        // Reached only if inChild returns, which it must not.
        _exit(127);
    }
    int wstatus = 0;
    // A failed wait leaves status -1 and empty output in the result.
    if (!WaitWithLimit(pid, timeoutSeconds, &wstatus, &r.timedOut))
        return r;
    if (r.timedOut)
        ADD_FAILURE() << what << " still ran after " << timeoutSeconds << " s and was killed";
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        r.signal = WTERMSIG(wstatus);
    const Bytes out = ReadFile(outPath), err = ReadFile(errPath);
    r.out.assign(out.begin(), out.end());
    r.err.assign(err.begin(), err.end());
    return r;
}

ChildResult RunInChild(const std::function<void()> &body, unsigned timeoutSeconds)
{
    return RunForked(
        [&] {
            body();
            // _exit skips stdio flushing, so buffered output would be lost without this.
            std::fflush(nullptr);
            _exit(0);
        },
        nullptr, timeoutSeconds, "library code in a child");
}
