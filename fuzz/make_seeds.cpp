// Writes the fuzz targets' seeds into the directory given: small uncompressed
// TIFFs of every sample kind and byte order in reader/ (make_seeds.sh adds
// compressed variants of them), descriptions in pv/, name files and
// slice-list arguments in lister/.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tiff_builder.h"

namespace {

// First byte: the bit depth (0: floating point); the rest: the description.
void PVSeeds(const std::string &dir)
{
    const std::pair<int, const char *> seeds[] = {
        {8, "0 255"},     {16, "-1\t1"},  {1, "0 1"},     {32, "0 1"},
        {8, "3 3"},       {8, "x 10 0.5"}, {8, "a b c"},   {8, "x y 10 0.5"},
        {8, "x 10 -1"},   {8, "nan inf"},  {0, "0 1"},     {8, "1 2 3 4 5 6 7 8 9"},
        {8, "2.5mm 3e1"}, {8, ""},         {12, "1 2 3 4 5 -7 9"},
    };
    int k = 0;
    for (const auto &s : seeds)
        WriteText(dir + "/d" + std::to_string(k++), std::string(1, static_cast<char>(s.first)) + s.second);
}

// Even first byte: a name file; odd: "-" and the rest as the argument. The
// names are those of the target's own directory.
void ListerSeeds(const std::string &dir)
{
    const char *files[] = {"a\nb\nc\n", "  a extra words\n\n\t\n10\n", "s-3\ns+2.5\n1e3", "a\nmissing\n"};
    const char *arguments[] = {"a b c", " 10\t2 1", "", "-r", "-n", "-nr", "-rn", "-n extra", "-x", "-"};
    int k = 0;
    for (const char *f : files)
        WriteText(dir + "/n" + std::to_string(k++), std::string(1, '\0') + f);
    for (const char *a : arguments)
        WriteText(dir + "/a" + std::to_string(k++), std::string(1, '\1') + a);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage : make_seeds directory\n");
        return 1;
    }
    const std::string top = argv[1];
    for (const char *sub : {"", "/reader", "/pv", "/lister"})
        mkdir((top + sub).c_str(), 0755);
    PVSeeds(top + "/pv");
    ListerSeeds(top + "/lister");
    const std::string dir = top + "/reader";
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
                    ints.push_back(k.bits >= 32 ? v * 0x01010101u : v & ((1u << k.bits) - 1));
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
