#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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

namespace {

// The names in a directory, sorted, so a test sees any file left behind.
std::vector<std::string> Names(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What a test puts at an output path before the write.
Bytes OldBytes()
{
    const std::string text = "the old file";
    return Bytes(text.begin(), text.end());
}

// Pixel values v, v + 1, ... of a width x height image.
Image Ramp(int width, int height, Pixel v)
{
    std::vector<Pixel> values(static_cast<size_t>(width) * height);
    for (Pixel &p : values)
        p = v++;
    return Image(width, height, std::move(values));
}

} // namespace

// A write that fails half-way (here at a file-size limit, as on a full disk)
// leaves the file that was there and nothing else: whether the limit falls
// within the samples, or the file is so small that only its close meets it.
TEST(Writer, FailedWriteLeavesTheOldFileWhole)
{
    struct Case {
        int width, height;
        rlim_t limit;
    };
    for (const Case c : {Case{256, 256, 49664}, Case{2, 1, 100}}) {
        SCOPED_TRACE(c.width);
        TempDir dir;
        const std::string path = dir / "o.tif";
        WriteText(path, "the old file");
        Image image = Ramp(c.width, c.height, 0);
        ChildResult r = RunInChild([&] {
            // The programs ignore SIGXFSZ from their start; the library alone does not.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit = {c.limit, c.limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(2);
            StoreImageFile_Float(path.c_str(), image.width, image.height, image.data(), SIF_F_desc);
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, path + " : file not stored.\n");
        EXPECT_EQ(ReadFile(path), OldBytes());
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"o.tif"});
    }
}

// The file that replaces an old one has its permission bits; a new file
// gets what fopen would give it; a symbolic link stays a link and its
// target is replaced, with no file left beside either.
TEST(Writer, ReplacementKeepsModeAndLinks)
{
    TempDir dir;
    Image image = Ramp(3, 2, 1);
    const std::string old = dir / "old.tif";
    WriteText(old, "x");
    ASSERT_EQ(chmod(old.c_str(), 0640), 0);
    std::filesystem::create_directory(dir / "sub");
    WriteText(dir / "sub/target.tif", "y");
    ASSERT_EQ(chmod((dir / "sub/target.tif").c_str(), 0604), 0);
    std::filesystem::create_symlink("sub/target.tif", dir / "link.tif");

    ChildResult r = RunInChild([&] {
        umask(027);
        for (const char *name : {"old.tif", "new.tif", "link.tif"})
            StoreImageFile_Float((dir / name).c_str(), 3, 2, image.data(), SIF_F_desc);
    });
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(stat((dir / "new.tif").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u); // 0666 less the umask 027
    ASSERT_EQ(stat((dir / "sub/target.tif").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.tif"));
    for (const char *name : {"old.tif", "new.tif", "sub/target.tif"}) {
        auto t = ParseWrittenTiffFile(dir / name);
        ASSERT_TRUE(t) << name;
        EXPECT_EQ(t->pixels, (std::vector<float>{1, 2, 3, 4, 5, 6})) << name;
    }
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"link.tif", "new.tif", "old.tif", "sub"}));
    EXPECT_EQ(Names(dir / "sub"), std::vector<std::string>{"target.tif"});
}

// A link to an absolute path is followed as one to a relative path: its
// target is replaced by a new file (a reader of the old one still reads it
// whole) and the link stays.
TEST(Writer, AbsoluteLinkTargetIsReplacedWhole)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    const std::string target = std::filesystem::absolute(dir / "sub/target.tif").string();
    WriteText(target, "the old file");
    std::filesystem::create_symlink(target, dir / "link.tif");
    const int old = open(target.c_str(), O_RDONLY);
    ASSERT_GE(old, 0);
    Image image = Ramp(3, 2, 1);
    ChildResult r =
        RunInChild([&] { StoreImageFile_Float((dir / "link.tif").c_str(), 3, 2, image.data(), SIF_F_desc); });
    Bytes held(64);
    const ssize_t n = pread(old, held.data(), held.size(), 0);
    close(old);
    ASSERT_EQ(r.status, 0) << r.err;
    held.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(held, OldBytes());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.tif"));
    auto t = ParseWrittenTiffFile(target);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pixels, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"link.tif", "sub"}));
    EXPECT_EQ(Names(dir / "sub"), std::vector<std::string>{"target.tif"});
}

