// yoltam: a text image (width, height [, slices], then the values) to one
// float TIFF per slice, named by a pattern formatted with the slice index.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "block_allocator.h"
#include "imagelib.h"
#include "textimage.h"
#include "tool_support.h"

namespace {

// Refuses a slice name that would replace the text input while slices remain
// to be read from it. Only slices that the file can hold are looked at: a
// value takes at least a character and a separator.
void CheckOverwrites(FILE *in, const NamePattern &pattern, int W, int H, int S)
{
    struct stat st;
    if (fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const long long readable = std::min<long long>(S, (st.st_size + 1) / 2 / (static_cast<long long>(W) * H));
    OverwriteCheck check;
    check.Input(in, std::min<long long>(S - 1, readable));
    char name[kPathBuffer];
    for (int s = 0; s < readable; ++s)
        if (FormatName(pattern, s, name))
            check.Output(name, s);
    check.Check();
}

// What the command line asks for: the name pattern, the open text image and
// the sizes from its header line.
struct Job {
    NamePattern pattern;
    FILE *in;
    int W, H, S;
};

// The form (two arguments, else the usage text), then in this order: the
// name pattern, the input (standard input when its first character is "-";
// "file not found." when it cannot be opened) and the header line ("bad
// image size.").
Job ParseCommandLine(int argc, char **argv)
{
    if (argc != 3)
        Error("usage : yoltam image.txt TIFF_format");
    Job job;
    if (!ParsePattern(argv[2], job.pattern))
        Error("bad TIFF_format: only text, %% and one integer conversion such as %03d are allowed.");
    job.in = argv[1][0] == '-' ? stdin : std::fopen(argv[1], "r");
    if (!job.in)
        Error("file not found.");
    if (!ReadTextImageSize(job.in, job.W, job.H, job.S))
        Error("bad image size.");
    return job;
}

// The next W x H values of in into rows, row after row; a value missing or
// not a number ends the run with "data read error", a failed read of
// standard input with its own message.
void ReadSliceValues(FILE *in, Pixel **rows, int W, int H)
{
    for (int y = 0; y < H; ++y) {
        Pixel *row = rows[y];
        for (int x = 0; x < W; ++x) {
            double v;
            if (std::fscanf(in, "%lf", &v) != 1) {
                CheckInputEnd(in);
                Error("data read error");
            }
            row[x] = static_cast<Pixel>(v);
        }
    }
}

// The smallest and largest values over the slices stored.
struct Extremes {
    double minimum, maximum;
};

// Reads and stores slice after slice, each under the pattern formatted with
// its index, through rows. A slice that fails to read or to be named ends the
// run; the slices stored before it stay. Both comparisons are ordered, so a
// NaN extreme of a later slice never replaces the overall one.
Extremes ImportSlices(const Job &job, Pixel **rows)
{
    Extremes e = {0, 0};
    char name[kPathBuffer];
    for (int s = 0; s < job.S; ++s) {
        ReadSliceValues(job.in, rows, job.W, job.H);
        if (!FormatName(job.pattern, s, name))
            Error("too long file name.");
        StoreImageFile_Float(name, job.W, job.H, rows, SIF_F_desc);
        if (s == 0) {
            e.minimum = SIF_F_min;
            e.maximum = SIF_F_max;
        } else {
            if (e.minimum > SIF_F_min)
                e.minimum = SIF_F_min;
            if (SIF_F_max > e.maximum)
                e.maximum = SIF_F_max;
        }
    }
    return e;
}

} // namespace

int main(int argc, char **argv)
{
    const Job job = ParseCommandLine(argc, argv);
    Pixel **rows = AllocPlane<Pixel>(job.W, job.H);
    if (!rows)
        Error("memory allocation error.");
    CheckOverwrites(job.in, job.pattern, job.W, job.H, job.S);
    const Extremes e = ImportSlices(job, rows);
    std::printf("%lf\t%lf\n", e.minimum, e.maximum);
    if (job.in != stdin)
        std::fclose(job.in);
    FreePlane(rows, job.H);
    return 0;
}
