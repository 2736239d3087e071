// TIFF writer: an image as a little-endian float32 TIFF in one strip, its
// extremes as the min/max text, written front to back in one pass.
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imagelib.h"
#include "tiff_tags.h"
#include "tool_support.h"

static_assert(std::endian::native == std::endian::little, "the writer stores host-order floats as little-endian");

char SIF_F_form[2048] = "%lf\t%lf";
char SIF_F_desc[2048];
Pixel SIF_F_min = 0;
Pixel SIF_F_max = 0;

namespace {

// The samples go out through one fixed buffer, so a file costs a few large
// writes instead of one stdio call per sample.
constexpr size_t kBufferSize = 1 << 16;
unsigned char buffer[kBufferSize];
size_t buffered;
FILE *out;
const char *outPath;
// While a regular file is written: the temporary file beside its target,
// renamed over the target once every byte is out.
std::string partial;
std::string target;

[[noreturn]] void NotStored(const char *path)
{
    if (!partial.empty()) {
        std::fclose(out);
        unlink(partial.c_str());
        partial.clear();
    }
    std::fprintf(stderr, "%s : file not stored.\n", path);
    FatalExit();
}

// The file a path finally names: symbolic links followed, so that the
// temporary file goes beside the file it replaces and the links stay. exists
// tells whether that file is there, st is then its status. False for a loop
// or a link that cannot be read.
bool FollowLinks(const char *path, std::string &file, struct stat &st, bool &exists)
{
    file = path;
    for (int hops = 0; hops < 40; ++hops) {
        exists = lstat(file.c_str(), &st) == 0;
        if (!exists || !S_ISLNK(st.st_mode))
            return true;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = readlink(file.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<size_t>(n) >= link.size())
            return false;
        link.resize(static_cast<size_t>(n));
        const size_t slash = file.rfind('/');
        file = link[0] == '/' || slash == std::string::npos ? link : file.substr(0, slash + 1) + link;
    }
    return false;
}

// The mode a file made by fopen would get.
mode_t NewFileMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Opens the output. A regular file, or a path where none exists yet, is
// written into a new temporary file in the same directory, so that a failed
// or interrupted write, or a second run writing the same path, never leaves
// a partial file under the path. Anything else (a FIFO, a device, a path
// whose directory takes no new file) is written directly, as fopen would.
FILE *OpenOutput(const char *path)
{
    partial.clear();
    struct stat st;
    bool exists = false;
    if (FollowLinks(path, target, st, exists) && !target.empty() && (!exists || S_ISREG(st.st_mode))) {
        std::string name = target + ".partial-XXXXXX";
        const int fd = mkstemp(name.data());
        if (fd >= 0) {
            // A failed chmod leaves the owner-only mode of mkstemp: safe.
            (void)fchmod(fd, exists ? st.st_mode & 0777 : NewFileMode());
            if (FILE *f = fdopen(fd, "wb")) {
                partial = name;
                return f;
            }
            close(fd);
            unlink(name.c_str());
        }
    }
    return std::fopen(path, "wb");
}

// A write that fails (a full disk, a closed pipe) means the file is not what
// it should be: it is reported like a file that cannot be opened.
void Write(const void *data, size_t n)
{
    if (n && std::fwrite(data, 1, n, out) != n)
        NotStored(outPath);
}

void Flush()
{
    Write(buffer, buffered);
    buffered = 0;
}

void PutBytes(const void *data, size_t n)
{
    if (buffered + n > kBufferSize)
        Flush();
    std::memcpy(buffer + buffered, data, n);
    buffered += n;
}

void Put2(uint16_t v)
{
    unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    PutBytes(b, 2);
}

void Put4(uint32_t v)
{
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    PutBytes(b, 4);
}

void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
{
    Put2(tag);
    Put2(type);
    Put4(count);
    Put4(value);
}

void ShortEntry(uint16_t tag, uint16_t value) { Entry(tag, 3, 1, value); }
void LongEntry(uint16_t tag, uint32_t value) { Entry(tag, 4, 1, value); }
void FloatEntry(uint16_t tag, float value) { Entry(tag, 11, 1, std::bit_cast<uint32_t>(value)); }

// The 32-bit size fields must hold the samples, the 14-entry IFD and the
// description behind it.
bool FitsSizeFields(long long width, long long height, uint64_t textBytes)
{
    if (width <= 0 || height <= 0)
        return false;
    const uint64_t limit = (UINT32_MAX - 182 - textBytes) / 4;
    return static_cast<uint64_t>(width) <= limit / static_cast<uint64_t>(height);
}

// Writes one row as singles while it tracks the extremes.
void PutRow(const Pixel *row, int width, Pixel &minimum, Pixel &maximum)
{
    constexpr int kChunk = 4096;
    float chunk[kChunk];
    for (int x0 = 0; x0 < width; x0 += kChunk) {
        int n = width - x0 < kChunk ? width - x0 : kChunk;
        for (int i = 0; i < n; ++i) {
            Pixel v = row[x0 + i];
            if (minimum > v)
                minimum = v;
            else if (v > maximum)
                maximum = v;
            chunk[i] = static_cast<float>(v);
        }
        size_t bytes = static_cast<size_t>(n) * 4;
        if (bytes > kBufferSize - buffered)
            Flush();
        std::memcpy(buffer + buffered, chunk, bytes);
        buffered += bytes;
    }
}

// The byte count of the samples, once the size fields can hold them, the
// IFD and the description (the min/max text bounded by its buffer); a size
// they cannot hold is not stored, before anything is written.
uint32_t SampleBytes(const char *path, int width, int height, const char *description)
{
    const uint64_t textBound =
        description == nullptr ? 0 : description == SIF_F_desc ? sizeof SIF_F_desc : std::strlen(description) + 1;
    if (textBound > UINT32_MAX - 182 || !FitsSizeFields(width, height, textBound))
        NotStored(path);
    return static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4;
}

// Opens the output ("-": standard output) and empties the buffer; one that
// cannot be opened is not stored.
void StartOutput(const char *path, bool toStdout)
{
    outPath = path;
    out = toStdout ? stdout : OpenOutput(path);
    if (!out)
        NotStored(path);
    buffered = 0;
}

// The samples, row 0 first, with the extremes into SIF_F_min and SIF_F_max,
// seeded by the first value.
void PutSamples(Pixel **rows, int width, int height)
{
    Pixel minimum = rows[0][0];
    Pixel maximum = minimum;
    for (int y = 0; y < height; ++y)
        PutRow(rows[y], width, minimum, maximum);
    SIF_F_min = minimum;
    SIF_F_max = maximum;
}

// The description's length with its NUL, 0 for none; SIF_F_desc is first
// filled with the min/max text.
uint32_t DescriptionBytes(const char *description)
{
    if (!description)
        return 0;
    if (description == SIF_F_desc)
        std::snprintf(SIF_F_desc, sizeof SIF_F_desc, SIF_F_form, static_cast<double>(SIF_F_min),
                      static_cast<double>(SIF_F_max));
    return static_cast<uint32_t>(std::strlen(description) + 1);
}

// The IFD behind the N bytes of samples, then a description of L > 4 bytes
// behind it; a shorter one lies in its entry.
void PutDirectory(int width, int height, uint32_t N, const char *description, uint32_t L)
{
    Put2(description ? 14 : 13);
    LongEntry(tiff::kImageWidth, static_cast<uint32_t>(width));
    LongEntry(tiff::kImageLength, static_cast<uint32_t>(height));
    ShortEntry(tiff::kBitsPerSample, 32);
    ShortEntry(tiff::kCompression, 1);
    ShortEntry(tiff::kPhotometricInterpretation, 1);
    if (description) {
        if (L > 4) {
            Entry(tiff::kImageDescription, tiff::kAscii, L, N + 182);
        } else {
            unsigned char inline_text[4] = {0, 0, 0, 0};
            std::memcpy(inline_text, description, L);
            Put2(tiff::kImageDescription);
            Put2(tiff::kAscii);
            Put4(L);
            PutBytes(inline_text, 4);
        }
    }
    LongEntry(tiff::kStripOffsets, 8);
    ShortEntry(tiff::kSamplesPerPixel, 1);
    LongEntry(tiff::kRowsPerStrip, static_cast<uint32_t>(height));
    LongEntry(tiff::kStripByteCounts, N);
    ShortEntry(tiff::kPlanarConfiguration, 1);
    ShortEntry(tiff::kSampleFormat, 3);
    FloatEntry(tiff::kSMinSampleValue, static_cast<float>(SIF_F_min));
    FloatEntry(tiff::kSMaxSampleValue, static_cast<float>(SIF_F_max));
    Put4(0);
    if (L > 4) {
        Flush();
        Write(description, L);
    }
}

// Every byte out: standard output flushed and left open, a file closed and,
// when written beside its target, renamed over it. Any failure: not stored.
void FinishOutput(const char *path, bool toStdout)
{
    Flush();
    if (toStdout) {
        if (std::fflush(out) != 0)
            NotStored(path);
        return;
    }
    const bool stored = std::fclose(out) == 0 && (partial.empty() || rename(partial.c_str(), target.c_str()) == 0);
    if (!stored && !partial.empty())
        unlink(partial.c_str());
    partial.clear();
    if (!stored)
        NotStored(path);
}

} // namespace

void StoreImageFile_Float(const char *path, int width, int height, Pixel **rows, char *description)
{
    const uint32_t N = SampleBytes(path, width, height, description);
    const bool toStdout = std::strcmp(path, "-") == 0;
    StartOutput(path, toStdout);
    PutBytes("II", 2);
    Put2(42);
    Put4(N + 8);
    PutSamples(rows, width, height);
    const uint32_t L = DescriptionBytes(description);
    PutDirectory(width, height, N, description, L);
    FinishOutput(path, toStdout);
}

bool StorableImageSize(long long width, long long height) { return FitsSizeFields(width, height, sizeof SIF_F_desc); }