// A chain of links as long as the kernel follows in one path is followed to
// its file; one link more, which the kernel refuses to open (ELOOP), is
// refused and nothing is touched.
TEST(Writer, LinkChainsAsLongAsTheSystemFollows)
{
    TempDir dir;
    WriteText(dir / "f", "the old file");
    const auto link = [](int k) {
        std::string name = "L";
        return name += std::to_string(k);
    };
    // L1 -> f, Lk -> L(k-1): the kernel shows how many it follows.
    int longest = 0;
    for (int k = 1; k <= 100; ++k) {
        std::filesystem::create_symlink(k == 1 ? "f" : link(k - 1), dir / link(k));
        const int fd = open((dir / link(k)).c_str(), O_RDONLY);
        if (fd < 0) {
            ASSERT_EQ(errno, ELOOP) << k;
            break;
        }
        close(fd);
        longest = k;
    }
    ASSERT_GT(longest, 0);
    ASSERT_LT(longest, 100) << "the kernel followed every link";
    const std::vector<std::string> names = Names(dir.path());
    Image image = Ramp(3, 2, 1);
    const std::string tooLong = dir / link(longest + 1);
    ChildResult r = RunInChild([&] { StoreImageFile_Float(tooLong.c_str(), 3, 2, image.data(), SIF_F_desc); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, tooLong + " : file not stored.\n");
    EXPECT_EQ(ReadFile(dir / "f"), OldBytes());
    EXPECT_EQ(Names(dir.path()), names);

    const std::string longestPath = dir / link(longest);
    r = RunInChild([&] { StoreImageFile_Float(longestPath.c_str(), 3, 2, image.data(), SIF_F_desc); });
    ASSERT_EQ(r.status, 0) << r.err;
    auto t = ParseWrittenTiffFile(dir / "f");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pixels, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(std::filesystem::is_symlink(longestPath));
    EXPECT_EQ(Names(dir.path()), names);
}

// A FIFO is written directly: a temporary file and a rename would leave the
// reader waiting and the FIFO replaced by a plain file.
TEST(Writer, FifoIsWrittenDirectly)
{
    TempDir dir;
    const std::string fifo = dir / "f";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Image image(2, 1, {-2, 1.5});
    ChildResult r = RunInChild([&] { StoreImageFile_Float(fifo.c_str(), 2, 1, image.data(), SIF_F_desc); });
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes got(4096);
    const ssize_t n = read(reader, got.data(), got.size());
    close(reader);
    ASSERT_EQ(n, 209);
    got.resize(209);
    auto t = ParseWrittenTiff(got);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pixels, (std::vector<float>{-2.0f, 1.5f}));
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"f"});
}

// Two runs writing one path at once: each writes a file of its own, so the
// path ends as one of the two images, whole, never a mixture.
TEST(Writer, ConcurrentWritersLeaveOneWholeFile)
{
    TempDir dir;
    const std::string path = dir / "o.tif";
    const int w = 512, h = 512;
    Image a = Ramp(w, h, 0), b = Ramp(w, h, 1e6);
    for (int trial = 0; trial < 10; ++trial) {
        pid_t pids[2];
        for (int i = 0; i < 2; ++i) {
            Image &image = i == 0 ? a : b;
            pids[i] = fork();
            ASSERT_GE(pids[i], 0);
            if (pids[i] == 0) {
                StoreImageFile_Float(path.c_str(), w, h, image.data(), SIF_F_desc);
                _exit(0);
            }
        }
        for (pid_t pid : pids) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        auto t = ParseWrittenTiffFile(path);
        ASSERT_TRUE(t) << "trial " << trial;
        const Pixel first = t->pixels[0];
        ASSERT_TRUE(first == 0 || first == 1e6) << "trial " << trial;
        for (size_t i = 0; i < t->pixels.size(); ++i)
            ASSERT_EQ(t->pixels[i], static_cast<float>(first + i)) << "trial " << trial << " pixel " << i;
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"o.tif"}) << "trial " << trial;
    }
}

