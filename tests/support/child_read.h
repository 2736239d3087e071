// Runs the TIFF reader in a forked child (a hang is killed and fails the test).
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

// addressSpace: when not 0, the child's address-space limit in bytes, so that
// an allocation fails (not usable under AddressSanitizer).
inline ChildRead ReadInChild(const std::string &path, unsigned want = kWantAll, rlim_t addressSpace = 0)
{
    return RunInChild([&] {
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
        if (rows)
            FreeImageRows(rows, height);
        std::free(description);
    });
}
