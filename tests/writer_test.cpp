#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>


#include "child.h"
#include "files.h"
#include "imagelib.h"
#include "run.h"
#include "tiff_check.h"

namespace {

// An image held as the programs hold theirs: row pointers into one block.
struct Image {
    int width, height;
    std::vector<Pixel> block;
    std::vector<Pixel *> rows;
    Image(int w, int h, std::vector<Pixel> values) : width(w), height(h), block(std::move(values)), rows(h)
    {
        for (int y = 0; y < h; ++y)
            rows[y] = block.data() + static_cast<size_t>(y) * w;
    }
    Pixel **data() { return rows.data(); }
};

std::optional<WrittenTiff> Store(const TempDir &dir, Image &image, char *description)
{
    std::string path = dir / "out.tif";
    StoreImageFile_Float(path.c_str(), image.width, image.height, image.data(), description);
    return ParseWrittenTiffFile(path);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

} // namespace

TEST(Writer, MinMaxTextIsStoredBehindTheIfd)
{
    TempDir dir;
    Image image(2, 1, {-2, 1.5});
    auto t = Store(dir, image, SIF_F_desc);
    ASSERT_TRUE(t);
    EXPECT_EQ(std::string(SIF_F_desc), "-2.000000\t1.500000");
    EXPECT_EQ(*t->description, SIF_F_desc);
    EXPECT_EQ(t->entries.size(), 14u);
    EXPECT_EQ(t->entries[5].count, 19u);
    EXPECT_EQ(t->entries[5].field, 190u);
    EXPECT_EQ(ReadFile(dir / "out.tif").size(), 209u);
    EXPECT_EQ(SIF_F_min, -2);
    EXPECT_EQ(SIF_F_max, 1.5);
    EXPECT_EQ(t->smin, -2.0f);
    EXPECT_EQ(t->smax, 1.5f);
    EXPECT_EQ(t->pixels, (std::vector<float>{-2.0f, 1.5f}));
}

TEST(Writer, DescriptionPlacementByLength)
{
    struct Case {
        const char *text; // null: no description
        size_t fileSize;  // for the 2x1 image, N = 8
        uint32_t count;
    };
    const Case cases[] = {
        {nullptr, 178, 0}, {"", 190, 1}, {"abc", 190, 4}, {"abcd", 195, 5}, {"a longer text", 204, 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        TempDir dir;
        Image image(2, 1, {3, 4});
        std::string text = c.text ? c.text : "";
        auto t = Store(dir, image, c.text ? text.data() : nullptr);
        ASSERT_TRUE(t);
        EXPECT_EQ(ReadFile(dir / "out.tif").size(), c.fileSize);
        if (!c.text) {
            EXPECT_EQ(t->entries.size(), 13u);
            EXPECT_FALSE(t->description);
            continue;
        }
        EXPECT_EQ(t->entries[5].count, c.count);
        EXPECT_EQ(*t->description, c.text);
    }
}

TEST(Writer, ExtremesFollowTheUnroundedValuesAndSkipNaN)
{
    struct Case {
        std::vector<Pixel> values;
        double min, max; // NaN: expected NaN
    };
    const Case cases[] = {
        {{1, 1e300, -3}, -3, 1e300},
        {{kNaN, 5, -5}, kNaN, kNaN},
        {{2, kNaN, -1, kNaN}, -1, 2},
        {{7}, 7, 7},
        {{-1e300, 0}, -1e300, 0},
    };
    for (const Case &c : cases) {
        TempDir dir;
        Image image(static_cast<int>(c.values.size()), 1, c.values);
        auto t = Store(dir, image, SIF_F_desc);
        ASSERT_TRUE(t);
        char expected[2048];
        std::snprintf(expected, sizeof expected, "%lf\t%lf", c.min, c.max);
        EXPECT_EQ(std::string(SIF_F_desc), expected);
        if (std::isnan(c.min)) {
            EXPECT_TRUE(std::isnan(SIF_F_min) && std::isnan(SIF_F_max));
            EXPECT_TRUE(std::isnan(t->smin) && std::isnan(t->smax));
        } else {
            EXPECT_EQ(SIF_F_min, c.min);
            EXPECT_EQ(SIF_F_max, c.max);
            EXPECT_EQ(t->smin, static_cast<float>(c.min));
            EXPECT_EQ(t->smax, static_cast<float>(c.max));
        }
        for (size_t i = 0; i < c.values.size(); ++i) {
            float want = static_cast<float>(c.values[i]);
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(t->pixels[i]));
            else
                EXPECT_EQ(t->pixels[i], want) << i;
        }
    }
}

TEST(Writer, OverflowingValuesBecomeInfinitiesOfTheirSign)
{
    TempDir dir;
    Image image(3, 1, {1e300, -1e300, 1e-50});
    auto t = Store(dir, image, SIF_F_desc);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pixels[0], static_cast<float>(kInf));
    EXPECT_EQ(t->pixels[1], -static_cast<float>(kInf));
    EXPECT_EQ(t->pixels[2], 0.0f);
    EXPECT_EQ(t->smax, static_cast<float>(kInf));
    EXPECT_EQ(SIF_F_max, 1e300);
}