namespace {

// The image written over the old files below: more than a size limit of 100
// blocks holds, so a write cut off there would show.
Image &LargeImage()
{
    static Image image = Ramp(256, 256, 0);
    return image;
}

// Stores LargeImage at path (in a child: a failure ends it).
void StoreLargeImage(const std::string &path)
{
    Image &image = LargeImage();
    StoreImageFile_Float(path.c_str(), image.width, image.height, image.data(), SIF_F_desc);
}

// The whole of LargeImage, as a written file holds it.
bool HoldsLargeImage(const std::string &path)
{
    auto t = ParseWrittenTiffFile(path);
    if (!t || t->pixels.size() != 256u * 256u)
        return false;
    for (size_t i = 0; i < t->pixels.size(); ++i)
        if (t->pixels[i] != static_cast<float>(i))
            return false;
    return true;
}

// In a child: the rest runs as user uid, group uid, with the supplementary
// groups given. False when that cannot be done.
bool BecomeUser(uid_t uid, const std::vector<gid_t> &groups = {})
{
    return setgroups(groups.size(), groups.data()) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
}

// In a child: the rest runs as the unused user 65534 (with groups, its
// supplementary groups). False when that cannot be done.
bool BecomeNobody(const std::vector<gid_t> &groups = {}) { return BecomeUser(65534, groups); }

// Whether uid, with the supplementary groups given, may open path with
// flags: the kernel's own answer, asked in a child.
bool MayOpen(const std::string &path, int flags, uid_t uid, const std::vector<gid_t> &groups)
{
    ChildResult r = RunInChild([&] {
        if (!BecomeUser(uid, groups))
            _exit(2);
        _exit(open(path.c_str(), flags) >= 0 ? 0 : 3);
    });
    EXPECT_TRUE(r.status == 0 || r.status == 3) << r.status << r.err;
    return r.status == 0;
}

// The users whose access the permission tests compare: one named by the
// ACLs, one in the file's group, one in a group named by the ACLs, and one
// in none of these.
struct Someone {
    uid_t uid;
    std::vector<gid_t> groups;
};
constexpr gid_t kFileGroup = 54320, kNamedGroup = 54321;
const Someone kSomeone[] = {{65534, {}}, {4242, {kFileGroup}}, {4243, {kNamedGroup}}, {4244, {}}};

// Who may read and who may write path: for each of kSomeone, read then write.
std::vector<bool> Access(const std::string &path)
{
    std::vector<bool> may;
    for (const Someone &u : kSomeone)
        for (int flags : {O_RDONLY, O_WRONLY})
            may.push_back(MayOpen(path, flags, u.uid, u.groups));
    return may;
}

// A file's ACL and permission bits as getfacl shows them, numeric, without
// the name.
std::string Acl(const std::string &path)
{
    RunResult r = RunTool("getfacl", {"--omit-header", "--absolute-names", "--numeric", path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

void SetAcl(const std::vector<std::string> &args)
{
    RunResult r = RunTool("setfacl", args);
    ASSERT_EQ(r.status, 0) << r.err;
}

} // namespace

// A name whose temporary name would exceed the file system's 255-byte limit
// gets a shorter one, so a write cut off by a size limit leaves the old file
// whole as for any name, and a later run replaces it.
TEST(Writer, LongNamesAreReplacedAsSafelyAsShortOnes)
{
    for (size_t length : {241u, 250u, 255u}) {
        SCOPED_TRACE(length);
        TempDir dir;
        const std::string name = std::string(length - 4, 'n') + ".tif";
        const std::string path = dir / name;
        WriteText(path, "the old file");
        ChildResult r = RunInChild([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit = {100 * 1024, 100 * 1024};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(2);
            StoreLargeImage(path);
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, path + " : file not stored.\n");
        EXPECT_EQ(ReadFile(path), OldBytes());
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{name});

        r = RunInChild([&] {
            StoreLargeImage(path);
        });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(HoldsLargeImage(path));
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{name});
    }
}

namespace {

// The image stored while a test stops the run: large enough that the poll
// below sees its temporary file.
Image &SlowImage()
{
    static Image image = Ramp(1024, 1024, 0);
    return image;
}

// A run stopped while it wrote, and how it ended.
struct StoppedRun {
    std::vector<std::string> names;  // what the directory held while it was stopped
    int status = 0;                  // its wait status
};

// Runs setup, then stores SlowImage at path, in a child; stops the child
// (SIGSTOP) once a new name shows in dir, runs whileStopped with its pid if
// that name is still there, lets it go on (SIGCONT) and waits for its end. A
// run that ended, or renamed its file, before it was stopped is tried again.
StoppedRun StopWhileWriting(const std::string &dir, const std::string &path,
                            const std::function<void()> &setup = nullptr,
                            const std::function<void(pid_t)> &whileStopped = nullptr)
{
    const size_t before = Names(dir).size();
    for (int attempt = 0; attempt < 20; ++attempt) {
        const pid_t pid = fork();
        EXPECT_GE(pid, 0);
        if (pid < 0)
            return {};
        if (pid == 0) {
            // No core file of the test lands anywhere.
            const rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            if (setup)
                setup();
            Image &image = SlowImage();
            StoreImageFile_Float(path.c_str(), image.width, image.height, image.data(), SIF_F_desc);
            _exit(0);
        }
        StoppedRun run;
        while (waitpid(pid, &run.status, WNOHANG) == 0) {
            if (Names(dir).size() == before)
                continue;
            kill(pid, SIGSTOP);
            if (waitpid(pid, &run.status, WUNTRACED) != pid || !WIFSTOPPED(run.status))
                break;
            run.names = Names(dir);
            if (whileStopped && run.names.size() > before)
                whileStopped(pid);
            kill(pid, SIGCONT);
            waitpid(pid, &run.status, 0);
            break;
        }
        if (run.names.size() > before)
            return run;
    }
    ADD_FAILURE() << "no write was caught in progress";
    return {};
}

// The names dir held while a store at path was stopped in the middle; the
// store must then complete.
std::vector<std::string> NamesWhileWriting(const std::string &dir, const std::string &path,
                                           const std::function<void()> &whileStopped = nullptr)
{
    const StoppedRun run = StopWhileWriting(dir, path, nullptr, [&](pid_t) {
        if (whileStopped)
            whileStopped();
    });
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    return run.names;
}

// Whether path holds the whole of SlowImage: the same bytes (cmp) as a file
// the writer stored under a short name, which holds every pixel.
bool HoldsSlowImage(const std::string &path)
{
    static TempDir dir;
    static const std::string reference = [] {
        const std::string file = dir / "reference.tif";
        Image &image = SlowImage();
        ChildResult r = RunInChild(
            [&] { StoreImageFile_Float(file.c_str(), image.width, image.height, image.data(), SIF_F_desc); });
        EXPECT_EQ(r.status, 0) << r.err;
        auto t = ParseWrittenTiffFile(file);
        EXPECT_TRUE(t);
        EXPECT_TRUE(t && t->pixels.size() == image.block.size());
        for (size_t i = 0; t && i < t->pixels.size() && i < image.block.size(); ++i)
            if (t->pixels[i] != static_cast<float>(image.block[i])) {
                ADD_FAILURE() << "pixel " << i;
                break;
            }
        return file;
    }();
    return RunTool("cmp", {"-s", reference, path}).status == 0;
}

// The temporary file among names, beside the output's own name.
std::string TemporaryName(const std::vector<std::string> &names, const std::string &name)
{
    for (const std::string &n : names)
        if (n != name)
            return n;
    return "";
}

// Whether temporary is prefix, ".partial-" and six random characters.
bool IsTemporaryNameOf(const std::string &temporary, const std::string &prefix)
{
    const std::string head = prefix + ".partial-";
    if (temporary.size() != head.size() + 6 || temporary.compare(0, head.size(), head) != 0)
        return false;
    return std::all_of(temporary.begin() + static_cast<long>(head.size()), temporary.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

} // namespace

// A run killed while it writes (SIGKILL, here while it is stopped with its
// temporary file there) leaves the old file whole and at most its one
// temporary file, named after the output.
TEST(Writer, KilledWriteLeavesTheOldFile)
{
    TempDir dir;
    const std::string path = dir / "o.tif";
    WriteText(path, "the old file");
    const StoppedRun run = StopWhileWriting(dir.path(), path, nullptr, [](pid_t pid) { kill(pid, SIGKILL); });
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL) << run.status;
    EXPECT_EQ(ReadFile(path), OldBytes());
    const std::vector<std::string> left = Names(dir.path());
    ASSERT_LE(left.size(), 2u);
    if (left.size() == 2) {
        EXPECT_EQ(left[1].rfind("o.tif.partial-", 0), 0u) << left[1];
    }
}

// A name whose temporary name would not fit the file system's limit on
// names is cut so that it fits, and at a character: the temporary name is
// the longest prefix of whole UTF-8 characters that leaves room for the
// suffix. The names are built of characters, so the test knows where each
// one ends.
TEST(Writer, TemporaryNameIsCutToFitAtACharacter)
{
    TempDir probe;
    // The limit, as the kernel shows it: a name of 255 bytes is taken, one
    // of 256 is not.
    ASSERT_GE(open((probe / std::string(255, 'p')).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600), 0);
    ASSERT_LT(open((probe / std::string(256, 'p')).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600), 0);
    ASSERT_EQ(errno, ENAMETOOLONG);
    const size_t kNameMax = 255;
    const size_t kSuffix = std::string(".partial-XXXXXX").size();
    struct Case {
        size_t leading;          // ASCII characters first
        const char *character;   // then this one
        size_t count;            // this many times, then ".tif"
    };
    const Case cases[] = {
        {236, "n", 0},       {237, "n", 0},   {246, "n", 0},   {251, "n", 0},   // 240, 241, 250, 255 bytes
        {1, "\u00e9", 125},  {0, "\u00e9", 125},  // two-byte characters: the limit inside one, at one
        {1, "\u20ac", 80},   {2, "\u20ac", 80},   {0, "\u20ac", 83},  // three-byte: at its third, second, first byte
        {1, "\U0001F600", 60}, {3, "\U0001F600", 60}, {2, "\U0001F600", 60},  // four-byte: at its fourth, second, third
    };
    for (const Case &c : cases) {
        std::vector<std::string> characters(c.leading, "a");
        characters.insert(characters.end(), c.count, c.character);
        for (char ch : std::string(".tif"))
            characters.push_back(std::string(1, ch));
        std::string name;
        for (const std::string &ch : characters)
            name += ch;
        SCOPED_TRACE(std::to_string(name.size()) + " bytes, " + std::to_string(c.leading) + " + " + c.character);
        ASSERT_LE(name.size(), kNameMax);
        std::string prefix;
        for (const std::string &ch : characters) {
            if (prefix.size() + ch.size() + kSuffix > kNameMax)
                break;
            prefix += ch;
        }
        TempDir dir;
        const std::string path = dir / name;
        WriteText(path, "the old file");
        const std::vector<std::string> seen = NamesWhileWriting(dir.path(), path);
        ASSERT_EQ(seen.size(), 2u);
        const std::string temporary = TemporaryName(seen, name);
        EXPECT_LE(temporary.size(), kNameMax);
        EXPECT_TRUE(IsTemporaryNameOf(temporary, prefix)) << temporary << "\nwanted the prefix\n" << prefix;
        EXPECT_TRUE(HoldsSlowImage(path));
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{name});
    }
}

// A name that is not UTF-8 (continuation bytes only) still gets a temporary
// name, a prefix of its own, and is stored.
TEST(Writer, NameThatIsNotUtf8IsStillCut)
{
    TempDir dir;
    const std::string name(255, '\xa9');
    const std::string path = dir / name;
    WriteText(path, "the old file");
    const std::vector<std::string> seen = NamesWhileWriting(dir.path(), path);
    ASSERT_EQ(seen.size(), 2u);
    const std::string temporary = TemporaryName(seen, name);
    EXPECT_LE(temporary.size(), 255u);
    const size_t kept = temporary.size() - std::string(".partial-XXXXXX").size();
    EXPECT_GE(kept, 200u);
    EXPECT_TRUE(IsTemporaryNameOf(temporary, name.substr(0, kept))) << temporary;
    EXPECT_TRUE(HoldsSlowImage(path));
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{name});
}

// An output path of about the system's limit on paths, in nested
// directories, is stored: its temporary name, whose whole path would not
// fit, is cut so that it does, and at a character.
TEST(Writer, PathNearTheLimitOnPathsIsStored)
{
    TempDir dir;
    const std::vector<std::string> characters = [] {
        std::vector<std::string> all{"a", "b"};
        all.insert(all.end(), 47, "\u00e9");
        for (char ch : std::string(".tif"))
            all.push_back(std::string(1, ch));
        return all;
    }();
    std::string name;
    for (const std::string &ch : characters)
        name += ch;
    ASSERT_EQ(name.size(), 100u);
    // Directories of 200 bytes, the last one shorter, to a path of 4090 bytes.
    const size_t kPathLength = 4090;
    std::string deep = dir.path();
    while (deep.size() + 1 + name.size() < kPathLength) {
        const size_t length = std::min<size_t>(200, kPathLength - deep.size() - 2 - name.size());
        deep += '/';
        deep.append(length, 'd');
    }
    ASSERT_EQ(deep.size() + 1 + name.size(), kPathLength);
    std::filesystem::create_directories(deep);
    const std::string path = deep + "/" + name;
    WriteText(path, "the old file");
    const std::vector<std::string> seen = NamesWhileWriting(deep, path);
    ASSERT_EQ(seen.size(), 2u);
    const std::string temporary = TemporaryName(seen, name);
    EXPECT_LT(deep.size() + 1 + temporary.size(), size_t{PATH_MAX});
    std::string prefix;
    bool whole = false;
    for (const std::string &ch : characters) {
        whole = whole || IsTemporaryNameOf(temporary, prefix);
        prefix += ch;
    }
    EXPECT_TRUE(whole) << temporary;
    EXPECT_TRUE(HoldsSlowImage(path));
    EXPECT_EQ(Names(deep), std::vector<std::string>{name});
}

// A directory that takes no new file is refused: the old file is left byte
// for byte, never written in place.
TEST(Writer, FileSystemWithoutAFreeInodeKeepsTheOldFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    TempDir dir;
    const std::string point = dir / "m";
    std::filesystem::create_directory(point);
    if (mount("tmpfs", point.c_str(), "tmpfs", 0, "size=20m,nr_inodes=3") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    struct Unmount {
        std::string at;
        ~Unmount() { umount(at.c_str()); }
    } unmount{point};
    const std::string path = point + "/o.tif";
    WriteText(path, "the old file");
    // The mount's own directory and the old file take one inode each, this the last.
    WriteText(point + "/filler", "");
    const int probe = open((point + "/probe").c_str(), O_CREAT | O_WRONLY, 0600);
    if (probe >= 0)
        close(probe);
    ASSERT_LT(probe, 0) << "the file system still takes a new file";
    ChildResult r = RunInChild([&] {
        StoreLargeImage(path);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, path + " : file not stored.\n");
    EXPECT_EQ(ReadFile(path), OldBytes());
    EXPECT_EQ(Names(point), (std::vector<std::string>{"filler", "o.tif"}));
}

// A file the user may write in a directory the user may not: refused, the old
// file whole, whether it is named directly or through a link in a directory
// the user may write.
TEST(Writer, UnwritableDirectoryKeepsTheOldFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run as another user";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::filesystem::create_directory(dir / "ro");
    std::filesystem::create_directory(dir / "rw");
    ASSERT_EQ(chmod((dir / "ro").c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir / "rw").c_str(), 0777), 0);
    const std::string file = dir / "ro/o.tif";
    std::filesystem::create_symlink("../ro/o.tif", dir / "rw/l.tif");
    for (const std::string &path : {file, dir / "rw/l.tif"}) {
        SCOPED_TRACE(path);
        WriteText(file, "the old file");
        ASSERT_EQ(chmod(file.c_str(), 0666), 0);
        ChildResult r = RunInChild([&] {
            if (!BecomeNobody())
                _exit(2);
            StoreLargeImage(path);
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, path + " : file not stored.\n");
        EXPECT_EQ(ReadFile(file), OldBytes());
        EXPECT_EQ(Names(dir / "ro"), std::vector<std::string>{"o.tif"});
        EXPECT_EQ(Names(dir / "rw"), std::vector<std::string>{"l.tif"});
    }
}

// A path that names an open descriptor of the process is written through
// that descriptor, as opening it does: a file appended to keeps what came
// before and gets what comes after, in order.
TEST(Writer, DescriptorPathsAreWrittenThroughTheDescriptor)
{
    struct Case {
        const char *path;  // "%d": the process's own number
        int fd;            // the descriptor the log is open on
    };
    const Case cases[] = {
        {"/dev/stdout", 1},           {"/dev/fd/1", 1},          {"/proc/self/fd/1", 1}, {"/proc/%d/fd/1", 1},
        {"/proc/thread-self/fd/1", 1}, {"/dev/stderr", 2},         {"/dev/fd/5", 5},
        {"to-stdout", 1},  // a link of ours to /dev/stdout
    };
    Image image(2, 1, {-2, 1.5});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        TempDir dir;
        const std::string log = dir / "l";
        WriteText(log, "earlier\n");
        std::filesystem::create_symlink("/dev/stdout", dir / "to-stdout");
        ChildResult r = RunInChild([&] {
            const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
            if (fd < 0 || dup2(fd, c.fd) < 0 || chdir(dir.path().c_str()) != 0)
                _exit(2);
            char path[64];
            std::snprintf(path, sizeof path, c.path, static_cast<int>(getpid()));
            std::printf("before\n");
            StoreImageFile_Float(path, 2, 1, image.data(), SIF_F_desc);
            if (write(c.fd, "after\n", 6) != 6)
                _exit(3);
        });
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes bytes = ReadFile(log);
        const std::string text(bytes.begin(), bytes.end());
        const std::string before = c.fd == 1 ? "earlier\nbefore\n" : "earlier\n";
        ASSERT_EQ(text.size(), before.size() + 209 + 6);
        EXPECT_EQ(text.substr(0, before.size()), before);
        EXPECT_EQ(text.substr(before.size() + 209), "after\n");
        auto t = ParseWrittenTiff(Bytes(bytes.begin() + static_cast<long>(before.size()), bytes.end() - 6));
        ASSERT_TRUE(t);
        EXPECT_EQ(t->pixels, (std::vector<float>{-2.0f, 1.5f}));
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"l", "to-stdout"}));
    }
}

