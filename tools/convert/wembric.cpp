// wembric: three IMG images d, i and t of one size to a float TIFF whose
// pixels are ln((i - d)/(t - d)). Built with VORNACK it is vornack, which
// writes the ratio (t - d)/(i - d). Both write 0 wherever i or t does not
// exceed d.
#include <cmath>
#include <cstdio>

#include "block_allocator.h"
#include "imagelib.h"
#include "img.h"
#include "ratio.h"
#include "tool_support.h"

namespace {

#ifdef VORNACK
const char kUsage[] = "usage : vornack d.img i.img t.img txy.tif";
// (t - d)/(i - d) of n pixels from the little-endian values at d, i and t.
inline void CombineRun(const unsigned char *d, const unsigned char *i, const unsigned char *t, size_t n, Pixel *out)
{
    RatioRun(d, i, t, n, out);
}
#else
const char kUsage[] = "usage : wembric d.img i.img t.img pxy.tif";
// ln((i - d)/(t - d)), the quotient rounded to a double; 0 unless both
// differences are positive.
inline void CombineRun(const unsigned char *d, const unsigned char *i, const unsigned char *t, size_t n, Pixel *out)
{
    for (size_t k = 0; k < n; ++k) {
        const int D = Get16(d + 2 * k), I = Get16(i + 2 * k), T = Get16(t + 2 * k);
        out[k] = I > D && T > D ? std::log(static_cast<double>(I - D) / (T - D)) : 0;
    }
}
#endif

// A failure about one file: its path first.
[[noreturn]] void Abort(const char *path, const char *message)
{
    std::fprintf(stderr, "%s : %s.\n", path, message);
    FatalExit();
}

// The d, i and t images, read in step.
struct Input {
    const char *path;
    ImgStream stream;
};
Input inputs[3];

// Opens an IMG file and tests its header; match off (the d image) stores
// its size, match on requires it. Leaves the stream at the first pixel.
void Open(Input &in, bool match, int &width, int &height)
{
    FILE *file = std::fopen(in.path, "rb");
    if (!file)
        Abort(in.path, "file not found");
    // Every read goes through the stream's own buffer.
    std::setvbuf(file, nullptr, _IONBF, 0);
    AttachImgStream(in.stream, file);
    if (const char *message = ReadImgHeader(in.stream, match, width, height))
        Abort(in.path, message);
}

// Fills the rows, value by value from d, then i, then t; the first file that
// lacks a value ends the run with its path.
void ReadPixels(Pixel **rows, int W, int H)
{
    ImgStream &d = inputs[0].stream, &i = inputs[1].stream, &t = inputs[2].stream;
    for (int y = 0; y < H; ++y) {
        Pixel *row = rows[y];
        for (int x = 0; x < W;) {
            // As many values as all three buffers hold at once.
            size_t n = static_cast<size_t>(W - x);
            for (Input &in : inputs) {
                const size_t held = BufferedValues(in.stream);
                if (held == 0)
                    Abort(in.path, "unexpected end of file");
                if (held < n)
                    n = held;
            }
            CombineRun(d.buffer + d.pos, i.buffer + i.pos, t.buffer + t.pos, n, row + x);
            d.pos += 2 * n;
            i.pos += 2 * n;
            t.pos += 2 * n;
            x += static_cast<int>(n);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5)
        Error(kUsage);
    int W = 0, H = 0;
    for (int k = 0; k < 3; ++k) {
        inputs[k].path = argv[k + 1];
        Open(inputs[k], k > 0, W, H);
    }
    // An image the writer could not store is refused before it is read.
    Pixel **rows = AllocStorablePlane<Pixel>(W, H);
    if (!rows)
        Error("memory allocation error.");
    ReadPixels(rows, W, H);
    for (int k = 2; k >= 0; --k)
        std::fclose(inputs[k].stream.file);
    StoreImageFile_Float(argv[4], W, H, rows, SIF_F_desc);
    std::printf("%s\n", SIF_F_desc);
    FreePlane(rows, H);
    return 0;
}
