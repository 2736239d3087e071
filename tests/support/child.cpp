#include "child.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "files.h"

ChildResult RunInChild(const std::function<void()> &body, unsigned timeoutSeconds)
{
    TempDir io;
    const std::string outPath = io / "out", errPath = io / "err";
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int fo = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fe = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fo < 0 || fe < 0 || dup2(fo, 1) < 0 || dup2(fe, 2) < 0)
            _exit(127);
        alarm(timeoutSeconds);
        body();
        std::fflush(nullptr);
        _exit(0);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    ChildResult r;
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        r.signal = WTERMSIG(wstatus);
    Bytes out = ReadFile(outPath), err = ReadFile(errPath);
    r.out.assign(out.begin(), out.end());
    r.err.assign(err.begin(), err.end());
    return r;
}
