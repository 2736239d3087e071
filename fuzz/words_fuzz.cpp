// Fuzz target for the path lists of sarvol and ulmarde: the input is their
// standard input, read through NextPath as they read it. Every path must be
// the next word of the input split at white space, byte for byte, and a word
// too long for the buffer must end the run with its first characters held.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "stats/words.h"

namespace {

fuzz::MemoryFile *file;
char word[kWordBuffer];

std::vector<std::string> words;
size_t taken;

bool Blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void SplitWords(const uint8_t *data, size_t size)
{
    words.clear();
    std::string w;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && !Blank(data[i])) {
            w += static_cast<char>(data[i]);
        } else if (!w.empty()) {
            words.push_back(w);
            w.clear();
        }
    }
}

bool Holds(const std::string &w, size_t n) { return std::memcmp(word, w.data(), n) == 0 && word[n] == '\0'; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::Setup();
    file = new fuzz::MemoryFile("words");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    file->Hold(data, size);
    file->AsStandardInput();
    SplitWords(data, size);
    taken = 0;
    if (setjmp(fuzz::back)) {
        if (taken == words.size() || words[taken].size() < kWordBuffer || !Holds(words[taken], kWordBuffer - 1))
            std::abort();
        return 0;
    }
    while (const char *path = NextPath(word)) {
        if (path != word || taken == words.size() || words[taken].size() >= kWordBuffer ||
            !Holds(words[taken], words[taken].size()))
            std::abort();
        ++taken;
    }
    if (taken != words.size())
        std::abort();
    return 0;
}
