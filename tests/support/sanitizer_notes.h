// The sanitizer build writes a note of its own on standard error for each
// request that it cannot serve (lines starting "=="); a test of a refused
// allocation compares what is left.
#pragma once

#include <string>

inline std::string WithoutSanitizerNotes(const std::string &err)
{
    std::string kept;
    for (size_t start = 0; start < err.size();) {
        size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(start, 2, "==") != 0)
            kept += err.substr(start, end - start);
        start = end;
    }
    return kept;
}
