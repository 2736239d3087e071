#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "sanitizer_notes.h"
#include "child_read.h"
#include "files.h"
#include "imagelib.h"
#include "lzw_codes.h"
#include "peak_memory.h"
#include "reader_internal.h"
#include "run.h"
#include "tiff_builder.h"

namespace {

struct Image {
    int bits = -1;
    int width = 0, height = 0;
    std::vector<double> pixels;  // row 0 first
    std::optional<std::string> description;
};

Image ReadAll(const std::string &path)
{
    Image im;
    Pixel **rows = nullptr;
    char *description = nullptr;
    im.bits = ReadImageFile_Float(path.c_str(), &im.width, &im.height, &rows, &description);
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            im.pixels.push_back(rows[y][x]);
    if (description)
        im.description = std::string(description);
    FreeImageRows(rows, im.height);
    std::free(description);
    return im;
}

// Bitwise, so that -0 and NaN patterns count.
void ExpectSamePixels(const std::vector<double> &got, const std::vector<double> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(std::bit_cast<uint64_t>(got[i]), std::bit_cast<uint64_t>(want[i]))
            << "pixel " << i << ": " << got[i] << " instead of " << want[i];
}

struct Kind {
    const char *name;
    int bits;
    bool floating;
};
const Kind kKinds[] = {{"u8", 8, false}, {"u16", 16, false}, {"u32", 32, false}, {"f32", 32, true}, {"f64", 64, true}};

uint32_t Mask(int bits) { return bits == 32 ? 0xffffffffu : (1u << bits) - 1; }

// Raw integer samples, or float bit patterns held in doubles.
std::vector<double> MakeValues(const Kind &k, size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<double> v;
    for (size_t i = 0; i < n; ++i) {
        if (!k.floating) {
            uint32_t r = static_cast<uint32_t>(rng()) & Mask(k.bits);
            if (i == 0)
                r = Mask(k.bits);
            if (i == 1)
                r = 0;
            v.push_back(r);
        } else {
            static const double kSpecial[] = {-0.0, std::numeric_limits<double>::infinity(), -1.5e-38, 1e-45, 3.25};
            double d = i < 5 ? kSpecial[i] : (static_cast<double>(rng()) - 2147483648.0) / 997.0;
            if (k.bits == 32)
                d = static_cast<float>(d);
            else if (i >= 5)
                d *= 1.0 + 1e-12;  // not representable as a float
            v.push_back(d);
        }
    }
    return v;
}

Bytes Encode(const Kind &k, const std::vector<double> &v, bool big)
{
    if (k.floating && k.bits == 32)
        return PackFloats(std::vector<float>(v.begin(), v.end()), big);
    if (k.floating)
        return PackDoubles(v, big);
    std::vector<uint32_t> u(v.begin(), v.end());
    return PackInts(u, k.bits / 8, big);
}

// Horizontal differencing as a writer applies it, row by row.
std::vector<double> Difference(const std::vector<double> &v, int width, int bits)
{
    std::vector<double> d(v);
    for (size_t start = 0; start < v.size(); start += width)
        for (int x = 1; x < width; ++x)
            d[start + x] = static_cast<uint32_t>(static_cast<uint32_t>(v[start + x]) -
                                                 static_cast<uint32_t>(v[start + x - 1])) &
                           Mask(bits);
    return d;
}

struct Layout {
    const char *name;
    int width, height;
    int64_t rowsPerStrip;  // -1: no RowsPerStrip entry
    bool shortTables, fillOrder2, predictor;
};
const Layout kLayouts[] = {
    {"OneStripNoRps", 5, 7, -1, false, false, false},
    {"RpsAllOnes", 5, 7, 0xffffffff, false, false, false},
    {"ThreeStrips", 5, 7, 3, false, false, false},
    {"StripPerRowShortTables", 5, 7, 1, true, false, false},
    {"TwoShortStrips", 5, 4, 2, true, false, false},
    {"FillOrder2", 5, 7, 2, false, true, false},
    {"Predictor", 5, 7, 4, false, false, true},
    {"PredictorFillOrder2", 5, 7, 3, false, true, true},
    {"WideRows", 4100, 3, 2, false, false, false},
    {"WideRowsPredictor", 4100, 3, 2, false, false, true},
};

struct Case {
    Kind kind;
    Layout layout;
    bool big;
};
void PrintTo(const Case &c, std::ostream *os) { *os << (c.big ? "M " : "I ") << c.kind.name << " " << c.layout.name; }

std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (bool big : {false, true})
        for (const Kind &k : kKinds)
            for (const Layout &l : kLayouts)
                if (!(l.predictor && k.floating))
                    cases.push_back({k, l, big});
    return cases;
}

class ReadBack : public testing::TestWithParam<Case> {};

TEST_P(ReadBack, EverySampleAsStored)
{
    const Case &c = GetParam();
    const Layout &l = c.layout;
    std::vector<double> values = MakeValues(c.kind, static_cast<size_t>(l.width) * l.height, 7);
    std::vector<double> stored = l.predictor ? Difference(values, l.width, c.kind.bits) : values;

    TiffBuilder b(c.big);
    b.Image(l.width, l.height, c.kind.bits, c.kind.floating ? 3 : 1);
    if (l.rowsPerStrip >= 0)
        b.Long(278, static_cast<uint32_t>(l.rowsPerStrip));
    if (l.fillOrder2)
        b.Short(266, 2);
    if (l.predictor)
        b.Short(317, 2);
    int rps = l.rowsPerStrip < 0 || l.rowsPerStrip > l.height ? l.height : static_cast<int>(l.rowsPerStrip);
    for (int y0 = 0; y0 < l.height; y0 += rps) {
        int rowsHere = std::min(rps, l.height - y0);
        std::vector<double> part(stored.begin() + static_cast<size_t>(y0) * l.width,
                                 stored.begin() + static_cast<size_t>(y0 + rowsHere) * l.width);
        Bytes data = Encode(c.kind, part, c.big);
        b.Strip(l.fillOrder2 ? ReverseBits(data) : data);
    }
    b.StripTags(l.shortTables ? kShort : kLong);
    TempDir dir;
    b.Write(dir / "in.tif");

    Image im = ReadAll(dir / "in.tif");
    EXPECT_EQ(im.bits, c.kind.floating ? 0 : c.kind.bits);
    EXPECT_EQ(im.width, l.width);
    EXPECT_EQ(im.height, l.height);
    EXPECT_FALSE(im.description.has_value());
    ExpectSamePixels(im.pixels, values);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadBack, testing::ValuesIn(AllCases()), [](const auto &info) {
    const Case &c = info.param;
    return std::string(c.big ? "M_" : "I_") + c.kind.name + "_" + c.layout.name;
});

// Files written by an independent TIFF writer, re-laid-out from one source.
TEST(ReadBack, FilesFromTiffcp)
{
    const std::vector<std::vector<std::string>> options = {
        {"-B", "-r", "3"}, {"-L", "-r", "1"}, {"-B", "-f", "lsb2msb", "-r", "2"}, {"-L", "-f", "lsb2msb", "-r", "7"}};
    TempDir dir;
    for (const Kind &k : kKinds) {
        std::vector<double> values = MakeValues(k, 5 * 7, 11);
        TiffBuilder src;
        src.Image(5, 7, k.bits, k.floating ? 3 : 1).Strip(Encode(k, values, false)).StripTags();
        src.Write(dir / "src.tif");
        for (const auto &opt : options) {
            SCOPED_TRACE(std::string(k.name) + " " + opt[0] + " " + opt[opt.size() - 2] + " " + opt.back());
            std::vector<std::string> args = {"-c", "none"};
            args.insert(args.end(), opt.begin(), opt.end());
            args.push_back(dir / "src.tif");
            args.push_back(dir / "out.tif");
            std::remove((dir / "out.tif").c_str());
            RunResult r = RunTool("tiffcp", args);
            ASSERT_EQ(r.status, 0) << r.err;
            Bytes out = ReadFile(dir / "out.tif");
            ASSERT_GE(out.size(), 8u);
            EXPECT_EQ(out[0], opt[0] == "-B" ? 'M' : 'I');
            RunResult info = RunTool("tiffinfo", {dir / "out.tif"});
            if (opt[1] == "-f") {
                EXPECT_NE(info.out.find("FillOrder: lsb-to-msb"), std::string::npos) << info.out;
            }
            Image im = ReadAll(dir / "out.tif");
            EXPECT_EQ(im.bits, k.floating ? 0 : k.bits);
            ASSERT_EQ(im.width, 5);
            ASSERT_EQ(im.height, 7);
            ExpectSamePixels(im.pixels, values);
        }
    }
}

