#include "run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "files.h"

#ifndef BIN_DIR
#error "BIN_DIR must name the directory of the built programs"
#endif

namespace {

std::string Slurp(const std::string &path)
{
    Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

RunResult Spawn(const std::string &file, bool searchPath, const std::vector<std::string> &args,
                const std::string &input, const std::string &workdir)
{
    TempDir io;
    const std::string in = io / "in", out = io / "out", err = io / "err";
    WriteText(in, input);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(file.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int fi = open(in.c_str(), O_RDONLY);
        int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fi < 0 || fo < 0 || fe < 0 || dup2(fi, 0) < 0 || dup2(fo, 1) < 0 || dup2(fe, 2) < 0)
            _exit(127);
        if (!workdir.empty() && chdir(workdir.c_str()) != 0)
            _exit(127);
        if (searchPath)
            execvp(file.c_str(), argv.data());
        else
            execv(file.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    RunResult r;
    r.out = Slurp(out);
    r.err = Slurp(err);
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        r.signal = WTERMSIG(wstatus);
    return r;
}

} // namespace

std::string ProgramPath(const std::string &program)
{
    return program.find('/') == std::string::npos ? std::string(BIN_DIR) + "/" + program : program;
}

RunResult RunProgram(const std::string &program, const std::vector<std::string> &args, const std::string &input,
              const std::string &workdir)
{
    return Spawn(ProgramPath(program), false, args, input, workdir);
}

RunResult RunTool(const std::string &tool, const std::vector<std::string> &args)
{
    return Spawn(tool, true, args, "", "");
}
