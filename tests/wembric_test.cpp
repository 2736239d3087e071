#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/ratio.h"
#include "files.h"
#include "img_writer.h"
#include "run.h"
#include "tiff_check.h"

namespace {

const char *const kPrograms[] = {"vornack", "wembric"};

// The pixel each program should write for one (d, i, t) triple, straight
// from the definition: vornack (t - d)/(i - d) as a plain quotient of
// doubles, wembric ln(i - d) - ln(t - d); 0 unless both differences are
// positive.
double Expected(const std::string &program, int d, int i, int t)
{
    if (!(i > d && t > d))
        return 0;
    if (program == "vornack")
        return static_cast<double>(t - d) / (i - d);
    return std::log(static_cast<double>(i - d)) - std::log(static_cast<double>(t - d));
}

// Both results hold within rounding to float (the quotient form of the
// reference gives the exact float: no quotient of two 16-bit integers lies
// close enough to a float rounding boundary for the way of dividing to show).
void ExpectPixel(const std::string &program, float got, double want, const std::string &where)
{
    if (program == "vornack")
        EXPECT_EQ(got, static_cast<float>(want)) << program << " " << where;
    else
        EXPECT_NEAR(got, want, 1e-7 * std::fabs(want) + 1e-12) << program << " " << where;
}

struct Triple {
    int d, i, t;
};

// Writes d.img, i.img and t.img in dir from one list of triples.
void WriteTriples(const TempDir &dir, uint16_t width, uint16_t height, const std::vector<Triple> &px,
                  const std::string comments[3] = nullptr, const Bytes extras[3] = nullptr)
{
    ImgFile imgs[3];
    for (int k = 0; k < 3; ++k) {
        imgs[k].width = width;
        imgs[k].height = height;
        if (comments)
            imgs[k].comment = comments[k];
        if (extras)
            imgs[k].extra = extras[k];
    }
    for (const Triple &p : px) {
        imgs[0].pixels.push_back(static_cast<uint16_t>(p.d));
        imgs[1].pixels.push_back(static_cast<uint16_t>(p.i));
        imgs[2].pixels.push_back(static_cast<uint16_t>(p.t));
    }
    WriteImg(dir / "d.img", imgs[0]);
    WriteImg(dir / "i.img", imgs[1]);
    WriteImg(dir / "t.img", imgs[2]);
}

RunResult Import(const std::string &program, const TempDir &dir, const std::string &output = "out.tif")
{
    return RunProgram(program, {dir / "d.img", dir / "i.img", dir / "t.img", dir / output});
}

} // namespace