// A descriptor on a deleted file is written through as well: no file named
// after the deleted one appears.
TEST(Writer, DescriptorOnADeletedFileIsWrittenThrough)
{
    TempDir dir;
    Image image(2, 1, {-2, 1.5});
    ChildResult r = RunInChild([&] {
        const int fd = open((dir / "del.tif").c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0 || unlink((dir / "del.tif").c_str()) != 0)
            _exit(2);
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        StoreImageFile_Float(path.c_str(), 2, 1, image.data(), SIF_F_desc);
        unsigned char bytes[4096];
        const ssize_t n = pread(fd, bytes, sizeof bytes, 0);
        if (n < 0 || fwrite(bytes, 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n))
            _exit(3);
    });
    ASSERT_EQ(r.status, 0) << r.err;
    auto t = ParseWrittenTiff(Bytes(r.out.begin(), r.out.end()));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pixels, (std::vector<float>{-2.0f, 1.5f}));
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{});
}

// A descriptor open for reading only, or not open at all, cannot take the
// image: not stored, and the file behind it is left as it was.
TEST(Writer, DescriptorsNotOpenForWritingAreRefused)
{
    TempDir dir;
    const std::string input = dir / "in.txt";
    WriteText(input, "the old file");
    Image image(2, 1, {-2, 1.5});
    for (const char *path : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0", "/dev/fd/9"}) {
        SCOPED_TRACE(path);
        ChildResult r = RunInChild([&] {
            const int fd = open(input.c_str(), O_RDONLY);
            if (fd < 0 || dup2(fd, 0) < 0)
                _exit(2);
            close(9);
            StoreImageFile_Float(path, 2, 1, image.data(), SIF_F_desc);
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(path) + " : file not stored.\n");
        EXPECT_EQ(ReadFile(input), OldBytes());
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"in.txt"});
    }
}

