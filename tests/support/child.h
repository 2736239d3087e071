// Runs a piece of the library, or a program, in a forked child: failures
// end the process, so a test sees them as the exit status and the captured
// output.
#pragma once

#include <functional>
#include <string>

struct ChildResult {
    int status = -1;        // exit status; -1 when the child did not exit normally
    int signal = 0;         // the signal that ended it, 0 when it exited
    bool timedOut = false;  // killed for running longer than its limit
    std::string out;        // its standard output
    std::string err;        // its standard error
};

// body runs in the child with standard output and error captured; the child
// exits with status 0 when body returns. A child still running after
// timeoutSeconds is killed and the test fails, naming it.
ChildResult RunInChild(const std::function<void()> &body, unsigned timeoutSeconds = 20);

// The one fork, redirect and wait of the test helpers. inChild runs in the
// child after the redirections (standard input from input when that is not
// null, standard output and error captured) and must not return (it execs
// or calls _exit). what names the child in a failure. A failure to fork or
// to wait fails the test.
ChildResult RunForked(const std::function<void()> &inChild, const std::string *input, unsigned timeoutSeconds,
                      const std::string &what);