// Depths other than 8, 16 and 32: one bit stream per row, most significant
// bit first in either byte order.
TEST(ReadBack, EveryDepthAsBitStream)
{
    TempDir dir;
    for (int bits = 1; bits <= 32; ++bits)
        for (bool big : {false, true})
            for (bool fill2 : {false, true}) {
                if (!big && (bits == 8 || bits == 16 || bits == 32))
                    continue;
                SCOPED_TRACE("bits " + std::to_string(bits) + (big ? " M" : " I") + (fill2 ? " FillOrder 2" : ""));
                const int width = 13, height = 5;
                Kind k{"", bits, false};
                std::vector<double> values = MakeValues(k, width * height, bits);
                std::vector<uint32_t> u(values.begin(), values.end());
                TiffBuilder b(big);
                b.Image(width, height, static_cast<uint16_t>(bits)).Long(278, 2);
                if (fill2)
                    b.Short(266, 2);
                for (int y0 = 0; y0 < height; y0 += 2) {
                    std::vector<uint32_t> part(u.begin() + y0 * width,
                                               u.begin() + std::min(y0 + 2, height) * width);
                    Bytes data = PackBitRows(part, width, bits);
                    b.Strip(fill2 ? ReverseBits(data) : data);
                }
                b.StripTags().Write(dir / "in.tif");
                Image im = ReadAll(dir / "in.tif");
                EXPECT_EQ(im.bits, bits);
                ExpectSamePixels(im.pixels, values);
            }
}

struct HandMade {
    const char *name;
    bool big;
    int width, height, bits;
    bool predictor, fill2;
    Bytes data;
    std::vector<double> want;
};
void PrintTo(const HandMade &c, std::ostream *os) { *os << c.name; }

class HandMadeBytes : public testing::TestWithParam<HandMade> {};

TEST_P(HandMadeBytes, Values)
{
    const HandMade &c = GetParam();
    TiffBuilder b(c.big);
    b.Image(c.width, c.height, static_cast<uint16_t>(c.bits));
    if (c.predictor)
        b.Short(317, 2);
    if (c.fill2)
        b.Short(266, 2);
    b.Strip(c.data).StripTags();
    TempDir dir;
    b.Write(dir / "in.tif");
    ExpectSamePixels(ReadAll(dir / "in.tif").pixels, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HandMadeBytes,
    testing::Values(
        // The 6 low bits of each row's second byte are dropped.
        HandMade{"OneBitTenWide", false, 10, 2, 1, false, false, {0xb3, 0x7f, 0x40, 0x80},
                 {1, 0, 1, 1, 0, 0, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0}},
        HandMade{"FourBitOddWidth", true, 3, 2, 4, false, false, {0x12, 0x3f, 0x45, 0x6f}, {1, 2, 3, 4, 5, 6}},
        HandMade{"TwelveBitPair", false, 2, 1, 12, false, false, {0xab, 0xcd, 0xef}, {0xabc, 0xdef}},
        HandMade{"TwentyFourBitI", false, 1, 1, 24, false, false, {1, 2, 3}, {65536 + 512 + 3}},
        HandMade{"TwentyFourBitM", true, 1, 1, 24, false, false, {1, 2, 3}, {65536 + 512 + 3}},
        HandMade{"SixteenBitI", false, 1, 1, 16, false, false, {1, 2}, {513}},
        HandMade{"SixteenBitM", true, 1, 1, 16, false, false, {1, 2}, {258}},
        HandMade{"PredictorEightBit", false, 3, 1, 8, true, false, {10, 250, 10}, {10, 4, 14}},
        HandMade{"PredictorTwelveBitWraps", false, 2, 1, 12, true, false, {0xff, 0xf0, 0x02}, {0xfff, 1}},
        HandMade{"PredictorThirtyTwoBitWraps", true, 2, 1, 32, true, false, {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 2},
                 {4294967295.0, 1}},
        HandMade{"PredictorWidthOne", false, 1, 2, 8, true, false, {7, 9}, {7, 9}},
        HandMade{"FillOrder2", false, 2, 1, 8, false, true, {0x01, 0x03}, {128, 192}},
        HandMade{"FillOrder2SixteenBitM", true, 1, 1, 16, false, true, {0x80, 0x01}, {0x0180}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FillOrderTables, IdentityAndBitReversal)
{
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (i & (1 << bit))
                r |= 0x80 >> bit;
        EXPECT_EQ(rif::bitN[i], i);
        EXPECT_EQ(rif::bitR[i], r) << i;
    }
}

void Basic8(TiffBuilder &b) { b.Image(3, 2, 8).Strip({1, 2, 3, 4, 5, 6}).StripTags(); }

TEST(Outputs, NullOutputsSkipWhatTheyDoNotNeed)
{
    TempDir dir;
    // No size, no strips, RGB: enough for the sample format and depth only.
    TiffBuilder rgb;
    rgb.Shorts(258, {8, 8, 8}).Short(262, 2).Short(277, 3);
    rgb.Write(dir / "rgb.tif");
    EXPECT_EQ(ReadImageFile_Float((dir / "rgb.tif").c_str(), nullptr, nullptr, nullptr, nullptr), 1);

    TiffBuilder floats;
    floats.Short(258, 64).Short(339, 3);
    floats.Write(dir / "f.tif");
    EXPECT_EQ(ReadImageFile_Float((dir / "f.tif").c_str(), nullptr, nullptr, nullptr, nullptr), 0);

    TiffBuilder eight;
    eight.Short(258, 8);
    eight.Write(dir / "u8.tif");
    EXPECT_EQ(ReadImageFile_Float((dir / "u8.tif").c_str(), nullptr, nullptr, nullptr, nullptr), 8);

    TiffBuilder empty;
    empty.Write(dir / "empty_ifd.tif");
    EXPECT_EQ(ReadImageFile_Float((dir / "empty_ifd.tif").c_str(), nullptr, nullptr, nullptr, nullptr), 1);

    // The description alone of an image whose pixel tags are refused; the
    // width or the height alone gets the full read's refusal.
    const std::string header = dir / "header.tif";
    TiffBuilder().Long(256, 4).Short(257, 3).Ascii(270, "0 1").Short(262, 2).Short(259, 7).Write(header);
    char *d = nullptr;
    EXPECT_EQ(ReadImageFile_Float(header.c_str(), nullptr, nullptr, nullptr, &d), 1);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "0 1");
    std::free(d);
    for (bool width : {true, false}) {
        SCOPED_TRACE(width ? "width" : "height");
        ChildRead r = RunInChild([&] {
            int n;
            ReadImageFile_Float(header.c_str(), width ? &n : nullptr, width ? nullptr : &n, nullptr, nullptr);
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, header + " : unknown image compression method.\n");
    }
}

TEST(Outputs, DescriptionCopy)
{
    TempDir dir;
    struct {
        const char *name;
        std::function<void(TiffBuilder &)> add;
        std::optional<std::string> want;
    } cases[] = {
        {"absent", [](TiffBuilder &) {}, std::nullopt},
        {"in entry, no NUL", [](TiffBuilder &b) { b.Ascii(270, "abc", false); }, "abc"},
        {"count 0", [](TiffBuilder &b) { b.Field(270, kAscii, 0, 0); }, ""},
        {"out of line", [](TiffBuilder &b) { b.Ascii(270, "-1.5\t2.25 extra words"); }, "-1.5\t2.25 extra words"},
        {"not ASCII", [](TiffBuilder &b) { b.Data(270, kShort, 2, {'a', 0, 'b', 0}); }, std::nullopt},
        {"first entry counts", [](TiffBuilder &b) { b.Ascii(270, "first").Ascii(270, "second"); }, "first"},
        {"first entry not ASCII", [](TiffBuilder &b) { b.Long(270, 5).Ascii(270, "second"); }, std::nullopt},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b(true);
        c.add(b);
        Basic8(b);
        b.Write(dir / "d.tif");
        Image im = ReadAll(dir / "d.tif");
        EXPECT_EQ(im.description, c.want);
        ExpectSamePixels(im.pixels, {1, 2, 3, 4, 5, 6});
    }
}

TEST(Outputs, FirstEntryOfATagDecides)
{
    TempDir dir;
    TiffBuilder b;
    b.Short(339, 1).Short(339, 3).Short(258, 16).Short(258, 64).Long(256, 2).Long(256, 9).Long(257, 1);
    b.Short(262, 1).Short(262, 2).Short(317, 2).Short(317, 3);
    b.Strip(PackInts({5, 7}, 2, false)).StripTags();
    b.Write(dir / "dup.tif");
    Image im = ReadAll(dir / "dup.tif");
    EXPECT_EQ(im.bits, 16);
    EXPECT_EQ(im.width, 2);
    ExpectSamePixels(im.pixels, {5, 12});
}

// Three depths are no SHORT of count 1, so the depth is the one of an absent
// BitsPerSample; the size is refused with the pixels.
TEST(Outputs, ThreeChannelHeaderReadsAsOneBit)
{
    TempDir dir;
    TiffBuilder b;
    b.Long(256, 2).Long(257, 2).Shorts(258, {8, 8, 8}).Short(262, 2).Short(277, 3);
    b.Strip(Bytes(12, 0)).StripTags();
    b.Write(dir / "rgb.tif");
    EXPECT_EQ(ReadImageFile_Float((dir / "rgb.tif").c_str(), nullptr, nullptr, nullptr, nullptr), 1);
    for (unsigned want : {kWantSize, kWantAll}) {
        ChildRead r = ReadInChild(dir / "rgb.tif", want);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, dir / "rgb.tif" + " : bad photometric interpretation.\n");
    }
}

TEST(Outputs, LongStripWarnsAndKeepsTheImage)
{
    TempDir dir;
    TiffBuilder b;
    b.Image(2, 2, 8).Long(278, 1).Strip({1, 2, 9}).Strip({3, 4}).StripTags();
    b.Write(dir / "long.tif");
    testing::internal::CaptureStderr();
    Image im = ReadAll(dir / "long.tif");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, dir / "long.tif" + " : too many codes (warning).\n");
    ExpectSamePixels(im.pixels, {1, 2, 3, 4});
}