// Another process's descriptor is opened as fopen opens it: the file behind
// it, longer than the image, is cut and written where it is, not replaced
// by a new one.
TEST(Writer, AnotherProcessDescriptorIsOpenedAsItIs)
{
    TempDir dir;
    const std::string file = dir / "o.tif";
    WriteText(file, std::string(1000, 'o'));
    const int fd = open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct stat before;
    ASSERT_EQ(fstat(fd, &before), 0);
    const std::string path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
    Image image(2, 1, {-2, 1.5});
    ChildResult r = RunInChild([&] { StoreImageFile_Float(path.c_str(), 2, 1, image.data(), SIF_F_desc); });
    close(fd);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat after;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, 209);
    auto t = ParseWrittenTiffFile(file);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pixels, (std::vector<float>{-2.0f, 1.5f}));
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"o.tif"});
}

namespace {

// Every signal a process may catch: all but SIGKILL and SIGSTOP, and of the
// real-time ones those that the C library leaves to programs.
std::vector<int> CatchableSignals()
{
    std::vector<int> signals;
    for (int sig = 1; sig < 32; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            signals.push_back(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        signals.push_back(sig);
    return signals;
}

std::string SignalLabel(int sig)
{
    if (sig >= SIGRTMIN)
        return "SIGRTMIN_" + std::to_string(sig - SIGRTMIN);
    const char *name = sigabbrev_np(sig);
    return std::string("SIG") + (name ? name : std::to_string(sig).c_str());
}

// The kernel's own answer: whether sig, at its default action, ends a process.
bool EndsByDefault(int sig)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        std::signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        raise(sig);
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    if (WIFSTOPPED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return false;
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

} // namespace

class DuringAWrite : public testing::TestWithParam<int> {};

// A signal that reaches a run while its temporary file exists (the run is
// stopped there, the signal sent, the run let go): one whose default action
// ends the process removes the file and ends the run by that signal, the
// old file whole; any other lets the write complete.
TEST_P(DuringAWrite, SignalRemovesTheTemporaryFileOrLetsTheWriteEnd)
{
    const int sig = GetParam();
    struct sigaction now;
    ASSERT_EQ(sigaction(sig, nullptr, &now), 0);
    if (now.sa_flags & SA_SIGINFO)
        GTEST_SKIP() << "handled by the sanitizer, whose handler the writer leaves as it is";
    const bool ends = EndsByDefault(sig);
    TempDir dir;
    const std::string path = dir / "o.tif";
    WriteText(path, "the old file");
    const StoppedRun run = StopWhileWriting(
        dir.path(), path,
        [sig] {
            // At its default action also where the test was started with it
            // ignored (the writer takes each signal as it finds it at its
            // first temporary file in the process).
            struct sigaction found;
            if (sigaction(sig, nullptr, &found) != 0 || (found.sa_handler == SIG_IGN && std::signal(sig, SIG_DFL) == SIG_ERR))
                _exit(2);
        },
        [sig](pid_t pid) { kill(pid, sig); });
    ASSERT_EQ(run.names.size(), 2u);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"o.tif"});
    if (ends) {
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == sig) << run.status;
        // Stopped just as the file was renamed, the signal held until then: the new file, whole.
        EXPECT_TRUE(ReadFile(path) == OldBytes() || HoldsSlowImage(path));
    } else {
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
        EXPECT_TRUE(HoldsSlowImage(path));
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, DuringAWrite, testing::ValuesIn(CatchableSignals()),
                         [](const testing::TestParamInfo<int> &info) { return SignalLabel(info.param); });

// A signal ignored when the writer starts (as under nohup) stays ignored and
// the write completes; one the program handles goes to the program's handler.
TEST(Writer, IgnoredAndHandledSignalsStayAsTheyAre)
{
    struct Case {
        int sig;
        void (*disposition)(int);
        int exitStatus;  // what the run ends with
    };
    static void (*const handledBy)(int) = [](int) { _exit(7); };
    for (const Case &c : {Case{SIGTERM, SIG_IGN, 0}, Case{SIGQUIT, SIG_IGN, 0}, Case{SIGUSR1, handledBy, 7}}) {
        SCOPED_TRACE(SignalLabel(c.sig));
        TempDir dir;
        const std::string path = dir / "o.tif";
        WriteText(path, "the old file");
        const StoppedRun run = StopWhileWriting(
            dir.path(), path, [&] { std::signal(c.sig, c.disposition); },
            [&](pid_t pid) { kill(pid, c.sig); });
        ASSERT_EQ(run.names.size(), 2u);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == c.exitStatus) << run.status;
        if (c.exitStatus == 0) {
            EXPECT_TRUE(HoldsSlowImage(path));
            EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"o.tif"});
        }
    }
}

