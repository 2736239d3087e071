// Peak resident memory of one run of a built program, for tests of a
// program's memory plan.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "run.h"

extern char **environ;

// The sanitizers keep freed memory in quarantine, so a peak says nothing
// about the memory plan in their build.
#if defined(__SANITIZE_ADDRESS__)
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
