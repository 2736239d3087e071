// What the benchmarks share: a temporary directory under TMPDIR that goes
// with its files when the program ends, and the check that both sides of a
// comparison computed the same result before either is timed.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// A fresh directory under TMPDIR (or /tmp), removed at exit.
inline const std::string &BenchDir()
{
    static const std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench.XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        return pattern;
    }();
    // Registered once dir stands, so that it runs before dir goes.
    static const bool removed = std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }) == 0;
    (void)removed;
    return dir;
}

// Timing two computations that disagree compares nothing: the program ends.
inline void RequireSame(bool same, const char *what)
{
    if (!same) {
        std::fprintf(stderr, "%s: the two sides computed different results\n", what);
        std::exit(1);
    }
}

// The benchmarks' main: the check, then the timings.
inline int RunBenchmarks(int argc, char **argv, bool same, const char *what)
{
    RequireSame(same, what);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
