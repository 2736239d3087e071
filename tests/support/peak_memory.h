// Peak resident memory and time of one run of a built program, a failing one
// included, for tests of a program's memory plan.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sanitizer_notes.h"
#include "child.h"
#include "fatal_hook.h"
#include "files.h"
#include "run.h"

extern char **environ;

// The sanitizers keep freed memory in quarantine, so a peak says nothing
// about the memory plan in their build.
#ifdef UNDER_ADDRESS_SANITIZER
constexpr bool kPeakMemoryMeaningless = true;
#else
constexpr bool kPeakMemoryMeaningless = false;
#endif

// One run of a built program, measured.
struct MeasuredRun {
    int status = -1;        // exit status; -1 when the program did not exit normally
    int signal = 0;         // the signal that ended it, 0 when it exited
    bool timedOut = false;  // killed for running longer than kProgramSeconds
    std::string err;        // its standard error
    size_t peak = 0;        // peak resident memory, bytes
    double seconds = 0;     // wall time
};

// Runs program in workdir with standard input from the descriptor in (-1:
// /dev/null; the caller keeps and closes its own), measured. A program still
// running after kProgramSeconds is killed and the test fails, naming it.
inline MeasuredRun MeasureRun(const std::string &program, const std::vector<std::string> &args, int in,
                              const std::string &workdir)
{
    TempDir io;
    const std::string errPath = io / "err";
    std::vector<std::string> all{ProgramPath(program)};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
    MeasuredRun m;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(kProgramSeconds);
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << program;
    if (spawned != 0)
        return m;
    int status = 0;
    struct rusage usage {};
    for (useconds_t pause = 50;;) {
        const pid_t got = wait4(pid, &status, WNOHANG, &usage);
        if (got == pid)
            break;
        if (got < 0 && errno != EINTR) {
            ADD_FAILURE() << "wait4: " << std::strerror(errno);
            return m;
        }
        if (std::chrono::steady_clock::now() >= deadline && !m.timedOut) {
            kill(pid, SIGKILL);
            m.timedOut = true;
            ADD_FAILURE() << program << " still ran after " << kProgramSeconds << " s and was killed";
        }
        usleep(pause);
        if (pause < 10000)
            pause *= 2;
    }
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFEXITED(status))
        m.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        m.signal = WTERMSIG(status);
    m.peak = static_cast<size_t>(usage.ru_maxrss) * 1024;
    const Bytes err = ReadFile(errPath);
    m.err.assign(err.begin(), err.end());
    return m;
}

// Runs program in workdir with standard input from input (a path, may be
// empty); the run must succeed. Its peak memory, in bytes.
inline size_t PeakMemoryOfRun(const std::string &program, const std::vector<std::string> &args,
                              const std::string &input, const std::string &workdir)
{
    const int in = input.empty() ? -1 : open(input.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_TRUE(input.empty() || in >= 0) << input;
    const MeasuredRun m = MeasureRun(program, args, in, workdir);
    if (in >= 0)
        close(in);
    EXPECT_TRUE(m.status == 0) << program << ": status " << m.status << " (signal " << m.signal << ")\n" << m.err;
    return m.peak;
}

// Library code run in a forked child as RunInChild runs it, with how far it
// raised the child's peak resident memory above the child's start (bytes)
// and how long the child took. The child measures its peak as it ends, a
// fatal end included; a child that measured nothing reports SIZE_MAX.
struct MeasuredChild {
    ChildResult result;
    size_t addedPeak = SIZE_MAX;
    double seconds = 0;
};

namespace peak_memory_detail {
inline std::string report;  // the child's file for its start and end peaks
inline long startKiB = 0;
inline long PeakKiB()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
inline void Report()
{
    if (FILE *f = std::fopen(report.c_str(), "w")) {
        std::fprintf(f, "%ld %ld\n", startKiB, PeakKiB());
        std::fclose(f);
    }
}
} // namespace peak_memory_detail

inline MeasuredChild RunMeasuredInChild(const std::function<void()> &body)
{
    namespace d = peak_memory_detail;
    TempDir dir;
    d::report = dir / "peak";
    MeasuredChild m;
    const auto start = std::chrono::steady_clock::now();
    m.result = RunInChild([&] {
        // A forked child starts at the parent's resident size.
        d::startKiB = d::PeakKiB();
        FatalHook = [] {
            d::Report();
            _exit(1);
        };
        body();
        d::Report();
    });
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long first = 0, last = 0;
    if (FILE *f = std::fopen(d::report.c_str(), "r")) {
        if (std::fscanf(f, "%ld %ld", &first, &last) == 2 && last >= first)
            m.addedPeak = static_cast<size_t>(last - first) * 1024;
        std::fclose(f);
    }
    return m;
}
