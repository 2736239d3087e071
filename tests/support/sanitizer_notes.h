// The sanitizer build writes a note of its own on standard error for each
// request that it cannot serve (lines starting "=="); a test of a refused
// allocation compares what is left.
#pragma once

#include <string>

// Defined in a build with AddressSanitizer, by either compiler.
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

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
