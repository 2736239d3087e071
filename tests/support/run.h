// Runs a built program of the suite and captures what it did.
#pragma once

#include <string>
#include <vector>

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;        // exit status; -1 when the program did not exit normally
    int signal = 0;         // the signal that ended it, 0 when it exited
    bool timedOut = false;  // killed for running longer than kProgramSeconds
};

// A program still running after this long is killed and the test fails,
// naming it: no test may stall a run.
constexpr unsigned kProgramSeconds = 120;

// (Not "Run": inside a TEST body that name is testing::Test::Run.)
// program: a name in the build's bin directory, or a path containing '/'.
// input: what the program reads on standard input.
RunResult RunProgram(const std::string &program, const std::vector<std::string> &args, const std::string &input = "",
                     const std::string &workdir = "");

// Runs any executable (found through PATH), e.g. the TIFF tools used to make
// and check fixtures.
RunResult RunTool(const std::string &tool, const std::vector<std::string> &args);

std::string ProgramPath(const std::string &program);