// A CPU-time limit (ulimit -t) reached while a run writes: SIGXCPU removes
// the temporary file and ends the run. The limit is one second of CPU at
// least, so the run stores over and over until it is reached.
TEST(Writer, CpuTimeLimitRemovesTheTemporaryFile)
{
    TempDir dir;
    const std::string path = dir / "o.tif";
    WriteText(path, "the old file");
    ChildResult r = RunInChild([&] {
        const rlimit noCore = {0, 0};
        const rlimit cpu = {1, RLIM_INFINITY};
        if (setrlimit(RLIMIT_CORE, &noCore) != 0 || setrlimit(RLIMIT_CPU, &cpu) != 0)
            _exit(2);
        Image &image = SlowImage();
        for (;;)
            StoreImageFile_Float(path.c_str(), image.width, image.height, image.data(), SIF_F_desc);
    });
    EXPECT_EQ(r.signal, SIGXCPU);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"o.tif"});
    EXPECT_TRUE(ReadFile(path) == OldBytes() || HoldsSlowImage(path));
}

// The file that replaces one with an access ACL has that ACL, and one that
// replaces a file without one has none, whatever the directory's default
// ACL: the same users may read and write it after as before.
TEST(Writer, ReplacementKeepsTheAccessAcl)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to try the access of other users";
    struct Case {
        const char *label;
        mode_t mode;
        const char *acl;         // setfacl -m on the old file; null: none
        const char *defaultAcl;  // setfacl -d -m on its directory, after the old file; null: none
    };
    const Case cases[] = {
        {"a named user may write", 0640, "u:65534:rw-", nullptr},
        {"a named group may write, the file's group may not", 0640, "g:54321:rw-", nullptr},
        {"a named user may read only, the default would let it write", 0600, "u:65534:r--", "u:65534:rw-"},
        {"no ACL, under a default ACL that names a user and a group", 0640, nullptr, "u:65534:rw-,g:54321:rwx"},
        {"no ACL, none in the directory", 0604, nullptr, nullptr},
    };
    Image image = Ramp(3, 2, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string path = dir / "o.tif";
        WriteText(path, "the old file");
        ASSERT_EQ(chown(path.c_str(), 0, kFileGroup), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (c.acl)
            SetAcl({"-m", c.acl, path});
        if (c.defaultAcl)
            SetAcl({"-d", "-m", c.defaultAcl, dir.path()});
        const std::string acl = Acl(path);
        const std::vector<bool> access = Access(path);
        ChildResult r = RunInChild([&] { StoreImageFile_Float(path.c_str(), 3, 2, image.data(), SIF_F_desc); });
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Acl(path), acl);
        EXPECT_EQ(Access(path), access);
        auto t = ParseWrittenTiffFile(path);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->pixels, (std::vector<float>{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"o.tif"});
    }
}

