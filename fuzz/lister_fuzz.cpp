// Fuzz target for the slice lister's parsers. An even first byte makes the
// rest a name file; an odd one makes "-" and the rest (up to a NUL) the
// slice-list argument: an inline list, or a listing option when the rest is
// empty or starts with "-". The names resolve in a directory of small TIFFs
// whose names are single characters, numbers and signed or odd numbers, so
// that short names list and the numeric orders meet every kind of key.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

fuzz::MemoryFile *names;
std::string directory;
char **paths;
int count;

void WriteTiff(const std::string &path, uint32_t width, uint32_t height, bool floating)
{
    // Little-endian header, IFD of eight entries right after it, the one
    // strip after the IFD: the lister checks that it can hold the rows.
    constexpr int kEntries = 8;
    constexpr uint32_t kStrip = 8 + 2 + kEntries * 12 + 4;
    const uint32_t bits = floating ? 32 : 16;
    const uint32_t count = width * height * bits / 8;
    std::vector<uint8_t> b(kStrip + count, 0);
    const uint8_t head[] = {'I', 'I', 42, 0, 8, 0, 0, 0, kEntries, 0};
    std::memcpy(b.data(), head, sizeof head);
    const uint16_t entries[kEntries][2] = {{256, 4}, {257, 4}, {258, 3}, {262, 3},
                                           {273, 4}, {277, 3}, {279, 4}, {339, 3}};
    const uint32_t values[kEntries] = {width, height, bits, 1, kStrip, 1, count, floating ? 3u : 1u};
    for (int i = 0; i < kEntries; ++i) {
        uint8_t *e = b.data() + 10 + 12 * i;
        e[0] = static_cast<uint8_t>(entries[i][0]);
        e[1] = static_cast<uint8_t>(entries[i][0] >> 8);
        e[2] = static_cast<uint8_t>(entries[i][1]);
        e[4] = 1;
        // A SHORT's value is in the first two bytes of the field.
        std::memcpy(e + 8, &values[i], entries[i][1] == 3 ? 2 : 4);
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0)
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