// Each fatal message of the reader, from a file whose first fault is the one
// named; several cases carry a later fault too, to pin the order of checks.
// A size-only read of a file read whole meets the same faults in the same
// order, all but the row-memory limit.
struct Failure {
    const char *name;
    std::function<Bytes()> file;
    const char *message;
    unsigned want = kWantAll;
    const char *sizeOnly = nullptr;  // the size-only read's message where it is another
};
void PrintTo(const Failure &c, std::ostream *os) { *os << c.name; }

Bytes Valid8(std::function<void(TiffBuilder &)> extra = {}, bool big = false)
{
    TiffBuilder b(big);
    b.Image(3, 2, 8);
    if (extra)
        extra(b);
    b.Strip({1, 2, 3, 4, 5, 6}).StripTags();
    return b.Build();
}

// The same image without the PhotometricInterpretation entry of Image().
Bytes Plain8(std::function<void(TiffBuilder &)> extra)
{
    TiffBuilder b;
    b.Long(256, 3).Long(257, 2).Short(258, 8);
    extra(b);
    b.Strip({1, 2, 3, 4, 5, 6}).StripTags();
    return b.Build();
}

Bytes Tags(std::function<void(TiffBuilder &)> add)
{
    TiffBuilder b;
    add(b);
    return b.Build();
}

Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A 3 x 2 8-bit image whose one strip holds count bytes but is the end of
// the file, with only data after its offset.
Bytes TrailingStrip(uint32_t count, const Bytes &data)
{
    auto build = [&](uint32_t offset) {
        TiffBuilder b;
        b.Image(3, 2, 8).Long(273, offset).Long(279, count);
        return b.Build();
    };
    Bytes f = build(build(0).size());
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

const Failure kFailures[] = {
    {"EmptyFile", [] { return Bytes{}; }, "unexpected end of file."},
    {"HeaderCut", [] { return Text("II*"); }, "unexpected end of file."},
    {"IfdCut", [] { Bytes b = Valid8(); b.resize(b.size() - 20); return b; }, "unexpected end of file."},
    {"StripBeyondEnd", [] { return Valid8([](TiffBuilder &b) { b.Long(273, 5000).Long(279, 6); }); },
     "unexpected end of file."},
    {"MagicIM", [] { return Text(std::string("IM*\0\0\0\0\0", 8)); }, "bad magic number."},
    {"Magic43", [] { return Tags([](TiffBuilder &b) { b.Magic('I', 'I', 43); }); }, "bad magic number."},
    {"MagicLetter", [] { return Text(std::string("XX*\0", 4)); }, "bad magic number."},
    {"NoIfd", [] { return Tags([](TiffBuilder &b) { b.IfdOffset(0); }); }, "no image file directory."},
    {"SignedSamples", [] { return Valid8([](TiffBuilder &b) { b.Short(339, 2); }); }, "unknown sample format.", 0},
    {"DepthZero", [] { return Tags([](TiffBuilder &b) { b.Short(258, 0); }); }, "bad bits per sample.", 0},
    {"Depth33", [] { return Tags([](TiffBuilder &b) { b.Short(258, 33); }); }, "bad bits per sample.", 0},
    {"Float16", [] { return Tags([](TiffBuilder &b) { b.Short(339, 3).Short(258, 16); }); }, "bad bits per sample.",
     0},
    {"FloatNoDepth", [] { return Tags([](TiffBuilder &b) { b.Short(339, 3); }); }, "bad bits per sample.", 0},
    {"EmptyIfdWantsSize", [] { return Tags([](TiffBuilder &) {}); }, "missing image size.", kWantSize},
    {"HeightZero", [] { return Tags([](TiffBuilder &b) { b.Long(256, 3).Long(257, 0); }); }, "missing image size.",
     kWantRows},
    {"WidthAsAscii",
     [] { return Tags([](TiffBuilder &b) { b.Field(256, kAscii, 1, 3).Long(257, 0x80000000u); }); },
     "missing image size."},
    {"TooLargeWidth", [] { return Tags([](TiffBuilder &b) { b.Long(256, 0x80000000u).Long(257, 1); }); },
     "too large image size."},
    {"TooLargeHeight", [] { return Tags([](TiffBuilder &b) { b.Long(256, 1).Long(257, 0xffffffffu); }); },
     "too large image size."},
    {"DescriptionBeyondEnd",
     [] { return Valid8([](TiffBuilder &b) { b.Field(270, kAscii, 100, 60000).Short(259, 2); }); },
     "missing image description.", kWantDescription},
    {"Compression", [] { return Valid8([](TiffBuilder &b) { b.Short(259, 2).Short(277, 3); }); },
     "unknown image compression method.", kWantRows},
    {"PhotometricAbsent", [] { return Plain8([](TiffBuilder &b) { b.Short(266, 3); }); },
     "bad photometric interpretation."},
    {"PhotometricRgb", [] { return Plain8([](TiffBuilder &b) { b.Short(262, 2); }); },
     "bad photometric interpretation."},
    {"PhotometricFive", [] { return Plain8([](TiffBuilder &b) { b.Short(262, 5); }); },
     "bad photometric interpretation."},
    {"PhotometricAsLong", [] { return Plain8([](TiffBuilder &b) { b.Long(262, 1); }); },
     "bad photometric interpretation."},
    {"FillOrder", [] { return Valid8([](TiffBuilder &b) { b.Short(266, 3).Short(277, 2); }); },
     "unknown fill order."},
    {"SamplesPerPixel", [] { return Valid8([](TiffBuilder &b) { b.Short(277, 3).Long(278, 0); }); },
     "bad samples per pixel."},
    {"RowsPerStripZero", [] { return Valid8([](TiffBuilder &b) { b.Long(278, 0).Short(284, 2); }); },
     "bad rows per strip."},
    {"PlanarConfiguration", [] { return Valid8([](TiffBuilder &b) { b.Short(284, 2).Short(317, 3); }); },
     "bad planar configuration."},
    {"FloatPredictor",
     [] {
         TiffBuilder b;
         b.Image(1, 1, 32, 3).Short(317, 2).Strip(PackFloats({1}, false)).StripTags();
         return b.Build();
     },
     "unapplicable differencing predictor."},
    {"Predictor3", [] { return Valid8([](TiffBuilder &b) { b.Short(317, 3); }); },
     "unknown differencing predictor."},
    {"RowsBeyondMemory",
     [] { return Tags([](TiffBuilder &b) { b.Long(256, 0x7fffffff).Long(257, 0x7fffffff).Short(262, 1); }); },
     "no allocatable memory for cell.", kWantAll, "missing strip offset."},
    {"OffsetsMissing",
     [] { return Tags([](TiffBuilder &b) { b.Image(3, 2, 8).Long(279, 6); }); }, "missing strip offset."},
    {"OffsetsAsAscii",
     [] { return Tags([](TiffBuilder &b) { b.Image(3, 2, 8).Field(273, kAscii, 1, 8).Long(279, 6); }); },
     "missing strip offset."},
    {"OffsetsCount",
     [] { return Tags([](TiffBuilder &b) { b.Image(3, 2, 8).Long(278, 1).Long(273, 8).Longs(279, {3, 3}); }); },
     "bad number of strip offset."},
    {"CountsMissing", [] { return Tags([](TiffBuilder &b) { b.Image(3, 2, 8).Long(273, 8); }); },
     "missing strip bytes count."},
    {"CountsCount",
     [] { return Tags([](TiffBuilder &b) { b.Image(3, 2, 8).Long(273, 8).Shorts(279, {6, 6}); }); },
     "bad number of strip bytes count."},
    {"StripOneByteShort",
     [] {
         TiffBuilder b;
         b.Image(3, 2, 16).Strip(Bytes(11, 0)).StripTags();
         return b.Build();
     },
     "too few codes."},
    // The count runs out where the file ends: the count is looked at first.
    {"StripShortAtEndOfFile", [] { return TrailingStrip(3, {1, 2, 3}); }, "too few codes."},
    {"StripCutByEndOfFile", [] { return TrailingStrip(6, {1, 2}); }, "unexpected end of file."},
};

class Fatal : public testing::TestWithParam<Failure> {};

TEST_P(Fatal, MessageAndStatus)
{
    const Failure &c = GetParam();
    TempDir dir;
    const std::string path = dir / "bad.tif";
    WriteFile(path, c.file());
    ChildRead r = ReadInChild(path, c.want);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, path + " : " + c.message + "\n");
    if (c.want == kWantAll) {
        ChildRead size = ReadInChild(path, kWantSize);
        EXPECT_EQ(size.status, 1);
        EXPECT_EQ(size.err, path + " : " + (c.sizeOnly ? c.sizeOnly : c.message) + "\n") << "size-only read";
    }
}