TEST(Wembric, WorkedValues)
{
    struct Case {
        const char *program;
        Triple px;
        double value;      // as written, before rounding to float
        const char *line;  // the min/max text printed
    };
    const Case cases[] = {
        {"vornack", {100, 200, 150}, 0.5, "0.500000\t0.500000\n"},
        {"wembric", {100, 200, 150}, std::log(2.0), "0.693147\t0.693147\n"},
        // t above i: a ratio above 1, a negative logarithm.
        {"vornack", {10, 20, 50}, 4, "4.000000\t4.000000\n"},
        {"wembric", {10, 20, 50}, -std::log(4.0), "-1.386294\t-1.386294\n"},
        // The extremes of 16 bits.
        {"vornack", {0, 65535, 1}, 1.0 / 65535, "0.000015\t0.000015\n"},
        {"wembric", {0, 65535, 1}, std::log(65535.0), "11.090340\t11.090340\n"},
        {"vornack", {65534, 65535, 65535}, 1, "1.000000\t1.000000\n"},
        {"wembric", {65534, 65535, 65535}, 0, "0.000000\t0.000000\n"},
        // No positive pair of differences: 0.
        {"vornack", {100, 200, 100}, 0, "0.000000\t0.000000\n"},
        {"wembric", {100, 100, 200}, 0, "0.000000\t0.000000\n"},
        {"vornack", {300, 200, 400}, 0, "0.000000\t0.000000\n"},
        {"wembric", {300, 400, 200}, 0, "0.000000\t0.000000\n"},
        {"vornack", {0, 0, 0}, 0, "0.000000\t0.000000\n"},
        {"wembric", {65535, 65535, 65535}, 0, "0.000000\t0.000000\n"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        WriteTriples(dir, 1, 1, {c.px});
        const std::string label = std::string(c.program) + " d=" + std::to_string(c.px.d) +
                                  " i=" + std::to_string(c.px.i) + " t=" + std::to_string(c.px.t);
        RunResult r = Import(c.program, dir);
        ASSERT_EQ(r.status, 0) << label << ": " << r.err;
        EXPECT_EQ(r.err, "") << label;
        EXPECT_EQ(r.out, c.line) << label;
        auto tiff = ParseWrittenTiffFile(dir / "out.tif");
        ASSERT_TRUE(tiff) << label;
        ASSERT_EQ(tiff->pixels.size(), 1u) << label;
        EXPECT_EQ(tiff->pixels[0], static_cast<float>(c.value)) << label;
        EXPECT_FALSE(std::signbit(tiff->pixels[0]) && c.value == 0) << label << ": negative zero";
        EXPECT_EQ(*tiff->description + "\n", c.line) << label;
    }
}

// An image larger than the read buffers, with headers of other lengths (odd
// ones put values across buffer ends) and bytes after the pixels: every
// pixel comes from the three values at its own place.
TEST(Wembric, PixelsFollowTheThreeFilesInStep)
{
    const uint16_t W = 301, H = 257;
    std::vector<Triple> px;
    uint32_t s = 12345;
    auto next = [&s] {
        s = s * 1103515245u + 12345u;
        return static_cast<int>(s >> 8 & 0xffff);
    };
    for (int k = 0; k < W * H; ++k) {
        int d = next() % 1000, i = next(), t = next();
        switch (k % 7) {
        case 0: t = d; break;                       // no positive t - d
        case 1: i = d > 0 ? d - 1 : 0; break;       // i below d
        case 2: d = next(); break;                  // d anywhere, often above
        case 3: i = 65535, t = d + 1; break;
        default: break;
        }
        px.push_back({d, i, t});
    }
    const std::string comments[3] = {"", "seven c", std::string(1234, 'c')};
    const Bytes extras[3] = {{1, 2, 3}, {}, Bytes(5000, 0xff)};
    TempDir dir;
    WriteTriples(dir, W, H, px, comments, extras);

    for (const std::string program : kPrograms) {
        RunResult r = Import(program, dir);
        ASSERT_EQ(r.status, 0) << program << ": " << r.err;
        EXPECT_EQ(r.err, "");
        auto tiff = ParseWrittenTiffFile(dir / "out.tif");
        ASSERT_TRUE(tiff) << program;
        ASSERT_EQ(tiff->width, W);
        ASSERT_EQ(tiff->height, H);
        std::vector<double> want;
        for (int k = 0; k < W * H; ++k) {
            want.push_back(Expected(program, px[k].d, px[k].i, px[k].t));
            ExpectPixel(program, tiff->pixels[k], want.back(),
                        "pixel (" + std::to_string(k % W) + ", " + std::to_string(k / W) + ")");
        }
        ASSERT_TRUE(tiff->description);
        EXPECT_EQ(r.out, *tiff->description + "\n") << program;
        if (program == "vornack") {
            EXPECT_EQ(*tiff->description, MinMaxText(want));
        } else {
            // The text holds six decimals of the extremes.
            const std::string text = MinMaxText(want);
            char *end;
            const double lo = std::strtod(tiff->description->c_str(), &end), hi = std::strtod(end, nullptr);
            const double wantLo = std::strtod(text.c_str(), &end), wantHi = std::strtod(end, nullptr);
            EXPECT_NEAR(lo, wantLo, 1.5e-6) << *tiff->description;
            EXPECT_NEAR(hi, wantHi, 1.5e-6) << *tiff->description;
        }
    }
}

// The run form that vornack uses, against the definition pixel by pixel:
// 1 / ((i - d)/(t - d)) in extended precision, rounded to double, 0 unless
// both differences are positive. The sweeps hold the quotients that come
// closest to a midpoint between two doubles, where rounding once differs.
TEST(Wembric, RatioRunMatchesTheDefinition)
{
    const std::pair<int, int> hard[] = {{747, 47701}, {779, 761},   {779, 1522},  {783, 23009},
                                        {783, 46018}, {791, 23293}, {795, 23047}, {795, 46094},
                                        {795, 50069}, {807, 51415}, {815, 12601}, {815, 25202}};
    std::vector<Triple> px;
    uint32_t s = 99;
    auto next = [&s] {
        s = s * 1103515245u + 12345u;
        return static_cast<int>(s >> 8 & 0xffff);
    };
    // (a, b) = (i - d, t - d) placed above a dark value that leaves room.
    auto place = [&](int a, int b) {
        const int room = 65535 - std::max(a, b);
        const int d = room > 0 ? next() % (room + 1) : 0;
        px.push_back({d, d + a, d + b});
    };
    for (const auto &[a, b] : hard) {
        const long double q = static_cast<long double>(a) / b;
        ASSERT_NE(static_cast<double>(1.0L / q), static_cast<double>(b) / a) << a << ", " << b;
        place(a, b);
    }
    for (int a : {1, 2, 3, 747, 779, 783, 795, 65535})
        for (int b = 1; b <= 65535; ++b)
            place(a, b);
    for (int b : {1, 761, 23009, 65535})
        for (int a = 1; a <= 65535; ++a)
            place(a, b);
    for (int k = 0; k < 100000; ++k)
        px.push_back({next(), next(), next()});
    px.push_back({0, 0, 0});
    px.push_back({7, 7, 8});
    px.push_back({7, 8, 7});
    px.push_back({65535, 65535, 65535});

    // Three runs of raw values, as the files hold them; one extra value
    // so that no run ends on a multiple of eight.
    px.push_back({1, 3, 2});
    Bytes raw[3];
    for (const Triple &p : px) {
        const int v[3] = {p.d, p.i, p.t};
        for (int f = 0; f < 3; ++f) {
            raw[f].push_back(static_cast<uint8_t>(v[f]));
            raw[f].push_back(static_cast<uint8_t>(v[f] >> 8));
        }
    }
    std::vector<double> out(px.size() + 1, -1.0);
    const size_t n = px.size();
    ASSERT_NE(n % 8, 0u);
    RatioRun(raw[0].data(), raw[1].data(), raw[2].data(), n, out.data());
    EXPECT_EQ(out[n], -1.0) << "written beyond the run";
    size_t wrong = 0;
    for (size_t k = 0; k < n && wrong < 10; ++k) {
        const Triple &p = px[k];
        double want = 0;
        if (p.i > p.d && p.t > p.d) {
            const long double q = static_cast<long double>(p.i - p.d) / static_cast<long double>(p.t - p.d);
            want = static_cast<double>(1.0L / q);
        }
        if (std::memcmp(&out[k], &want, sizeof want) != 0) {
            ++wrong;
            ADD_FAILURE() << "pixel " << k << " (d " << p.d << ", i " << p.i << ", t " << p.t << "): "
                          << out[k] << " vs " << want;
        }
    }
}

namespace {

Bytes Head(Bytes b, size_t n)
{
    b.resize(n);
    return b;
}

Bytes With16(Bytes b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
    return b;
}

} // namespace

// Each failure names its file first and stops before anything is written;
// the three headers are all tested before the first pixel is read, and the
// pixels are read d, i, t at each place.
TEST(Wembric, FailuresNameTheirFile)
{
    // 3 x 2 pixels; the comment is 3 bytes, so the pixels start at 67.
    ImgFile good;
    good.width = 3, good.height = 2, good.comment = "abc";
    good.pixels = {1, 2, 3, 4, 5, 6};
    const Bytes ok = ImgBytes(good);
    const size_t pixels = 67;
    ASSERT_EQ(ok.size(), pixels + 12);

    ImgFile bigFile;
    bigFile.width = 40000, bigFile.height = 40000;
    const Bytes big = ImgBytes(bigFile);

    enum { D, I, T };
    struct Case {
        const char *label;
        std::vector<std::pair<int, std::optional<Bytes>>> files; // replaced (nullopt: missing)
        int culprit;  // -1: no file's path
        std::string message;
    };
    const Case cases[] = {
        {"d missing", {{D, std::nullopt}}, D, "file not found"},
        {"t missing", {{T, std::nullopt}}, T, "file not found"},
        {"empty", {{D, Bytes{}}}, D, "bad magic number"},
        {"MI", {{I, With16(ok, 0, 'M' | 'I' << 8)}}, I, "bad magic number"},
        {"im", {{I, With16(ok, 0, 'i' | 'm' << 8)}}, I, "bad magic number"},
        {"one letter", {{T, Head(ok, 1)}}, T, "bad magic number"},
        {"no comment length", {{D, Head(ok, 2)}}, D, "bad comment length"},
        {"half a comment length", {{I, Head(ok, 3)}}, I, "bad comment length"},
        {"d width 0", {{D, With16(ok, 4, 0)}}, D, "bad image size"},
        {"d height 0", {{D, With16(ok, 6, 0)}}, D, "bad image size"},
        {"d ends before its width", {{D, Head(ok, 4)}}, D, "bad image size"},
        {"d ends inside its height", {{D, Head(ok, 7)}}, D, "bad image size"},
        {"i wider", {{I, With16(ok, 4, 4)}}, I, "image size not match"},
        {"t lower", {{T, With16(ok, 6, 1)}}, T, "image size not match"},
        {"i ends before its width", {{I, Head(ok, 4)}}, I, "image size not match"},
        {"t ends before its height", {{T, Head(ok, 6)}}, T, "image size not match"},
        {"d type 1", {{D, With16(ok, 12, 1)}}, D, "bad image type"},
        {"t type 3", {{T, With16(ok, 12, 3)}}, T, "bad image type"},
        {"i ends in the ignored bytes", {{I, Head(ok, 10)}}, I, "bad image type"},
        {"i ends inside its type", {{I, Head(ok, 13)}}, I, "bad image type"},
        // The reserved bytes and the comment are skipped unchecked.
        {"d ends in the reserved bytes", {{D, Head(ok, 30)}}, D, "unexpected end of file"},
        {"i ends in the comment", {{I, Head(ok, pixels - 1)}}, I, "unexpected end of file"},
        {"t one pixel short", {{T, Head(ok, ok.size() - 2)}}, T, "unexpected end of file"},
        {"t one byte short", {{T, Head(ok, ok.size() - 1)}}, T, "unexpected end of file"},
        {"i one pixel short", {{I, Head(ok, ok.size() - 2)}}, I, "unexpected end of file"},
        {"d and t short: d first", {{D, Head(ok, ok.size() - 2)}, {T, Head(ok, ok.size() - 2)}}, D,
         "unexpected end of file"},
        {"i and t short: i first", {{I, Head(ok, pixels + 4)}, {T, Head(ok, pixels + 4)}}, I,
         "unexpected end of file"},
        {"t shorter than i: t first", {{I, Head(ok, ok.size() - 2)}, {T, Head(ok, pixels + 4)}}, T,
         "unexpected end of file"},
        // Headers before pixels.
        {"d without pixels, i wider", {{D, Head(ok, pixels)}, {I, With16(ok, 4, 2)}}, I, "image size not match"},
        {"d without pixels, t type 1", {{D, Head(ok, pixels)}, {T, With16(ok, 12, 1)}}, T, "bad image type"},
        {"i without pixels, t missing", {{I, Head(ok, pixels)}, {T, std::nullopt}}, T, "file not found"},
        // More pixels than the writer can store: refused before any is read.
        {"too large", {{D, big}, {I, big}, {T, big}}, -1, "memory allocation error."},
    };
    for (const Case &c : cases) {
        for (const std::string program : kPrograms) {
            TempDir dir;
            // A path that would show if it were ever used as a format.
            const std::string names[3] = {"d%s%n.img", "i.img", "t.img"};
            for (int k = 0; k < 3; ++k)
                WriteFile(dir / names[k], ok);
            for (const auto &[k, bytes] : c.files) {
                if (bytes)
                    WriteFile(dir / names[k], *bytes);
                else
                    std::remove((dir / names[k]).c_str());
            }
            RunResult r = RunProgram(program, {dir / names[0], dir / names[1], dir / names[2], dir / "out.tif"});
            EXPECT_EQ(r.status, 1) << program << ", " << c.label;
            const std::string want = c.culprit < 0 ? c.message + "\n" : dir / names[c.culprit] + " : " + c.message + ".\n";
            EXPECT_EQ(r.err, want) << program << ", " << c.label;
            EXPECT_EQ(r.out, "") << program << ", " << c.label;
            EXPECT_FALSE(FileExists(dir / "out.tif")) << program << ", " << c.label;
        }
    }
}

TEST(Wembric, OtherArgumentCountsWriteTheUsage)
{
    TempDir dir;
    WriteTriples(dir, 1, 1, {{0, 2, 1}});
    const std::vector<std::vector<std::string>> counts = {
        {},
        {dir / "d.img", dir / "i.img", dir / "t.img"},
        {dir / "d.img", dir / "i.img", dir / "t.img", dir / "out.tif", dir / "x.tif"},
    };
    const std::pair<const char *, const char *> usages[] = {
        {"vornack", "usage : vornack d.img i.img t.img txy.tif\n"},
        {"wembric", "usage : wembric d.img i.img t.img pxy.tif\n"},
    };
    for (const auto &args : counts) {
        for (const auto &[program, usage] : usages) {
            RunResult r = RunProgram(program, args);
            EXPECT_EQ(r.status, 1) << program << " with " << args.size();
            EXPECT_EQ(r.err, usage) << program << " with " << args.size();
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_FALSE(FileExists(dir / "out.tif"));
    EXPECT_FALSE(FileExists(dir / "x.tif"));
}
