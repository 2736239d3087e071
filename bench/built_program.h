// The suite's programs as a benchmark runs them: the build puts them in bin/
// beside the benchmarks' bench/ directory.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

inline std::string BuiltProgram(const char *name)
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::perror("readlink");
        std::exit(1);
    }
    self[n] = '\0';
    return (std::filesystem::path(self).parent_path().parent_path() / "bin" / name).string();
}