INSTANTIATE_TEST_SUITE_P(Reader, Fatal, testing::ValuesIn(kFailures),
                         [](const auto &info) { return std::string(info.param.name); });

#ifndef UNDER_ADDRESS_SANITIZER
TEST(Fatal, DescriptionBeyondAddressSpace)
{
    // 2 GiB of description fits the machine's memory but not the child's
    // address space, so the allocation itself fails.
    TempDir dir;
    WriteFile(dir / "big.tif", Valid8([](TiffBuilder &b) { b.Field(270, kAscii, 0x80000000u, 8); }));
    ChildRead r = ReadInChild(dir / "big.tif", kWantDescription, rlim_t{1} << 30);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir / "big.tif" + " : no allocatable memory for image description.\n");
}
#endif

TEST(Fatal, FileNotFound)
{
    TempDir dir;
    ChildRead r = ReadInChild(dir / "none.tif", 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir / "none.tif" + " : file not found.\n");
}

// ------------------------------------------------- strips against the file

// What a refused file may cost: well below the row pointers of any of these
// images (32 MiB and more), let alone their rows.
constexpr size_t kLittleMemory = size_t{16} << 20;

// A whole read and a size-only read (the lister's, and the tools' before
// they size a canvas), each in a measured child: both refused with message,
// quickly and without the rows' memory.
void ExpectRefusedCheaply(const std::string &path, const std::string &message)
{
    for (bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "whole read" : "size-only read");
        MeasuredChild m = RunMeasuredInChild([&] {
            int width, height;
            Pixel **rows = nullptr;
            ReadImageFile_Float(path.c_str(), &width, &height, whole ? &rows : nullptr, nullptr);
            FreeImageRows(rows, height);
        });
        EXPECT_EQ(m.result.status, 1);
        EXPECT_EQ(m.result.err, path + " : " + message + "\n");
        EXPECT_LT(m.seconds, 1.0);
        if (!kPeakMemoryMeaningless) {
            EXPECT_LT(m.addedPeak, kLittleMemory) << "peak memory raised by " << m.addedPeak << " bytes";
        }
    }
}

// An image whose strips follow the IFD, in order, the last one ending the
// file; counts[s] is strip s's count (its data's size when counts is short).
Bytes TrailingStrips(const std::function<void(TiffBuilder &)> &tags, const std::vector<Bytes> &strips,
                     std::vector<uint32_t> counts = {}, bool big = false)
{
    for (size_t s = counts.size(); s < strips.size(); ++s)
        counts.push_back(static_cast<uint32_t>(strips[s].size()));
    auto build = [&](uint32_t start) {
        std::vector<uint32_t> offsets;
        for (const Bytes &strip : strips) {
            offsets.push_back(start);
            start += static_cast<uint32_t>(strip.size());
        }
        TiffBuilder b(big);
        tags(b);
        b.Longs(273, offsets).Longs(279, counts);
        return b.Build();
    };
    Bytes f = build(static_cast<uint32_t>(build(0).size()));
    for (const Bytes &strip : strips)
        f.insert(f.end(), strip.begin(), strip.end());
    return f;
}

struct ShortFile {
    const char *name;
    std::function<Bytes()> file;
    const char *message;
};
void PrintTo(const ShortFile &c, std::ostream *os) { *os << c.name; }

