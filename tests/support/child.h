// Runs a piece of the library in a forked child: its failures end the
// process, so a test sees them as the exit status and the captured output.
#pragma once

#include <functional>
#include <string>

struct ChildResult {
    int status = -1;  // exit status; -1 when the child did not exit normally
    int signal = 0;   // the signal that ended it, 0 when it exited
    std::string out;  // its standard output
    std::string err;  // its standard error
};

// body runs in the child with standard output and error captured; the child
// exits with status 0 when body returns. A child still running after
// timeoutSeconds ends with SIGALRM.
ChildResult RunInChild(const std::function<void()> &body, unsigned timeoutSeconds = 20);