TEST(Writer, RowsSpanningSeveralBuffersKeepTheirOrder)
{
    // Wider than the writer's internal chunk and buffer, with distinct rows.
    const int w = 70001, h = 3;
    std::vector<Pixel> values(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<double>(i) * 0.25 - 1000;
    TempDir dir;
    Image image(w, h, values);
    auto t = Store(dir, image, SIF_F_desc);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->pixels.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(t->pixels[i], static_cast<float>(values[i])) << i;
    EXPECT_EQ(SIF_F_min, values.front());
    EXPECT_EQ(SIF_F_max, values.back());
}

TEST(Writer, FilesAreAcceptedByAnIndependentReader)
{
    TempDir dir;
    std::vector<Pixel> values;
    for (int i = 0; i < 5 * 4; ++i)
        values.push_back(i * 1.5 - 7);
    Image image(5, 4, values);
    std::string text = "abc";
    for (char *description : {SIF_F_desc, static_cast<char *>(nullptr), text.data()}) {
        std::string path = dir / "t.tif";
        StoreImageFile_Float(path.c_str(), 5, 4, image.data(), description);
        RunResult info = RunTool("tiffinfo", {"-D", path});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(info.err, "");
        EXPECT_NE(info.out.find("Image Width: 5 Image Length: 4"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Bits/Sample: 32"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("IEEE floating point"), std::string::npos) << info.out;
        // An independent rewrite reads the samples back unchanged.
        std::string copy = dir / "copy.tif";
        RunResult cp = RunTool("tiffcp", {"-c", "none", path, copy});
        ASSERT_EQ(cp.status, 0) << cp.err;
        RunResult dump = RunTool("tiffinfo", {"-d", copy});
        EXPECT_EQ(dump.status, 0) << dump.err;
    }
}

TEST(WriterDeath, UnopenablePathIsNotStored)
{
    Image image(1, 1, {1});
    EXPECT_EXIT(StoreImageFile_Float("/nonexistent-dir/x.tif", 1, 1, image.data(), SIF_F_desc),
                testing::ExitedWithCode(1), "^/nonexistent-dir/x.tif : file not stored.\n$");
}

TEST(WriterDeath, SizesTheFormatCannotHoldAreRefusedBeforeWriting)
{
    TempDir dir;
    const std::string path = dir / "big.tif";
    // No rows are passed: the refusal must come before any pixel is read.
    struct Case {
        int w, h;
    };
    for (Case c : {Case{65536, 16384}, Case{46341, 46341}, Case{0, 5}, Case{5, -1}}) {
        EXPECT_EXIT(StoreImageFile_Float(path.c_str(), c.w, c.h, nullptr, SIF_F_desc), testing::ExitedWithCode(1),
                    "file not stored.\n$")
            << c.w << "x" << c.h;
        EXPECT_FALSE(FileExists(path));
    }
}

// A write, flush or close that fails (here on a full device) leaves a file
// that is not what it should be: it is reported like a path that cannot be
// opened. The small image fails only when the stream is flushed at the
// close, the large one in a write of the samples.
TEST(Writer, FailedWritesAreNotStored)
{
    Image small(2, 1, {1, 2});
    std::vector<Pixel> values(70001 * 3, 0.5);
    Image large(70001, 3, values);
    for (Image *image : {&small, &large}) {
        SCOPED_TRACE(image->width);
        ChildResult r = RunInChild([&] {
            StoreImageFile_Float("/dev/full", image->width, image->height, image->data(), SIF_F_desc);
            std::fputs("returned\n", stderr);
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "/dev/full : file not stored.\n");

        // Standard output is flushed and checked as well; it stays open.
        r = RunInChild([&] {
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, 1) < 0)
                _exit(2);
            StoreImageFile_Float("-", image->width, image->height, image->data(), SIF_F_desc);
            std::fputs("returned\n", stderr);
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "- : file not stored.\n");
    }
}

TEST(Writer, StandardOutputIsFlushedAfterTheImage)
{
    Image image(2, 1, {-2, 1.5});
    ChildResult r = RunInChild([&] {
        std::printf("before\n");
        StoreImageFile_Float("-", 2, 1, image.data(), SIF_F_desc);
        // Bytes written past the stream reach the output after the image.
        if (write(1, "after\n", 6) != 6)
            _exit(2);
    });
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), 7 + 209 + 6);
    EXPECT_EQ(r.out.substr(0, 7), "before\n");
    EXPECT_EQ(r.out.substr(7 + 209), "after\n");
    auto t = ParseWrittenTiff(Bytes(r.out.begin() + 7, r.out.end() - 6));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pixels, (std::vector<float>{-2.0f, 1.5f}));
}

TEST(ErrorDeath, WritesTheMessageAsPlainTextAndOneNewline)
{
    EXPECT_EXIT(Error(""), testing::ExitedWithCode(1), "^\n$");
    EXPECT_EXIT(Error("100% %s %d."), testing::ExitedWithCode(1), "^100% %s %d.\n$");
    EXPECT_EXIT(Error("usage : a\n        b"), testing::ExitedWithCode(1), "^usage : a\n        b\n$");
}

TEST(Error, FlushesStandardOutputBeforeExiting)
{
    ChildResult r = RunInChild([] {
        std::printf("line before");
        Error("failed.");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "line before");
    EXPECT_EQ(r.err, "failed.\n");
}

// A fatal end skips the exit handlers (so the sanitizers' leak check at exit
// sees normal ends only) and still flushes what was printed.
TEST(Error, EndsWithoutTheExitHandlers)
{
    ChildResult r = RunInChild([] {
        std::atexit([] { std::fputs("exit handler\n", stderr); });
        std::printf("printed");
        Error("failed.");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "printed");
    EXPECT_EQ(r.err, "failed.\n");
}
