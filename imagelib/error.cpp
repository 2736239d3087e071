#include <unistd.h>

#include <cstdio>

#include "fatal_hook.h"
#include "imagelib.h"
#include "tool_support.h"

void (*FatalHook)() = nullptr;

// Every output stream is flushed, as the exit path would do; the exit
// handlers are skipped, since a fatal end frees nothing by design and a leak
// check at exit must see normal ends only.
void FatalExit()
{
    std::fflush(nullptr);
    if (FatalHook)
        FatalHook();
    _exit(1);
}

void Error(const char *message)
{
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    FatalExit();
}

void RawError(const char *text)
{
    std::fputs(text, stderr);
    FatalExit();
}

void CheckInputEnd(std::FILE *in)
{
    if (in == stdin && std::ferror(stdin))
        RawError("standard input : read error.\n");
}

void ImageSizeNotMatch(const char *path)
{
    std::fputs(path, stderr);
    Error(" : image size not match.");
}
