// Slice lister: a directory and a slice-list argument (name file, directory
// listing with a sort order, or inline names) to the array of slice paths,
// reading every slice's header on the way.
#include <dirent.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imagelib.h"
#include "reader_internal.h"

namespace {

// State of the current call; the comparators read DirLen.
char Directory[kPathBuffer];
int DirLen;
int nx, ny, bps;

// The open name file or directory and the list being built, so that a call
// that a fatal message interrupted without ending the process (the fuzz
// targets' hook) is cleaned up by the next call.
FILE *nameFile;
DIR *listing;
char **building;
size_t built;

void ReleaseInterrupted()
{
    if (nameFile)
        std::fclose(nameFile);
    if (listing)
        closedir(listing);
    nameFile = nullptr;
    listing = nullptr;
    for (size_t k = 0; k < built; ++k)
        std::free(building[k]);
    std::free(building);
    building = nullptr;
    built = 0;
}

// The finished list: the caller's from now on.
char **Built()
{
    char **paths = building;
    building = nullptr;
    built = 0;
    return paths;
}

typedef int (*Comparator)(const void *, const void *);

[[noreturn]] void Fatal(const char *name, const char *message)
{
    std::fprintf(stderr, "%s : %s.\n", name, message);
    FatalExit();
}

char **Alloc(size_t n)
{
    // The count goes back to the caller as an int.
    if (n > INT_MAX || n > SIZE_MAX / sizeof(char *))
        Fatal(Directory, "no memory for paths");
    building = static_cast<char **>(std::malloc(n * sizeof(char *)));
    if (!building)
        Fatal(Directory, "no memory for paths");
    return building;
}

// Builds Directory + name as the next path of the list, reads the slice's
// header and raises the maxima.
void ListSlice(const char *name, size_t length)
{
    char *path = static_cast<char *>(std::malloc(DirLen + length + 1));
    if (!path)
        Fatal(Directory, "no memory for path");
    building[built++] = path;
    std::memcpy(path, Directory, DirLen);
    std::memcpy(path + DirLen, name, length);
    path[DirLen + length] = '\0';
    int width = 0, height = 0;
    int bits = rif::ReadHeader(path, &width, &height, nullptr, nullptr);
    if (width > nx)
        nx = width;
    if (height > ny)
        ny = height;
    if (bits > bps)
        bps = bits;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

const char *Name(const void *element) { return *static_cast<char *const *>(element) + DirLen; }

int Normal(const void *a, const void *b)
{
    // strcmp compares the bytes as unsigned char.
    return std::strcmp(Name(a), Name(b));
}

int Reverse(const void *a, const void *b) { return Normal(b, a); }

// The first number of a name: read from its first digit or sign, once.
bool NameNumber(const char *name, double *value)
{
    const char *p = name;
    while (*p && !(*p >= '0' && *p <= '9') && *p != '+' && *p != '-')
        ++p;
    return *p && std::sscanf(p, "%lf", value) == 1;
}

int Ascending(const void *a, const void *b)
{
    double va, vb;
    bool ha = NameNumber(Name(a), &va);
    bool hb = NameNumber(Name(b), &vb);
    if (ha && hb)
        return va > vb ? 1 : va < vb ? -1 : 0;
    if (ha != hb)
        return ha ? 1 : -1;
    return Normal(a, b);
}

int Descending(const void *a, const void *b) { return Ascending(b, a); }

// The listing option after "--": its third and fourth characters.
Comparator SortOrder(const char *list)
{
    if (list[1] == '\0')
        return Normal;
    if (list[2] == 'r' && list[3] == '\0')
        return Reverse;
    if (list[2] == 'r' && list[3] == 'n')
        return Descending;
    if (list[2] == 'n' && list[3] == '\0')
        return Ascending;
    if (list[2] == 'n' && list[3] == 'r')
        return Descending;
    return nullptr;
}

// An in-place heap sort. The numeric order is not a strict weak ordering (a
// NaN number compares equal to everything), and a library sort may then run
// past the array; every index here is bounded whatever the comparator says.
void SortPaths(char **paths, size_t n, Comparator compare)
{
    auto sift = [&](size_t root, size_t end) {
        for (;;) {
            size_t child = 2 * root + 1;
            if (child >= end)
                return;
            if (child + 1 < end && compare(&paths[child], &paths[child + 1]) < 0)
                ++child;
            if (compare(&paths[root], &paths[child]) >= 0)
                return;
            char *t = paths[root];
            paths[root] = paths[child];
            paths[child] = t;
            root = child;
        }
    };
    for (size_t i = n / 2; i-- > 0;)
        sift(i, n);
    for (size_t end = n; end > 1; --end) {
        char *t = paths[0];
        paths[0] = paths[end - 1];
        paths[end - 1] = t;
        sift(0, end - 1);
    }
}

// One line of the name file into line: 1 for a line, 0 at the end of the
// file, -1 when it has 2047 characters or more before its newline.
int ReadLine(FILE *file, char (&line)[2048], size_t *length)
{
    size_t n = 0;
    int c;
    while ((c = std::getc(file)) != EOF && c != '\n') {
        // 2046 characters at most: the 2048 bytes also hold the newline and a NUL.
        if (n == sizeof line - 2)
            return -1;
        line[n++] = static_cast<char>(c);
    }
    if (c == EOF && n == 0)
        return 0;
    line[n] = '\0';
    *length = n;
    return 1;
}

// The next word from *text on (ended by white space or a NUL byte), *text
// moved past it; false when none is left.
bool NextWord(const char **text, const char **word, size_t *length)
{
    const char *p = *text;
    while (*p && IsSpace(*p))
        ++p;
    const char *end = p;
    while (*end && !IsSpace(*end))
        ++end;
    *word = p;
    *length = static_cast<size_t>(end - p);
    *text = end;
    return end != p;
}

char **ListNameFile(const char *list, int *count)
{
    FILE *file = nameFile = std::fopen(list, "r");
    if (!file)
        Fatal(list, "name file not open");
    static char line[2048];
    size_t length, wordLength;
    const char *rest, *word;
    size_t n = 0;
    int got;
    // A line names a slice by its first word.
    while ((got = ReadLine(file, line, &length)) != 0) {
        if (got < 0)
            Fatal(list, "too long line");
        rest = line;
        if (NextWord(&rest, &word, &wordLength))
            ++n;
    }
    if (n == 0)
        Fatal(list, "no image file name");
    Alloc(n);
    std::rewind(file);
    while (built < n) {
        got = ReadLine(file, line, &length);
        if (got == 0)
            Fatal(list, "missing image file name");
        if (got < 0)
            Fatal(list, "too long line");
        rest = line;
        if (NextWord(&rest, &word, &wordLength))
            ListSlice(word, wordLength);
    }
    std::fclose(file);
    nameFile = nullptr;
    *count = static_cast<int>(n);
    return Built();
}

bool IsDots(const char *name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

char **ListDirectory(const char *directory, const char *list, int *count)
{
    DIR *dir = listing = opendir(directory);
    if (!dir)
        Fatal(directory, "directory not open");
    size_t n = 0;
    while (const dirent *entry = readdir(dir))
        if (!IsDots(entry->d_name))
            ++n;
    if (n == 0)
        Fatal(directory, "no image file name");
    char **paths = Alloc(n);
    rewinddir(dir);
    while (built < n) {
        const dirent *entry = readdir(dir);
        if (!entry)
            Fatal(directory, "missing image file name");
        if (!IsDots(entry->d_name))
            ListSlice(entry->d_name, std::strlen(entry->d_name));
    }
    closedir(dir);
    listing = nullptr;
    // Every header is read, in directory order, before the option is looked at.
    Comparator compare = SortOrder(list);
    if (!compare)
        Fatal(list + 1, "unknown sorting option");
    SortPaths(paths, n, compare);
    *count = static_cast<int>(n);
    return Built();
}

char **ListInline(const char *list, int *count)
{
    const char *names = list + 1;
    const char *text = names, *word;
    size_t length;
    size_t n = 0;
    while (NextWord(&text, &word, &length)) {
        // Each name has a 2048-byte buffer of its own.
        if (length > 2047)
            Fatal(names, "too long image file name");
        ++n;
    }
    if (n == 0)
        Fatal(names, "no image file name");
    Alloc(n);
    text = names;
    while (built < n) {
        if (!NextWord(&text, &word, &length))
            Fatal(names, "missing image file name");
        ListSlice(word, length);
    }
    *count = static_cast<int>(n);
    return Built();
}

} // namespace

char **CheckSliceImages_Float(const char *directory, const char *list, int *width, int *height, int *count,
                              int *bits)
{
    ReleaseInterrupted();
    size_t length = std::strlen(directory);
    // Room for the "/" and the terminating NUL.
    if (length > sizeof Directory - 2)
        Fatal(directory, "too long directory name");
    std::memcpy(Directory, directory, length);
    Directory[length] = '/';
    Directory[length + 1] = '\0';
    DirLen = static_cast<int>(length + 1);
    nx = ny = bps = 0;

    int n = 0;
    char **paths;
    if (list[0] != '-')
        paths = ListNameFile(list, &n);
    else if (list[1] == '\0' || list[1] == '-')
        paths = ListDirectory(directory, list, &n);
    else
        paths = ListInline(list, &n);

    if (width)
        *width = nx;
    if (height)
        *height = ny;
    if (count)
        *count = n;
    if (bits)
        *bits = bps;
    return paths;
}

void FreeSliceList(char **paths, int count)
{
    if (!paths)
        return;
    for (int k = 0; k < count; ++k)
        std::free(paths[k]);
    std::free(paths);
}
