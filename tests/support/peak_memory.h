// Peak resident memory of one run of a built program, for tests of a
// program's memory plan.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// Runs program in workdir with standard input from input (a path, may be
// empty) and standard error discarded; the run must succeed. In bytes.
inline size_t PeakMemoryOfRun(const std::string &program, const std::vector<std::string> &args,
                              const std::string &input, const std::string &workdir)
{
    std::vector<std::string> all{ProgramPath(program)};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
    pid_t pid;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program;
    return static_cast<size_t>(usage.ru_maxrss) * 1024;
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