// Until it is whole, the file that will replace another may be opened by
// the process alone, even where the old one lets others write.
TEST(Writer, ReplacementIsTheProcessAloneUntilWritten)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to try the access of other users";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir / "o.tif";
    WriteText(path, "the old file");
    ASSERT_EQ(chown(path.c_str(), 65534, kFileGroup), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    SetAcl({"-m", "u:4244:rw-", path});
    std::vector<bool> during;
    const std::vector<std::string> seen = NamesWhileWriting(dir.path(), path, [&] {
        for (const std::string &name : Names(dir.path()))
            if (name != "o.tif")
                during = Access(dir / name);
    });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(during, std::vector<bool>(2 * std::size(kSomeone), false));
    EXPECT_EQ(Access(path), std::vector<bool>(2 * std::size(kSomeone), true));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_TRUE(HoldsSlowImage(path));
}

// A new output gets what any new file gets, as touch makes one in the same
// directory: the umask, or the directory's default ACL in its place.
TEST(Writer, NewFileGetsWhatAnyNewFileGets)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to try the access of other users";
    for (const char *defaultAcl : {static_cast<const char *>(nullptr), "u:65534:rw-,g:54321:r--"}) {
        for (mode_t mask : {022, 027, 077}) {
            char label[64];
            std::snprintf(label, sizeof label, "%s, umask %03o", defaultAcl ? defaultAcl : "no default ACL",
                          static_cast<unsigned>(mask));
            SCOPED_TRACE(label);
            TempDir dir;
            ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
            if (defaultAcl)
                SetAcl({"-d", "-m", defaultAcl, dir.path()});
            const std::string touched = dir / "touched", written = dir / "new.tif";
            Image image = Ramp(3, 2, 1);
            ChildResult r = RunInChild([&] {
                umask(mask);
                if (system(("touch '" + touched + "'").c_str()) != 0)
                    _exit(2);
                StoreImageFile_Float(written.c_str(), 3, 2, image.data(), SIF_F_desc);
            });
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(Acl(written), Acl(touched));
            ASSERT_EQ(chown(written.c_str(), 0, kFileGroup), 0);
            ASSERT_EQ(chown(touched.c_str(), 0, kFileGroup), 0);
            EXPECT_EQ(Access(written), Access(touched));
        }
    }
}