// A tall image, one 8-bit pixel wide: its row pointers alone are 8 bytes a row.
void Tall(TiffBuilder &b, uint32_t height, uint16_t compression = 1)
{
    b.Image(1, height, 8);
    if (compression != 1)
        b.Short(259, compression);
}

// count runs of 128 copies of byte: PackBits' strongest strip.
Bytes PackBitsRuns(int count, uint8_t byte)
{
    Bytes b;
    for (int i = 0; i < count; ++i) {
        b.push_back(0x81);
        b.push_back(byte);
    }
    return b;
}

// The strip of a lying file: 19 PackBits runs, or with LZW a Clear, 33
// growing codes and the end code; the PackBits one with any other compression.
Bytes LyingStrip(uint16_t compression)
{
    if (compression != 5)
        return PackBitsRuns(19, 7);
    CodePacker p;
    p.Put(256, 9);
    PutGrowingCodes(p, 33, 'A');
    return p.Put(257, 9).Finish();
}

// A file of a few bytes declaring 20000 x 20000 8-bit pixels in one
// compressed strip, as reported against the canvas programs: 136 bytes with
// PackBits, or any compression but LZW, 138 with LZW. first adds entries
// ahead of the image's; only the first entry of a tag is read, so they
// override it.
Bytes LyingFile(uint16_t compression, const std::function<void(TiffBuilder &)> &first = {})
{
    TiffBuilder b;
    if (first)
        first(b);
    b.Image(20000, 20000, 8).Short(259, compression).Strip(LyingStrip(compression)).StripTags();
    return b.Build();
}

const ShortFile kShortFiles[] = {
    // The reported file: 182 bytes declaring 1 x 2^27 pixels in one strip.
    {"Tall182Bytes",
     [] {
         TiffBuilder b;
         Tall(b, 1u << 27);
         b.Long(273, 8).Long(279, 1u << 27).Strip(Bytes(96, 7));
         return b.Build();
     },
     "unexpected end of file."},
    {"LzwStripPastTheEnd",
     [] {
         TiffBuilder b;
         Tall(b, 1u << 27, 5);
         b.Long(273, 4000).Long(279, 100);
         return b.Build();
     },
     "unexpected end of file."},
    {"PackBitsStripAtTheEnd",
     [] {
         return TrailingStrips([](TiffBuilder &b) { Tall(b, 1u << 27, 32773); }, {{}}, {100});
     },
     "unexpected end of file."},
    // 2^13 strips that share their 8 KiB of data, and a last one past the end.
    {"LastOfManyStripsPastTheEnd",
     [] {
         const uint32_t rows = 1u << 13, strips = 1u << 13;
         std::vector<uint32_t> offsets(strips, 8), counts(strips, rows);
         offsets.back() = 0x7fffffff;
         TiffBuilder b;
         Tall(b, rows * strips);
         b.Long(278, rows).Strip(Bytes(rows, 1)).Longs(273, offsets).Longs(279, counts);
         return b.Build();
     },
     "unexpected end of file."},
    // A count short of the rows, all of it within the file: the count runs out.
    {"CountShortOfTheRows",
     [] { return TrailingStrips([](TiffBuilder &b) { Tall(b, 1u << 27); }, {Bytes(50, 3)}); }, "too few codes."},
    // Compressed strips that cannot decode to their rows, whatever their codes.
    {"PackBits136Bytes", [] { return LyingFile(32773); }, "MPB too few codes."},
    {"Lzw138Bytes", [] { return LyingFile(5); }, "LZW too few codes."},
    {"PackBitsCountShortOfTheRows",
     [] { return TrailingStrips([](TiffBuilder &b) { Tall(b, 1u << 27, 32773); }, {PackBitsRuns(50, 3)}); },
     "MPB too few codes."},
    // A count that the file holds only in part: its end comes first.
    {"LzwStripCutByEndOfFile",
     [] { return TrailingStrips([](TiffBuilder &b) { Tall(b, 1u << 27, 5); }, {Bytes(50, 3)}, {1000}); },
     "unexpected end of file."},
};

class ShortFiles : public testing::TestWithParam<ShortFile> {};

