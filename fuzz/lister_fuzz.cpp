// Fuzz target for the slice lister's parsers. An even first byte makes the
// rest a name file; an odd one makes "-" and the rest (up to a NUL) the
// slice-list argument: an inline list, or a listing option when the rest is
// empty or starts with "-". The names resolve in a directory of small TIFFs
// whose names are single characters, numbers and signed or odd numbers, so
// that short names list and the numeric orders meet every kind of key.
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz_support.h"

namespace {

fuzz::MemoryFile *names;
std::string directory;
char **paths;
int count;

void WriteTiff(const std::string &path, uint32_t width, uint32_t height, bool floating)
{
    // Little-endian header, IFD of six entries right after it, no strips:
    // the lister reads headers only.
    uint8_t b[8 + 2 + 6 * 12 + 4] = {'I', 'I', 42, 0, 8, 0, 0, 0, 6, 0};
    const uint16_t entries[6][2] = {{256, 0}, {257, 0}, {258, 0}, {262, 1}, {277, 1}, {339, 0}};
    const uint32_t values[6] = {width, height, floating ? 32u : 16u, 1, 1, floating ? 3u : 1u};
    for (int i = 0; i < 6; ++i) {
        uint8_t *e = b + 10 + 12 * i;
        const uint16_t type = i < 2 ? 4 : 3;
        e[0] = static_cast<uint8_t>(entries[i][0]);
        e[1] = static_cast<uint8_t>(entries[i][0] >> 8);
        e[2] = static_cast<uint8_t>(type);
        e[4] = 1;
        std::memcpy(e + 8, &values[i], 4);
        if (type == 3)
            e[10] = e[11] = 0;
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(b, 1, sizeof b, f) != sizeof b || std::fclose(f) != 0)
        std::abort();
}

void RemoveDirectory() { std::filesystem::remove_all(directory); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::Setup();
    names = new fuzz::MemoryFile("names");
    std::string base = (std::filesystem::temp_directory_path() / "lister_fuzz.XXXXXX").string();
    if (!mkdtemp(base.data()))
        std::abort();
    directory = base;
    std::atexit(RemoveDirectory);
    const char *files[] = {"a", "b", "c", "x", "0", "1", "2", "7", "10", "s-3", "s+2.5", "s-nan", "s-inf", "1e3"};
    uint32_t size = 1;
    for (const char *name : files) {
        WriteTiff(directory + "/" + name, size, 9 - size % 7, size % 3 == 0);
        size = size * 5 % 11;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::string list;
    if (data[0] % 2 == 0) {
        names->Hold(data + 1, size - 1);
        list = names->path;
    } else {
        list = "-";
        list.append(reinterpret_cast<const char *>(data + 1), size - 1);
        list.resize(std::strlen(list.c_str()));
    }
    paths = nullptr;
    count = 0;
    if (setjmp(fuzz::back))
        return 0; // the lister frees a list cut short at its next call
    int width, height, bits;
    paths = CheckSliceImages_Float(directory.c_str(), list.c_str(), &width, &height, &count, &bits);
    FreeSliceList(paths, count);
    return 0;
}
