// Runs the TIFF reader in a forked child: its failures end the process, so a
// test sees them as the exit status and the text on standard error.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "imagelib.h"

struct ChildRead {
    int status = -1;  // exit status; -1 when the child did not exit normally
    int signal = 0;   // the signal that ended the child
    std::string err;  // its standard error
};

enum ReadOutputs : unsigned { kWantSize = 1, kWantRows = 2, kWantDescription = 4, kWantAll = 7 };

// quick: the child ends without running the process's exit handlers, which
// under the sanitizers cost more than the read itself. The reader ends only
// through exit(1), so its status stays what it was.
// addressSpace: when not 0, the child's address-space limit in bytes, so that
// an allocation fails (not usable under AddressSanitizer).
inline ChildRead ReadInChild(const std::string &path, unsigned want = kWantAll, bool quick = false,
                             rlim_t addressSpace = 0)
{
    ChildRead r;
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return r;
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        close(fds[1]);
        alarm(20);  // a reader that hangs shows as SIGALRM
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
        _exit(0);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        r.err.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        r.signal = WTERMSIG(wstatus);
    return r;
}
