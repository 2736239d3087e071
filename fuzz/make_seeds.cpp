// Writes the fuzz targets' seeds into the directory given: small uncompressed
// TIFFs of every sample kind and byte order in reader/ (make_seeds.sh adds
// compressed variants of them), descriptions in pv/, name files and
// slice-list arguments in lister/; the tools' placement and patch lists,
// path lists, IMG files and name patterns with text images in placement/,
// patchlist/, words/, img/ and yoltam/.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "img_writer.h"
#include "tiff_builder.h"

using namespace std::string_literals;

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

// Writes each text under dir as s0, s1, ...
void TextSeeds(const std::string &dir, const std::vector<std::string> &texts)
{
    int k = 0;
    for (const std::string &t : texts)
        WriteText(dir + "/s" + std::to_string(k++), t);
}

// First byte 0: the list of mirvane and orvast; 1: that of gondrel.
void PlacementSeeds(const std::string &dir)
{
    const std::string two(1, '\0'), three(1, '\1');
    TextSeeds(dir, {
        two + "a.tif 3 4\nb.tif\n\n  \t\nc.tif 5\nd.tif x 7\ne.tif -2 +3 extra\n",
        two + "p 99999999999 -99999999999\nq 2147483647 -2147483648\nr 0x10 1e3",
        two + std::string(3000, 'w') + " 1 2\n" + std::string(2046, ' ') + "v 5 6\n",
        two + "a\0b 1 2\nc\v1\f2\r\n"s,
        three + "dir - 1 2 3\ndir names\ndir\n\ndir -a,b 4 5\n",
        three + "d f 1 2 x\nd f -7 8 9 10 11\n",
    });
}

// First byte: bit 0 the program (0 quendal, 1 elgrove), bit 1 elgrove's
// smaller slice, bits 2 and 3 the canvas.
void PatchListSeeds(const std::string &dir)
{
    auto b = [](int v) { return std::string(1, static_cast<char>(v)); };
    TextSeeds(dir, {
        b(0) + "a\na 1 2\na 0 0 6 4\na 1 1 3 2 -2 5\n\n  \t\na 6 4\na 0 0 1 1 -1 -1\n",
        b(4) + "a -3 -2\na 2 1 6 4 -1 0\na 0 0 6 4 15 9\na 3 2 1 1 0 0\n",
        b(8) + "a 0 0 6 4 -4 -3\na 1 1 5 3 -6 -5\na 2 2",
        b(12) + "a 1 1 2 2 2147483647 -2147483648\na 99999999999 0\n",
        b(0) + "a 1 2 3\n",
        b(4) + "a 0 0 7 4\n",
        b(8) + "a 0 -1 3 3\n",
        b(0) + "a 1 1\n" + std::string(2047, 'x') + "\nb\n",
        b(0) + std::string(2046, 'y') + "\n" + std::string(2046, 'z'),
        b(1) + "d -\nd - 1 2 3\nd - 0 0 0 6 4 3\nd - 1 1 1 3 3 2 -1 -1 -1\n",
        b(3) + "d - 0 0 0 6 4 3 -2 -1 0\nd - 4 2 0 6 4 1 1 1 1\n",
        b(5) + "d -\n",
        b(7) + "d - 6 4 3 0 0 0\nd - 1 2 3 4\n",
        b(1) + "d\n",
        b(9) + "d - 0 0 0 6 4 4\n",
        b(13) + "d - 0 0 1 1 1 0 5 5 5 5\n",
    });
}

void WordSeeds(const std::string &dir)
{
    TextSeeds(dir, {
        "a.tif b.tif\nc.tif\t\n",
        "",
        "  \n\t\v\f\r",
        std::string(2047, 'p') + "\n" + std::string(2047, 'q'),
        "short " + std::string(2048, 'r') + " after",
        "a\0b c\n"s,
    });
}

