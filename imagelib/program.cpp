// What every program of the suite does before main and after it returns,
// linked into each program (not into the library's tests).
//
// A run ends with status 0 or 1, never with a signal of its own making: a
// file-size limit makes writes fail (the writer then reports the file as not
// stored) instead of killing the process with SIGXFSZ. The lines on standard
// output are often the whole result, so a run whose lines could not be
// written ends with status 1. SIGPIPE keeps its default, as for any filter.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

void CheckStandardOutput()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("standard output : write error.\n", stderr);
        _exit(1);
    }
}

// A standard stream closed at the start (">&-") would otherwise be reused by
// the first file opened, and lines meant for it would land in that file. The
// descriptor put in its place fails as the closed one did: a path-only
// descriptor, whose every read and write fails, so that a closed standard
// input is a read error and not an empty list, and the writer takes none of
// them for an output.
void OccupyClosedStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0) {
            const int null = open("/dev/null", O_PATH);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
}

[[gnu::constructor]] void StartProgram()
{
    OccupyClosedStandardStreams();
    std::signal(SIGXFSZ, SIG_IGN);
    std::atexit(CheckStandardOutput);
}

} // namespace