TEST_P(ShortFiles, RefusedBeforeTheRowsAreAllocated)
{
    TempDir dir;
    const Bytes file = GetParam().file();
    if (std::string(GetParam().name) == "Tall182Bytes") {
        EXPECT_EQ(file.size(), 182u);
    }
    WriteFile(dir / "short.tif", file);
    ExpectRefusedCheaply(dir / "short.tif", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Reader, ShortFiles, testing::ValuesIn(kShortFiles),
                         [](const auto &info) { return std::string(info.param.name); });

// A lying file whose pixel tags or strip tables are refused: the size that a
// canvas program sizes its canvas by is refused as well, with the message
// of the full read.
const ShortFile kLyingTags[] = {
    {"Deflate", [] { return LyingFile(8); }, "unknown image compression method."},
    {"Rgb", [] { return LyingFile(32773, [](TiffBuilder &b) { b.Short(262, 2); }); },
     "bad photometric interpretation."},
    {"NoPhotometricInterpretation",
     [] {
         TiffBuilder b;
         b.Long(256, 20000).Long(257, 20000).Short(258, 8).Short(259, 32773).Strip(LyingStrip(32773)).StripTags();
         return b.Build();
     },
     "bad photometric interpretation."},
    {"FloatingPointPredictor", [] { return LyingFile(32773, [](TiffBuilder &b) { b.Short(317, 3); }); },
     "unknown differencing predictor."},
    {"DifferencedFloats",
     [] { return LyingFile(32773, [](TiffBuilder &b) { b.Short(339, 3).Short(258, 32).Short(317, 2); }); },
     "unapplicable differencing predictor."},
    {"FillOrder3", [] { return LyingFile(32773, [](TiffBuilder &b) { b.Short(266, 3); }); }, "unknown fill order."},
    {"ThreeSamples", [] { return LyingFile(32773, [](TiffBuilder &b) { b.Short(277, 3); }); },
     "bad samples per pixel."},
    {"SeparatePlanes", [] { return LyingFile(32773, [](TiffBuilder &b) { b.Short(284, 2); }); },
     "bad planar configuration."},
    {"RowsPerStripZero", [] { return LyingFile(32773, [](TiffBuilder &b) { b.Long(278, 0); }); },
     "bad rows per strip."},
    {"NoStripByteCounts",
     [] {
         TiffBuilder b;
         b.Image(20000, 20000, 8).Short(259, 32773).Strip(LyingStrip(32773)).Long(273, 8);
         return b.Build();
     },
     "missing strip bytes count."},
    // Two strips of 10000 rows, one offset.
    {"OneOffsetForTwoStrips", [] { return LyingFile(32773, [](TiffBuilder &b) { b.Long(278, 10000); }); },
     "bad number of strip offset."},
};

INSTANTIATE_TEST_SUITE_P(LyingTags, ShortFiles, testing::ValuesIn(kLyingTags),
                         [](const auto &info) { return std::string(info.param.name); });

// The canvas programs size their canvas, and velkor its map, by the listed
// headers before any pixel is read: a lying compressed strip, or pixel tags
// that the reader refuses, end them at the listing, with little memory.
TEST(ShortFiles, CanvasProgramsRefuseALyingFileAtOnce)
{
    const struct {
        Bytes file;
        size_t size;
        const char *message;
    } files[] = {{LyingFile(32773), 136, "MPB too few codes."},
                 {LyingFile(5), 138, "LZW too few codes."},
                 {LyingFile(8), 136, "unknown image compression method."},
                 {LyingFile(32773, [](TiffBuilder &b) { b.Short(262, 2); }), 148, "bad photometric interpretation."},
                 {LyingFile(32773, [](TiffBuilder &b) { b.Short(317, 3); }), 148, "unknown differencing predictor."}};
    const struct {
        const char *program;
        std::vector<std::string> args;
        const char *list, *path;
    } runs[] = {{"quendal", {"0", "out.tif"}, "p.tif\n", "p.tif"},
                {"nobrel", {"0", "out.tif"}, "p.tif\n", "p.tif"},
                {"elgrove", {"0", "out"}, "s -\n", "s/p.tif"},
                {"velkor", {"p.tif", "p.tif"}, "", "p.tif"}};
    for (const auto &f : files)
        for (const auto &r : runs) {
            SCOPED_TRACE(std::string(r.program) + " " + f.message);
            TempDir dir;
            EXPECT_EQ(f.file.size(), f.size);
            std::filesystem::create_directory(dir / "s");
            std::filesystem::create_directory(dir / "out");
            WriteFile(dir / "p.tif", f.file);
            WriteFile(dir / "s/p.tif", f.file);
            WriteText(dir / "list", r.list);
            const int in = open((dir / "list").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(in, 0);
            const MeasuredRun m = MeasureRun(r.program, r.args, in, dir.path());
            close(in);
            EXPECT_EQ(m.status, 1);
            EXPECT_EQ(m.err, std::string(r.path) + " : " + f.message + "\n");
            EXPECT_LT(m.seconds, 1.0);
            if (!kPeakMemoryMeaningless) {
                EXPECT_LT(m.peak, size_t{100} << 20) << "peak memory " << m.peak << " bytes";
            }
            EXPECT_FALSE(FileExists(dir / "out.tif"));
            EXPECT_EQ(EntryCount(dir / "out"), 0u);
        }
}

// A series whose third slice the reader refuses for its pixel tags or its
// strip tables: the programs that write a slice at a time end at the
// listing, before the first output slice, as they do for a slice of signed
// samples.
TEST(ShortFiles, SeriesProgramsRefuseABadSliceBeforeAnyOutput)
{
    const struct {
        const char *name;
        std::function<void(TiffBuilder &)> tags;
        const char *message;
    } faults[] = {
        {"Deflate", [](TiffBuilder &b) { b.Image(4, 3, 8).Short(259, 8).Strip(Bytes(12, 1)).StripTags(); },
         "unknown image compression method."},
        {"RGB", [](TiffBuilder &b) { b.Short(262, 2).Image(4, 3, 8).Strip(Bytes(12, 1)).StripTags(); },
         "bad photometric interpretation."},
        {"floating-point predictor",
         [](TiffBuilder &b) { b.Image(4, 3, 8).Short(317, 3).Strip(Bytes(12, 1)).StripTags(); },
         "unknown differencing predictor."},
        {"no StripByteCounts", [](TiffBuilder &b) { b.Image(4, 3, 8).Strip(Bytes(12, 1)).Long(273, 8); },
         "missing strip bytes count."},
        {"signed samples", [](TiffBuilder &b) { b.Short(339, 2).Image(4, 3, 8).Strip(Bytes(12, 1)).StripTags(); },
         "unknown sample format."},
    };
    const struct {
        const char *program;
        std::vector<std::string> args;
        const char *input;
    } runs[] = {{"kestrum", {"s", "-", "out"}, ""},
                {"gondrel", {"s", "-", "0", "0", "0", "none", "out"}, ""},
                {"elgrove", {"0", "out"}, "s -\n"},
                {"istrel", {"s", "-", "0", "0", "1", "1", "out"}, ""}};
    const Bytes good =
        TiffBuilder().Image(4, 3, 32, 3).Strip(PackFloats(std::vector<float>(12, 2), false)).StripTags().Build();
    for (const auto &f : faults)
        for (const auto &r : runs) {
            SCOPED_TRACE(std::string(r.program) + ", " + f.name);
            TempDir dir;
            std::filesystem::create_directory(dir / "s");
            std::filesystem::create_directory(dir / "out");
            for (const char *name : {"s/a.tif", "s/b.tif", "s/d.tif"})
                WriteFile(dir / name, good);
            TiffBuilder bad;
            f.tags(bad);
            bad.Write(dir / "s/c.tif");
            const RunResult run = RunProgram(r.program, r.args, r.input, dir.path());
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, std::string("s/c.tif : ") + f.message + "\n");
            EXPECT_EQ(EntryCount(dir / "out"), 0u);
        }
}

// The strongest strips of each compression decode to as many bytes as any
// strip of their size can: every 2 PackBits bytes to a run of 128, every LZW
// code to one byte more than the one before (one table, no Clear, no end
// code; and two such tables). Each reads; with one byte less, in its count
// or in the file, or with one row more, it cannot hold its rows and is
// refused as listed and as read.
TEST(ShortFiles, StrongestCompressedStripsReadAndNoLess)
{
    struct Case {
        std::string name;
        uint16_t compression;
        Bytes strip;
        uint32_t width, height;
        uint16_t bits;
        const char *tooFew, *warning;
    };
    std::vector<Case> cases;
    for (int runs : {1, 2, 63})
        cases.push_back({"PackBits, " + std::to_string(runs) + " runs", 32773, PackBitsRuns(runs, 'A'), 128,
                         static_cast<uint32_t>(runs), 8, "MPB too few codes.", ""});
    // Around every change of the code width, and a full table.
    for (int k : {1, 2, 254, 255, 766, 767, 1790, 1791, 3839}) {
        CodePacker p;
        PutGrowingCodes(p, k, 'A');
        // k (k + 1) / 2 bytes as rows of 8-bit samples.
        const uint32_t width = k % 2 ? k : k + 1, height = k % 2 ? (k + 1) / 2 : k / 2;
        cases.push_back({"LZW, " + std::to_string(k) + " codes", 5, p.Finish(), width, height, 8,
                         "LZW too few codes.", "LZW missing end of code"});
    }
    CodePacker two;
    PutGrowingCodes(two, 3839, 'A');
    two.Put(256, 12);
    PutGrowingCodes(two, 3839, 'A');
    // 2 x 3839 x 3840 / 2 bytes as rows of 32-bit samples.
    cases.push_back({"LZW, two full tables", 5, two.Finish(), 960, 3839, 32, "LZW too few codes.",
                     "LZW missing end of code"});

    TempDir dir;
    const std::string path = dir / "s.tif";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto file = [&](uint32_t height, std::vector<uint32_t> counts) {
            return TrailingStrips(
                [&](TiffBuilder &b) { b.Image(c.width, height, c.bits).Short(259, c.compression); }, {c.strip},
                counts);
        };
        WriteFile(path, file(c.height, {}));
        const uint32_t value = c.bits == 8 ? 'A' : 0x41414141u;
        ChildRead r = RunInChild([&] {
            const Image im = ReadAll(path);
            std::printf("%d %d %ld\n", im.width, im.height, std::count(im.pixels.begin(), im.pixels.end(), value));
        });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::to_string(c.width) + " " + std::to_string(c.height) + " " +
                             std::to_string(static_cast<uint64_t>(c.width) * c.height) + "\n");
        EXPECT_EQ(r.err, *c.warning ? path + " : " + c.warning + " (warning).\n" : "");
        EXPECT_EQ(ReadInChild(path, kWantSize).status, 0);

        const uint32_t n = static_cast<uint32_t>(c.strip.size());
        Bytes cut = file(c.height, {});
        cut.pop_back();
        const struct {
            const char *name;
            Bytes file;
            const char *message;
        } refused[] = {{"count one byte less", file(c.height, {n - 1}), c.tooFew},
                       {"file one byte short", cut, "unexpected end of file."},
                       {"one row more", file(c.height + 1, {}), c.tooFew}};
        for (const auto &v : refused) {
            SCOPED_TRACE(v.name);
            WriteFile(path, v.file);
            for (ReadOutputs want : {kWantAll, kWantSize}) {
                ChildRead x = ReadInChild(path, want);
                EXPECT_EQ(x.status, 1);
                EXPECT_EQ(x.err, path + " : " + v.message + "\n");
            }
        }
    }
}