void ImgSeeds(const std::string &dir)
{
    std::vector<uint16_t> six = {0, 1, 255, 256, 65535, 4660};
    ImgFile plain;
    plain.width = 3, plain.height = 2, plain.pixels = six;
    ImgFile commented = plain;
    commented.comment = "hello";
    commented.extra = {1, 2, 3};
    ImgFile shortFile = plain;
    shortFile.pixels.pop_back();
    ImgFile odd = plain;
    odd.pixels.pop_back();
    odd.extra = {7};
    ImgFile magic = plain;
    magic.magic = "IX";
    ImgFile type = plain;
    type.type = 1;
    ImgFile empty = plain;
    empty.width = 0;
    // Values on both sides of the end of the stream's buffer, at an odd offset.
    ImgFile large;
    large.width = 200, large.height = 180, large.comment = "c";
    for (int i = 0; i < 200 * 180; ++i)
        large.pixels.push_back(static_cast<uint16_t>(i * 40503u));
    int k = 0;
    for (const ImgFile *s : {&plain, &commented, &shortFile, &odd, &magic, &type, &empty, &large})
        WriteImg(dir + "/i" + std::to_string(k++) + ".img", *s);
    const Bytes header = ImgBytes(plain);
    for (size_t n : {1, 3, 5, 13, 20})
        WriteFile(dir + "/i" + std::to_string(k++) + ".img", Bytes(header.begin(), header.begin() + n));
}

// The name pattern, a NUL and the text image.
void YoltamSeeds(const std::string &dir)
{
    const std::string nul(1, '\0');
    TextSeeds(dir, {
        "slice%03d.tif" + nul + "3 2\n1 2 3 4 5 6\n",
        "s%d.tif" + nul + " 2 2 3\n1 2 3 4\n",
        "%%%+5x%%" + nul + "3 2 abc 1 2 3\n",
        "%-#8o.tif" + nul + "1 1 7\n",
        "% 0X" + nul + "3\n",
        "a%s.tif" + nul + "x 2\n",
        "%d%d.tif" + nul + "0 2\n",
        "%.3d" + nul + "3 -1\n",
        "%*d" + nul + "3 2 0\n",
        "%ld" + nul + "99999999999 2\n",
        "tail%" + nul + "65536 16384\n",
        "%2047d" + nul + "1 1\n",
        "%2048d" + nul + std::string(3000, '7') + "\n",
        std::string(2040, 'a') + "%020d" + nul + "1 1\n",
        std::string(2042, 'b') + "%05d" + nul,
        std::string(2043, 'c') + "%05d" + nul,
        "plain.tif" + nul,
        "s%d",
    });
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage : make_seeds directory\n");
        return 1;
    }
    const std::string top = argv[1];
    for (const char *sub : {"", "/reader", "/pv", "/lister", "/placement", "/patchlist", "/words", "/img", "/yoltam"})
        mkdir((top + sub).c_str(), 0755);
    PVSeeds(top + "/pv");
    ListerSeeds(top + "/lister");
    PlacementSeeds(top + "/placement");
    PatchListSeeds(top + "/patchlist");
    WordSeeds(top + "/words");
    ImgSeeds(top + "/img");
    YoltamSeeds(top + "/yoltam");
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
    // A few bytes declaring 1 x 2^27 pixels, refused before the rows are
    // allocated: strips cut by the end of the file, short of their rows by
    // their count, or compressed and starting past the end. Without ".tif",
    // so that make_seeds.sh makes no compressed copies of them.
    struct Short {
        const char *name;
        uint16_t compression;
        uint32_t offset, count;
    } shorts[] = {{"short_cut_u8_I", 1, 8, 1u << 27}, {"short_count_u8_I", 1, 8, 90}, {"short_lzw_u8_I", 5, 4000, 90}};
    for (const Short &s : shorts) {
        TiffBuilder t;
        t.Image(1, 1u << 27, 8).Short(259, s.compression).Long(273, s.offset).Long(279, s.count).Strip(Bytes(90, 7));
        t.Write(dir + "/" + s.name);
    }
    return 0;
}
