// The image path lists of sarvol and ulmarde: words on standard input,
// separated by any white space, read one at a time, so that each image is
// done with before the next word is read.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdio>

#include "imagelib.h"
#include "tool_support.h"

// Room for one word and its terminating NUL.
constexpr size_t kWordBuffer = 2048;

enum WordResult { kWord, kNoWord, kWordTooLong };

// Reads the next word of in into word, as "%s" would: leading white space is
// skipped and the word ends at white space or at the end of the stream.
// kNoWord once nothing but white space is left. A word of more than
// kWordBuffer - 1 characters gives kWordTooLong (word then holds its first
// kWordBuffer - 1 characters); it is never cut silently. A read of standard
// input that fails is fatal, a word cut by it unused.
inline WordResult ReadWord(std::FILE *in, char (&word)[kWordBuffer])
{
    int c;
    do
        c = std::getc(in);
    while (c != EOF && std::isspace(c));
    if (c == EOF) {
        CheckInputEnd(in);
        return kNoWord;
    }
    size_t n = 0;
    for (; c != EOF && !std::isspace(c); c = std::getc(in)) {
        if (n == kWordBuffer - 1) {
            word[n] = '\0';
            return kWordTooLong;
        }
        word[n++] = static_cast<char>(c);
    }
    if (c == EOF)
        CheckInputEnd(in);
    word[n] = '\0';
    return kWord;
}

// The next image path of standard input, or null at its end; a word too long
// for the buffer ends the run.
inline const char *NextPath(char (&word)[kWordBuffer])
{
    const WordResult r = ReadWord(stdin, word);
    if (r == kWordTooLong)
        Error("too long image path on standard input.");
    return r == kWord ? word : nullptr;
}
