// Runs the TIFF reader in a forked child (a hang shows as SIGALRM).
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "child.h"
#include "imagelib.h"

using ChildRead = ChildResult;

enum ReadOutputs : unsigned { kWantSize = 1, kWantRows = 2, kWantDescription = 4, kWantAll = 7 };

// quick: the child ends without running the process's exit handlers, which
// under the sanitizers cost more than the read itself. The reader ends only
// through exit(1), so its status stays what it was.
// addressSpace: when not 0, the child's address-space limit in bytes, so that
// an allocation fails (not usable under AddressSanitizer).
inline ChildRead ReadInChild(const std::string &path, unsigned want = kWantAll, bool quick = false,
                             rlim_t addressSpace = 0)
{
    return RunInChild([&] {
        if (quick)
            std::atexit([] { _exit(1); });
        if (addressSpace) {
            struct rlimit limit = {addressSpace, addressSpace};
            setrlimit(RLIMIT_AS, &limit);
        }
        int width, height;
        Pixel **rows = nullptr;
        char *description = nullptr;
        ReadImageFile_Float(path.c_str(), (want & kWantSize) ? &width : nullptr,
                            (want & kWantSize) ? &height : nullptr, (want & kWantRows) ? &rows : nullptr,
                            (want & kWantDescription) ? &description : nullptr);
    });
}
