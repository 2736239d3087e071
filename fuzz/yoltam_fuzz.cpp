// Fuzz target for yoltam's parsers. The input up to its first NUL (all of it
// when there is none) is the name pattern; what follows the NUL is the text
// image, whose header line is read. A pattern that is accepted must be one
// that printf reads as at most one plain int argument (checked by the C
// library's own format parser before anything is formatted with it), and
// each slice name must be what printf makes of the whole pattern. The header
// must give what sscanf with "%d %d %d" gives.
#include <printf.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "convert/textimage.h"
#include "fuzz_support.h"

namespace {

fuzz::MemoryFile *file;

void CheckPattern(const std::string &text)
{
    NamePattern pattern;
    if (!ParsePattern(text.c_str(), pattern))
        return;
    int type = 0;
    const size_t arguments = parse_printf_format(text.c_str(), 1, &type);
    if (arguments > 1 || (arguments == 1 && type != PA_INT))
        std::abort();
    static std::vector<char> reference;
    char name[kPathBuffer];
    for (int index : {0, 7, 10, 99999, INT_MAX - 1}) {
        const int n = std::snprintf(nullptr, 0, text.c_str(), index);
        if (n < 0)
            std::abort();
        reference.resize(static_cast<size_t>(n) + 1);
        std::snprintf(reference.data(), reference.size(), text.c_str(), index);
        const bool fits = static_cast<size_t>(n) < kPathBuffer;
        if (FormatName(pattern, index, name) != fits || (fits && std::strcmp(name, reference.data()) != 0))
            std::abort();
    }
}

// The header line as fgets reads it: up to and including the first newline,
// at most 2047 bytes.
void CheckHeader(const uint8_t *data, size_t size)
{
    file->Hold(data, size);
    FILE *in = file->Open("r");
    int W = 0, H = 0, S = 0;
    const bool sized = ReadTextImageSize(in, W, H, S);
    std::fclose(in);
    if (size == 0) {
        if (sized)
            std::abort();
        return;
    }
    std::string line;
    for (size_t i = 0; i < size && line.size() < 2047; ++i) {
        line += static_cast<char>(data[i]);
        if (data[i] == '\n')
            break;
    }
    int w, h, s = 1;
    const int fields = std::sscanf(line.c_str(), "%d %d %d", &w, &h, &s);
    // sscanf wraps a number beyond int where yoltam clamps it.
    auto clamped = [](int v) { return v == INT_MAX || v == INT_MIN; };
    if ((fields >= 1 && W != w && !clamped(W)) || (fields >= 2 && H != h && !clamped(H)) ||
        (fields >= 2 && S != s && !clamped(S)))
        std::abort();
    if (clamped(W) || clamped(H) || clamped(S))
        return;
    if (sized != (fields >= 2 && w > 0 && h > 0 && s > 0 && StorableImageSize(w, h)))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::Setup();
    file = new fuzz::MemoryFile("text");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    const size_t patternSize = nul ? static_cast<size_t>(nul - data) : size;
    CheckPattern(std::string(reinterpret_cast<const char *>(data), patternSize));
    if (nul)
        CheckHeader(nul + 1, size - patternSize - 1);
    return 0;
}
