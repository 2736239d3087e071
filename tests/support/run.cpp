/*
 * Test programs are run in a forked child through RunForked, which supplies the input and a
 * kProgramSeconds limit. RunProgram resolves a name against BIN_DIR and execs that exact path,
 * while RunTool lets execvp search PATH. Both go through Spawn, which copies the child's output,
 * status and timeout flag into a RunResult.
 */
#include "run.h"

#include <unistd.h>

#include "child.h"

#ifndef BIN_DIR
#error "BIN_DIR must name the directory of the built programs"
#endif

namespace {

RunResult Spawn(const std::string &file, bool searchPath, const std::vector<std::string> &args,
                const std::string &input, const std::string &workdir)
{
    // The argv entries point into file and args, so they stay valid only while those strings live,
    // which covers the RunForked call.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(file.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const ChildResult c = RunForked(
        [&] {
            // An empty workdir keeps the child in the test's current directory; a chdir failure
            // ends the child with status 127.
            if (!workdir.empty() && chdir(workdir.c_str()) != 0)
                _exit(127);
            if (searchPath)
                execvp(file.c_str(), argv.data());
            else
                execv(file.c_str(), argv.data());
        },
        &input, kProgramSeconds, file);
    RunResult r;
    r.out = c.out;
    r.err = c.err;
    r.status = c.status;
    r.signal = c.signal;
    r.timedOut = c.timedOut;
    return r;
}

} // namespace

std::string ProgramPath(const std::string &program)
{
    // For example, "ctx" becomes BIN_DIR + "/ctx", while "./ctx" or "/tmp/x" is used unchanged.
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