// A file of an independent writer cut by one byte: its layout (the IFD and
// the strip tables after the pixels) is refused before the rows are
// allocated, while the whole file reads.
TEST(ShortFiles, TiffcpFileCutByOneByte)
{
    TempDir dir;
    const uint32_t height = 1u << 22;
    TiffBuilder().Image(1, height, 8).Strip(Bytes(height, 9)).StripTags().Write(dir / "src.tif");
    RunResult cp = RunTool("tiffcp", {"-c", "lzw", "-r", "1048576", dir / "src.tif", dir / "lzw.tif"});
    ASSERT_EQ(cp.status, 0) << cp.err;
    std::remove((dir / "src.tif").c_str());
    Bytes file = ReadFile(dir / "lzw.tif");
    ASSERT_LT(file.size(), size_t{1} << 16);

    // First, while no freed block of rows is kept for reuse.
    file.pop_back();
    WriteFile(dir / "cut.tif", file);
    ExpectRefusedCheaply(dir / "cut.tif", "unexpected end of file.");

    Image whole = ReadAll(dir / "lzw.tif");
    ASSERT_EQ(whole.height, static_cast<int>(height));
    EXPECT_EQ(std::count(whole.pixels.begin(), whole.pixels.end(), 9.0), static_cast<long>(height));
}

// Strips ending exactly at the end of the file read; one byte less is refused
// as short. Rows start on a byte boundary, the last strip has the rest of the
// rows, and a count beyond the rows is no reason to refuse.
TEST(ShortFiles, StripsEndingAtTheEndOfTheFile)
{
    struct Case {
        const char *name;
        Kind kind;
        int width, height, rowsPerStrip;
        uint32_t extraCount;  // added to the last strip's count
        bool big;
    } cases[] = {
        {"u12 rows of 4.5 bytes", {"u12", 12, false}, 3, 7, 3, 0, false},
        {"u1 rows of 1.25 bytes", {"u1", 1, false}, 10, 5, 2, 0, true},
        {"f64", kKinds[4], 2, 3, 2, 0, true},
        {"u16 count beyond the rows", kKinds[1], 3, 2, 2, 1000, false},
        {"f32 count beyond the rows, several strips", kKinds[3], 4, 5, 2, 1u << 30, false},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> values = MakeValues(c.kind, static_cast<size_t>(c.width) * c.height, 5);
        std::vector<Bytes> strips;
        std::vector<uint32_t> counts;
        for (int y0 = 0; y0 < c.height; y0 += c.rowsPerStrip) {
            const int rows = std::min(c.rowsPerStrip, c.height - y0);
            std::vector<double> part(values.begin() + y0 * c.width, values.begin() + (y0 + rows) * c.width);
            if (c.kind.floating || c.kind.bits % 8 == 0)
                strips.push_back(Encode(c.kind, part, c.big));
            else
                strips.push_back(PackBitRows(std::vector<uint32_t>(part.begin(), part.end()), c.width, c.kind.bits));
            counts.push_back(static_cast<uint32_t>(strips.back().size()));
        }
        counts.back() += c.extraCount;
        Bytes file = TrailingStrips(
            [&](TiffBuilder &b) {
                b.Image(c.width, c.height, c.kind.bits, c.kind.floating ? 3 : 1).Long(278, c.rowsPerStrip);
            },
            strips, counts, c.big);
        WriteFile(dir / "end.tif", file);
        // In a child first: a refusal would end this process.
        for (ReadOutputs want : {kWantAll, kWantSize}) {
            ChildRead r = ReadInChild(dir / "end.tif", want);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, c.extraCount && want == kWantAll ? dir / "end.tif" + " : too many codes (warning).\n" : "");
        }
        ExpectSamePixels(ReadAll(dir / "end.tif").pixels, values);

        file.pop_back();
        WriteFile(dir / "cut.tif", file);
        for (ReadOutputs want : {kWantAll, kWantSize}) {
            ChildRead r = ReadInChild(dir / "cut.tif", want);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, dir / "cut.tif" + " : unexpected end of file.\n");
        }
    }
}

// ---------------------------------------------------------------- pipes

// Feeds bytes into a FIFO from a child of its own while the reader, in
// another child, reads the FIFO's path; the feeder's end of a closed reader
// does not matter. With fed, the feeder follows the bytes with zeros until
// the reader closes the FIFO, and *fed is how many bytes the FIFO took.
ChildRead ReadThroughFifo(const Bytes &bytes, const std::string &fifo, const std::function<void()> &read,
                          uint64_t *fed = nullptr, unsigned timeoutSeconds = 20)
{
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string count = fifo + ".fed";
    std::fflush(nullptr);
    const pid_t feeder = fork();
    if (feeder == 0) {
        signal(SIGPIPE, SIG_IGN);
        const int fd = open(fifo.c_str(), O_WRONLY);
        uint64_t done = 0;
        while (fd >= 0 && done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<uint64_t>(n);
        }
        if (fed && done == bytes.size()) {
            // Pages lent to a pipe of 1 MiB: twice as fast as writes into
            // one of 64 KiB.
            fcntl(fd, F_SETPIPE_SZ, 1 << 20);
            static uint8_t zeros[1 << 20];
            iovec zero = {zeros, sizeof zeros};
            for (ssize_t n; (n = vmsplice(fd, &zero, 1, 0)) > 0;)
                done += static_cast<uint64_t>(n);
            FILE *f = std::fopen(count.c_str(), "w");
            if (f) {
                std::fprintf(f, "%llu\n", static_cast<unsigned long long>(done));
                std::fclose(f);
            }
        }
        _exit(0);
    }
    ChildRead r = RunInChild(read, timeoutSeconds);
    int status;
    while (waitpid(feeder, &status, 0) < 0 && errno == EINTR) {
    }
    if (fed) {
        unsigned long long n = 0;
        FILE *f = std::fopen(count.c_str(), "r");
        EXPECT_TRUE(f && std::fscanf(f, "%llu", &n) == 1) << "the feeder counted nothing";
        if (f)
            std::fclose(f);
        *fed = n;
    }
    return r;
}

