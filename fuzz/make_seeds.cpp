// Writes small uncompressed TIFFs of every sample kind and byte order into
// the directory given; fuzz/run.sh makes compressed variants of them.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tiff_builder.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage : make_seeds directory\n");
        return 1;
    }
    const std::string dir = argv[1];
    struct Kind {
        const char *name;
        uint16_t bits, format;
    } kinds[] = {{"u1", 1, 1}, {"u4", 4, 1}, {"u8", 8, 1}, {"u12", 12, 1}, {"u16", 16, 1},
                 {"u24", 24, 1}, {"u32", 32, 1}, {"f32", 32, 3}, {"f64", 64, 3}};
    const int w = 19, h = 7;
    for (const Kind &k : kinds)
        for (bool big : {false, true}) {
            std::vector<uint32_t> ints;
            std::vector<float> floats;
            std::vector<double> doubles;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    uint32_t v = (y % 3 == 1) ? 5u : static_cast<uint32_t>(x * 13 + y * 7);
                    ints.push_back(k.bits == 32 ? v * 0x01010101u : v & ((1u << k.bits) - 1));
                    floats.push_back(static_cast<float>(v) * 0.5f);
                    doubles.push_back(v * 0.25);
                }
            Bytes strip;
            if (k.format == 3)
                strip = k.bits == 32 ? PackFloats(floats, big) : PackDoubles(doubles, big);
            else if (k.bits % 8 == 0 && k.bits != 24)
                strip = PackInts(ints, k.bits / 8, big);
            else
                strip = PackBitRows(ints, w, k.bits);
            // Three rows per strip.
            TiffBuilder split(big);
            size_t rowBytes = strip.size() / h;
            split.Image(w, h, k.bits, k.format).Ascii(270, "0 1 2").Long(278, 3);
            for (int s = 0; s < h; s += 3) {
                size_t end = std::min<size_t>(h, s + 3) * rowBytes;
                split.Strip(Bytes(strip.begin() + s * rowBytes, strip.begin() + end));
            }
            split.StripTags();
            split.Write(dir + "/" + k.name + (big ? "_M" : "_I") + ".tif");
        }
    // Noise, so that a compressed copy fills the LZW table and clears it.
    const int n = 96;
    std::vector<uint32_t> noise;
    uint32_t r = 1;
    for (int i = 0; i < n * n; ++i) {
        r = r * 1103515245u + 12345u;
        noise.push_back(r >> 24);
    }
    TiffBuilder b;
    b.Image(n, n, 8).Strip(PackInts(noise, 1, false)).StripTags();
    b.Write(dir + "/noise_u8_I.tif");
    return 0;
}
