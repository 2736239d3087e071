#include <cstdio>
#include <cstdlib>

#include "imagelib.h"

void Error(const char *message)
{
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::exit(1);
}