// A stream that cannot seek (a pipe, a process substitution) is read whole
// first: the suite's own files keep the IFD behind the pixels, and every tag
// lookup seeks back to it.
TEST(Pipes, ReadAsTheFileWouldBe)
{
    TempDir dir;
    const int w = 250, h = 160; // 160 000 bytes of samples, the IFD behind them
    std::vector<double> block(static_cast<size_t>(w) * h);
    std::vector<Pixel *> rows(h);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<double>(i % 977) * 0.5 - 100;
    std::vector<Pixel> pixels(block.begin(), block.end());
    for (int y = 0; y < h; ++y)
        rows[y] = pixels.data() + static_cast<size_t>(y) * w;
    StoreImageFile_Float((dir / "a.tif").c_str(), w, h, rows.data(), SIF_F_desc);
    const Bytes file = ReadFile(dir / "a.tif");
    const Image want = ReadAll(dir / "a.tif");

    ChildRead r = ReadThroughFifo(file, dir / "pipe", [&] {
        const Image got = ReadAll(dir / "pipe");
        std::printf("%d %d %d %s\n", got.bits, got.width, got.height, got.description.value_or("-").c_str());
        for (size_t i = 0; i < want.pixels.size(); ++i) {
            const bool same = i < got.pixels.size() &&
                              std::bit_cast<uint64_t>(got.pixels[i]) == std::bit_cast<uint64_t>(want.pixels[i]);
            if (!same) {
                std::printf("pixel %zu differs\n", i);
                return;
            }
        }
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "0 250 160 " + *want.description + "\n");

    // A size-only read goes through the pipe as well; an empty pipe ends
    // like an empty file.
    r = ReadThroughFifo(file, dir / "size", [&] {
        int width = 0, height = 0;
        const int bits = ReadImageFile_Float((dir / "size").c_str(), &width, &height, nullptr, nullptr);
        std::printf("%d %d %d\n", bits, width, height);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 250 160\n");
    r = ReadThroughFifo({}, dir / "empty", [&] { ReadAll(dir / "empty"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir / "empty" + " : unexpected end of file.\n");
}

// Through a pipe a file reads, or is refused with the same message, as from
// the disk, whether or not its first bytes can begin a TIFF; each is followed
// by more than the reader's first block, which a refusal at the header never
// needs.
TEST(Pipes, HeaderCheckedAsInAFile)
{
    auto text = [](const char *t, size_t n) { return Bytes(t, t + n); };
    Bytes little = TiffBuilder().Image(2, 1, 8).Strip({7, 9}).StripTags().Build();
    Bytes big = TiffBuilder(true).Image(1, 2, 16).Strip({1, 2, 3, 4}).StripTags().Build();
    const struct {
        const char *name;
        Bytes start;
        const char *pixels = "";  // of a whole file
    } cases[] = {
        {"empty", {}},
        {"I alone", text("I", 1)},
        {"another letter", text("X", 1)},
        {"mixed letters", text("IM", 2)},
        {"II alone", text("II", 2)},
        {"MM, half of 42", text("MM\0", 3)},
        {"II and 43", text("II+\0", 4)},
        {"II and 42 in M order", text("II\0*", 4)},
        {"MM and 42 in I order", text("MM*\0", 4)},
        {"II, 42, offset 0", text("II*\0\0\0\0\0", 8)},
        {"MM, 42, offset past the end", text("MM\0*\x7f\0\0\0", 8)},
        {"an I file", little, "2 1 7 9\n"},
        {"an M file", big, "1 2 258 772\n"},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool whole = c.start.size() > 8;
        Bytes bytes = c.start;
        if (!whole)
            bytes.resize(c.start.size() + (1 << 17), 0);
        WriteFile(dir / "file", bytes);
        const ChildRead file = ReadInChild(dir / "file");
        const std::string message = file.err.substr(std::min(file.err.size(), (dir / "file").size()));
        EXPECT_EQ(file.status, whole ? 0 : 1) << file.err;
        std::remove((dir / "pipe").c_str());
        const ChildRead pipe = ReadThroughFifo(bytes, dir / "pipe", [&] {
            Image im = ReadAll(dir / "pipe");
            std::printf("%d %d", im.width, im.height);
            for (double v : im.pixels)
                std::printf(" %g", v);
            std::printf("\n");
        });
        EXPECT_EQ(pipe.status, file.status);
        EXPECT_EQ(pipe.err, file.err.empty() ? "" : dir / "pipe" + message);
        if (whole) {
            EXPECT_EQ(pipe.out, c.pixels);
        }
    }
}

// A pipe that begins as a TIFF and never ends is read up to 4 GiB, the most
// that its 32-bit offsets address, and no further: the image is read from
// those bytes, within their memory. Takes seconds, as 4 GiB pass through the
// pipe.
TEST(Pipes, EndlessStreamReadUpTo4GiB)
{
    constexpr uint64_t kAddressed = uint64_t{1} << 32;
    TempDir dir;
    const Bytes tiff = TiffBuilder().Image(3, 1, 8).Strip({7, 9, 11}).StripTags().Build();
    uint64_t fed = 0;
    const auto start = std::chrono::steady_clock::now();
    ChildRead r = ReadThroughFifo(
        tiff, dir / "pipe",
        [&] {
            if (!kPeakMemoryMeaningless) {
                // Without the cap the stream would fill the memory: end
                // it at the next doubling instead.
                struct rlimit limit = {rlim_t{6} << 30, rlim_t{6} << 30};
                setrlimit(RLIMIT_AS, &limit);
            }
            struct rusage before {}, after {};
            getrusage(RUSAGE_SELF, &before);
            const Image im = ReadAll(dir / "pipe");
            getrusage(RUSAGE_SELF, &after);
            std::printf("%d %d", im.width, im.height);
            for (double v : im.pixels)
                std::printf(" %g", v);
            std::printf("\n%ld\n", after.ru_maxrss - before.ru_maxrss);
        },
        &fed, 60);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    long addedKiB = -1;
    char pixels[64] = "";
    EXPECT_EQ(std::sscanf(r.out.c_str(), "%63[^\n]\n%ld", pixels, &addedKiB), 2) << r.out;
    EXPECT_STREQ(pixels, "3 1 7 9 11");
    // What the pipe took beyond the reader's bytes is at most what its
    // buffer (1 MiB) and the stream's hold.
    EXPECT_GE(fed, kAddressed);
    EXPECT_LE(fed, kAddressed + (2u << 20));
    if (!kPeakMemoryMeaningless) {
        const uint64_t added = static_cast<uint64_t>(addedKiB) * 1024;
        EXPECT_GE(added, kAddressed - (uint64_t{64} << 20)) << "peak memory raised by " << added << " bytes";
        EXPECT_LE(added, kAddressed + (uint64_t{64} << 20)) << "peak memory raised by " << added << " bytes";
    }
    std::printf("%.1f s, %llu bytes fed, peak raised by %ld KiB\n", seconds, static_cast<unsigned long long>(fed),
                addedKiB);
}

// A program given an endless stream, or a gigabyte of zeros, on a pipe: it
// ends at once with the header's message, having read only the first bytes.
TEST(Pipes, NonTiffRefusedAtItsFirstBytes)
{
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    std::fflush(nullptr);
    const pid_t feeder = fork();
    ASSERT_GE(feeder, 0);
    if (feeder == 0) {
        signal(SIGPIPE, SIG_IGN);
        close(p[0]);
        static const char zeros[1 << 16] = {};
        for (size_t done = 0; done < (size_t{1} << 30);) {
            const ssize_t n = write(p[1], zeros, sizeof zeros);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(p[1]);
    TempDir dir;
    const MeasuredRun m = MeasureRun("tembrik", {"/dev/stdin"}, p[0], dir.path());
    close(p[0]);
    int status;
    while (waitpid(feeder, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.err, "/dev/stdin : bad magic number.\n");
    EXPECT_LT(m.seconds, 1.0);
    if (!kPeakMemoryMeaningless) {
        EXPECT_LT(m.peak, size_t{20} << 20) << "peak memory " << m.peak << " bytes";
    }
}

// The form users meet: a program given a process substitution.
TEST(Pipes, ProgramReadsAProcessSubstitution)
{
    TempDir dir;
    std::vector<Pixel> pixels(300 * 200);
    std::vector<Pixel *> rows(200);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<double>(i % 101) / 50 + 0.01;
    for (int y = 0; y < 200; ++y)
        rows[y] = pixels.data() + static_cast<size_t>(y) * 300;
    StoreImageFile_Float((dir / "in.tif").c_str(), 300, 200, rows.data(), nullptr);
    RunResult direct = RunProgram("lornet", {dir / "in.tif", dir / "direct.tif"});
    ASSERT_EQ(direct.status, 0) << direct.err;
    const std::string command = ProgramPath("lornet") + " <(cat " + dir / "in.tif" + ") " + dir / "piped.tif";
    RunResult piped = RunTool("bash", {"-c", command});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(ReadFile(dir / "piped.tif"), ReadFile(dir / "direct.tif"));
}

} // namespace
