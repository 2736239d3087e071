// Checks that keep an output from destroying what the program still needs.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "imagelib.h"
#include "tool_support.h"

namespace {

void Identify(const struct stat &st, uint64_t &device, uint64_t &inode)
{
    device = static_cast<uint64_t>(st.st_dev);
    inode = static_cast<uint64_t>(st.st_ino);
}

} // namespace

void OverwriteCheck::Input(const char *path, long long step) { inputs.push_back({path, 0, 0, step}); }

void OverwriteCheck::Input(FILE *stream, long long step)
{
    struct stat st;
    if (fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode)) {
        Stated s{nullptr, 0, 0, step};
        Identify(st, s.device, s.inode);
        inputs.push_back(s);
    }
}

void OverwriteCheck::Output(const char *path, long long step)
{
    // Only outputs that exist can be inputs; a fresh output directory costs
    // one lookup per output and none per input.
    struct stat st;
    if (stat(path, &st) != 0)
        return;
    Named o{path, 0, 0, step};
    Identify(st, o.device, o.inode);
    outputs.push_back(std::move(o));
}

void OverwriteCheck::NumberedOutputs(const char *directory, int count)
{
    CheckNumberedSliceNames(directory, count);
    char name[kPathBuffer];
    for (int k = 0; k < count; ++k) {
        NumberedSliceName(name, sizeof name, directory, k, count);
        Output(name, k);
    }
}

void OverwriteCheck::Check()
{
    if (outputs.empty())
        return;
    auto byIdentity = [](const Named &a, const Named &b) {
        return a.device != b.device ? a.device < b.device : a.inode != b.inode ? a.inode < b.inode : a.step < b.step;
    };
    std::sort(outputs.begin(), outputs.end(), byIdentity);
    const Named *worst = nullptr;
    for (Stated &in : inputs) {
        if (in.path) {
            struct stat st;
            if (stat(in.path, &st) != 0)
                continue;
            Identify(st, in.device, in.inode);
        }
        // The earliest output over this file: it destroys the input when the
        // input is read at a later step.
        const Named key{std::string(), in.device, in.inode, -1};
        auto o = std::lower_bound(outputs.begin(), outputs.end(), key, byIdentity);
        if (o != outputs.end() && o->device == in.device && o->inode == in.inode && o->step < in.step &&
            (!worst || o->step < worst->step))
            worst = &*o;
    }
    if (worst) {
        std::fprintf(stderr, "%s : output would replace an input not yet read.\n", worst->path.c_str());
        FatalExit();
    }
}

void CheckOutputDirectory(const char *directory)
{
    // An empty name would put the slices at the root ("/0.tif").
    if (directory[0] == '\0') {
        std::fputs("empty output directory name.\n", stderr);
        FatalExit();
    }
}