// The set-user-ID, set-group-ID and sticky bits of the old file are not
// given to the new one: its other permission bits are the old ones.
TEST(Writer, ReplacementDropsTheSpecialBits)
{
    Image image = Ramp(3, 2, 1);
    for (mode_t mode : {04755, 02750, 01644, 07777}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const std::string path = dir / "o.tif";
        WriteText(path, "the old file");
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ChildResult r = RunInChild([&] { StoreImageFile_Float(path.c_str(), 3, 2, image.data(), SIF_F_desc); });
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode & 0777);
    }
}

// A link that lies in a sticky, world-writable directory is followed only
// when its owner is the running user or the directory's owner, whatever the
// system's own setting for such links: another user's link there is refused
// and nothing is touched, neither the file it leads to nor the directory.
TEST(Writer, OtherUsersLinksInStickyDirectoriesAreNotFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to own links of other users";
    struct Case {
        const char *label;
        mode_t dirMode;
        uid_t dirOwner;
        uid_t linkOwner;
        bool followed;
    };
    const Case cases[] = {
        {"another user's link in a sticky world-writable directory", 01777, 0, 65534, false},
        {"the running user's own link there", 01777, 0, 0, true},
        {"a link of the directory's owner", 01777, 65534, 65534, true},
        {"another user's link in a sticky directory others may not write", 01775, 0, 65534, true},
        {"another user's link in a world-writable directory without the sticky bit", 0777, 0, 65534, true},
    };
    Image image = Ramp(3, 2, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        std::filesystem::create_directory(dir / "v");
        const std::string victim = dir / "v/victim.tif";
        WriteText(victim, "the old file");
        const std::string st = dir / "st";
        std::filesystem::create_directory(st);
        ASSERT_EQ(chown(st.c_str(), c.dirOwner, c.dirOwner), 0);
        ASSERT_EQ(chmod(st.c_str(), c.dirMode), 0);
        const std::string link = st + "/out.tif";
        std::filesystem::create_symlink("../v/victim.tif", link);
        ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
        ChildResult r = RunInChild([&] { StoreImageFile_Float(link.c_str(), 3, 2, image.data(), SIF_F_desc); });
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(Names(st), std::vector<std::string>{"out.tif"});
        EXPECT_EQ(Names(dir / "v"), std::vector<std::string>{"victim.tif"});
        if (!c.followed) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, link + " : file not stored.\n");
            EXPECT_EQ(ReadFile(victim), OldBytes());
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        auto t = ParseWrittenTiffFile(victim);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->pixels, (std::vector<float>{1, 2, 3, 4, 5, 6}));
    }
}

// Each link on the way is judged where it lies: a link of the running user
// in one sticky directory that leads to another user's link in a second one
// is refused at the second.
TEST(Writer, EveryLinkOnTheWayIsJudged)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to own links of other users";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::filesystem::create_directory(dir / "v");
    const std::string victim = dir / "v/victim.tif";
    WriteText(victim, "the old file");
    for (const char *sticky : {"st1", "st2"}) {
        std::filesystem::create_directory(dir / sticky);
        ASSERT_EQ(chmod((dir / sticky).c_str(), 01777), 0);
    }
    std::filesystem::create_symlink("../st2/b.tif", dir / "st1/a.tif");
    std::filesystem::create_symlink("../v/victim.tif", dir / "st2/b.tif");
    ASSERT_EQ(lchown((dir / "st2/b.tif").c_str(), 65534, 65534), 0);
    Image image = Ramp(3, 2, 1);
    const std::string path = dir / "st1/a.tif";
    ChildResult r = RunInChild([&] { StoreImageFile_Float(path.c_str(), 3, 2, image.data(), SIF_F_desc); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, path + " : file not stored.\n");
    EXPECT_EQ(ReadFile(victim), OldBytes());
    EXPECT_EQ(Names(dir / "st1"), std::vector<std::string>{"a.tif"});
    EXPECT_EQ(Names(dir / "st2"), std::vector<std::string>{"b.tif"});
    EXPECT_EQ(Names(dir / "v"), std::vector<std::string>{"victim.tif"});
}

// The file that replaces another user's keeps its owner and group where the
// process may set them, the group alone where only that is allowed, and
// otherwise is the process's own; its permission bits are the old ones.
TEST(Writer, ReplacementKeepsTheOwnerWherePossible)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to own files of other users";
    struct Case {
        const char *label;
        bool asNobody;                 // else as root
        std::vector<gid_t> groups;     // nobody's supplementary groups
        uid_t oldUid;
        gid_t oldGid;
        mode_t mode;
        uid_t newUid;
        gid_t newGid;
    };
    const Case cases[] = {
        {"root replaces nobody's", false, {}, 65534, 65534, 0640, 65534, 65534},
        {"nobody replaces a file of its group", true, {54321}, 4242, 54321, 0664, 65534, 54321},
        {"nobody replaces a stranger's", true, {}, 4242, 4343, 0666, 65534, 65534},
    };
    Image image(2, 1, {-2, 1.5});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        const std::string path = dir / "o.tif";
        WriteText(path, "the old file");
        ASSERT_EQ(chown(path.c_str(), c.oldUid, c.oldGid), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        ChildResult r = RunInChild([&] {
            if (c.asNobody && !BecomeNobody(c.groups))
                _exit(2);
            StoreImageFile_Float(path.c_str(), 2, 1, image.data(), SIF_F_desc);
        });
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.newUid);
        EXPECT_EQ(st.st_gid, c.newGid);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        auto t = ParseWrittenTiffFile(path);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->pixels, (std::vector<float>{-2.0f, 1.5f}));
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"o.tif"});
    }
}
