#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "child.h"
#include "child_read.h"
#include "files.h"
#include "imagelib.h"
#include "tiff_builder.h"

namespace {

// A float32 slice as the suite's writer stores it.
void FloatSlice(const std::string &path, int width, int height)
{
    std::vector<Pixel> block(static_cast<size_t>(width) * height, 1.0);
    std::vector<Pixel *> rows;
    for (int y = 0; y < height; ++y)
        rows.push_back(block.data() + static_cast<size_t>(y) * width);
    StoreImageFile_Float(path.c_str(), width, height, rows.data(), nullptr);
}

void IntSlice(const std::string &path, int width, int height, int bits)
{
    std::vector<uint32_t> raw(static_cast<size_t>(width) * height, 1);
    TiffBuilder().Image(width, height, bits).Strip(PackInts(raw, bits / 8, false)).StripTags().Write(path);
}

struct Listing {
    std::vector<std::string> names; // paths with the directory and its "/" taken off
    int width = -1, height = -1, count = -1, bits = -1;
};

Listing List(const std::string &directory, const std::string &list)
{
    Listing l;
    char **paths = CheckSliceImages_Float(directory.c_str(), list.c_str(), &l.width, &l.height, &l.count, &l.bits);
    const std::string prefix = directory + "/";
    for (int k = 0; k < l.count; ++k) {
        std::string path = paths[k];
        EXPECT_EQ(path.compare(0, prefix.size(), prefix), 0) << path;
        l.names.push_back(path.substr(prefix.size()));
    }
    FreeSliceList(paths, l.count);
    return l;
}

// Runs the lister in a child process, since its failures end the process.
ChildResult ListInChild(const std::string &directory, const std::string &list)
{
    return RunInChild([&] {
        int count = 0;
        char **paths = CheckSliceImages_Float(directory.c_str(), list.c_str(), nullptr, nullptr, &count, nullptr);
        FreeSliceList(paths, count);
    });
}

std::vector<std::string> DirectoryOrder(const std::string &directory)
{
    std::vector<std::string> names;
    DIR *dir = opendir(directory.c_str());
    while (const dirent *e = readdir(dir))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    closedir(dir);
    return names;
}

std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

TEST(Lister, DirectoryListingOrders)
{
    struct Case {
        std::vector<std::string> files;
        const char *list;
        std::vector<std::string> order;
    };
    const std::vector<std::string> s = {"s10.tif", "s9.tif", "s1.tif"};
    const Case cases[] = {
        {s, "-", {"s1.tif", "s10.tif", "s9.tif"}},
        {s, "--r", {"s9.tif", "s10.tif", "s1.tif"}},
        {s, "--n", {"s1.tif", "s9.tif", "s10.tif"}},
        {s, "--nr", {"s10.tif", "s9.tif", "s1.tif"}},
        {s, "--rn", {"s10.tif", "s9.tif", "s1.tif"}},
        // Only four characters are looked at.
        {s, "--rnq", {"s10.tif", "s9.tif", "s1.tif"}},
        {s, "--nrxyz", {"s10.tif", "s9.tif", "s1.tif"}},
        // A dash before the digits is the number's sign.
        {{"a-2.tif", "a-10.tif", "a-1.tif"}, "--n", {"a-10.tif", "a-2.tif", "a-1.tif"}},
        {{"a-2.tif", "a-10.tif", "a-1.tif"}, "--nr", {"a-1.tif", "a-2.tif", "a-10.tif"}},
        {{"p+5.tif", "p-3.tif", "q2.tif"}, "--n", {"p-3.tif", "q2.tif", "p+5.tif"}},
        // Names without a number come first, in byte order.
        {{"x.tif", "3.tif", "w.tif"}, "--n", {"w.tif", "x.tif", "3.tif"}},
        {{"x.tif", "3.tif", "w.tif"}, "--nr", {"3.tif", "x.tif", "w.tif"}},
        // The number is read where the first digit or sign is, and only there:
        // "-b7" does not read, so a-b7 has no number.
        {{"c1.tif", "a-b7.tif", "b.tif"}, "--n", {"a-b7.tif", "b.tif", "c1.tif"}},
        // Read as a floating-point number, fraction and exponent included.
        {{"s1.5.tif", "s1e1.tif", "s1.25.tif", "s2.tif"}, "--n", {"s1.25.tif", "s1.5.tif", "s2.tif", "s1e1.tif"}},
        // Hexadecimal too, as scanf reads it: 16, 2, 0.5 and 3.
        {{"0x10.tif", "scan0x2.tif", "z0x1p-1.tif", "3.tif"}, "--n", {"z0x1p-1.tif", "scan0x2.tif", "3.tif", "0x10.tif"}},
        // Bytes compare unsigned: a UTF-8 letter sorts after z.
        {{"\xc3\xa9.tif", "z.tif", "A.tif"}, "-", {"A.tif", "z.tif", "\xc3\xa9.tif"}},
        {{"\xc3\xa9.tif", "z.tif", "A.tif"}, "--r", {"\xc3\xa9.tif", "z.tif", "A.tif"}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        for (const std::string &f : c.files)
            FloatSlice(dir / f, 2, 2);
        Listing l = List(dir.path(), c.list);
        EXPECT_EQ(l.names, c.order) << c.list << " on " << c.files[0];
        EXPECT_EQ(l.count, static_cast<int>(c.files.size()));
    }
}

TEST(Lister, EqualNumbersComeOutInEitherOrder)
{
    TempDir dir;
    for (const char *f : {"01.tif", "1.tif", "0.tif", "a.tif"})
        FloatSlice(dir / f, 1, 1);
    Listing l = List(dir.path(), "--n");
    ASSERT_EQ(l.names.size(), 4u);
    EXPECT_EQ(l.names[0], "a.tif");
    EXPECT_EQ(l.names[1], "0.tif");
    EXPECT_EQ(Sorted({l.names[2], l.names[3]}), (std::vector<std::string>{"01.tif", "1.tif"}));
}

TEST(Lister, DigitsOfTheDirectoryAreIgnored)
{
    TempDir top;
    const std::string dir = top / "scan2";
    mkdir(dir.c_str(), 0755);
    const std::vector<std::string> names = {"h.tif", "c.tif", "f.tif", "a.tif", "g.tif", "b.tif", "e.tif", "d.tif"};
    for (const std::string &n : names)
        FloatSlice(dir + "/" + n, 1, 1);
    std::vector<std::string> up = Sorted(names);
    EXPECT_EQ(List(dir, "--n").names, up);
    std::reverse(up.begin(), up.end());
    EXPECT_EQ(List(dir, "--nr").names, up);
}

TEST(Lister, NameFileAndInlineLists)
{
    TempDir dir;
    for (const char *f : {"a.tif", "b.tif", "c.tif"})
        FloatSlice(dir / f, 1, 1);
    mkdir((dir / "sub").c_str(), 0755);
    FloatSlice(dir / "sub/d.tif", 1, 1);

    WriteText(dir / "list.txt", "b.tif\n\na.tif two more\n \t \nsub/d.tif\nc.tif");
    EXPECT_EQ(List(dir.path(), dir / "list.txt").names,
              (std::vector<std::string>{"b.tif", "a.tif", "sub/d.tif", "c.tif"}));
    // The listed file order holds, repeats included.
    WriteText(dir / "list2.txt", "  c.tif\t x\nc.tif\na.tif\n");
    EXPECT_EQ(List(dir.path(), dir / "list2.txt").names, (std::vector<std::string>{"c.tif", "c.tif", "a.tif"}));

    for (const char *list : {"-a.tif b.tif", "- a.tif  b.tif", "-\ta.tif\nb.tif \n"})
        EXPECT_EQ(List(dir.path(), list).names, (std::vector<std::string>{"a.tif", "b.tif"})) << list;
    EXPECT_EQ(List(dir.path(), "-sub/d.tif").names, (std::vector<std::string>{"sub/d.tif"}));
}

TEST(Lister, MaximaCountAndBitDepth)
{
    TempDir floats, mixed, small;
    FloatSlice(floats / "a.tif", 10, 20);
    FloatSlice(floats / "b.tif", 30, 5);
    FloatSlice(floats / "c.tif", 8, 8);
    Listing l = List(floats.path(), "-");
    EXPECT_EQ(l.count, 3);
    EXPECT_EQ(l.width, 30);
    EXPECT_EQ(l.height, 20);
    EXPECT_EQ(l.bits, 0);

    FloatSlice(mixed / "a.tif", 3, 3);
    IntSlice(mixed / "b.tif", 2, 2, 16);
    IntSlice(mixed / "c.tif", 4, 1, 8);
    l = List(mixed.path(), "--r");
    EXPECT_EQ(l.bits, 16);
    EXPECT_EQ(l.width, 4);
    EXPECT_EQ(l.height, 3);

    // Every call starts afresh: a later, smaller series has its own maxima.
    FloatSlice(small / "a.tif", 1, 2);
    l = List(small.path(), "-");
    EXPECT_EQ(l.width, 1);
    EXPECT_EQ(l.height, 2);
    EXPECT_EQ(l.bits, 0);

    // Every out-pointer may be null.
    char **paths = CheckSliceImages_Float(floats.path().c_str(), "-a.tif", nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(paths[0], (floats / "a.tif").c_str());
    FreeSliceList(paths, 1);
}

TEST(Lister, DirectoryIsUsedUnchangedWithSlashAppended)
{
    TempDir dir;
    FloatSlice(dir / "s1.tif", 1, 1);
    char **paths = CheckSliceImages_Float((dir.path() + "/").c_str(), "-", nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(paths[0]), dir.path() + "//s1.tif");
    FreeSliceList(paths, 1);
}

TEST(Lister, Failures)
{
    TempDir dir, empty, files, none;
    FloatSlice(dir / "a.tif", 1, 1);
    FloatSlice(dir / "b.tif", 1, 1);
    const std::string blanks = files / "blanks.txt", missing = files / "none.txt";
    WriteText(blanks, "\n   \n\t\n");
    const std::string longLine = files / "long.txt", longLast = files / "longlast.txt";
    WriteText(longLine, "a.tif\n" + std::string(2047, 'x') + "\n");
    WriteText(longLast, "a.tif\n" + std::string(2047, 'x'));
    const std::string noDir = none / "absent";

    struct Case {
        std::string directory, list, err;
    };
    const Case cases[] = {
        {dir.path(), missing, missing + " : name file not open.\n"},
        {dir.path(), blanks, blanks + " : no image file name.\n"},
        {dir.path(), longLine, longLine + " : too long line.\n"},
        {dir.path(), longLast, longLast + " : too long line.\n"},
        {noDir, "-", noDir + " : directory not open.\n"},
        {empty.path(), "--n", empty.path() + " : no image file name.\n"},
        {dir.path(), "--", "- : unknown sorting option.\n"},
        {dir.path(), "--nn", "-nn : unknown sorting option.\n"},
        {dir.path(), "--rr", "-rr : unknown sorting option.\n"},
        {dir.path(), "--x", "-x : unknown sorting option.\n"},
        {dir.path(), "- \t ", " \t  : no image file name.\n"},
        // The 2048-byte buffers: the directory and its "/", and each inline name.
        {dir.path() + std::string(2047 - dir.path().size(), '/'), "-a.tif",
         dir.path() + std::string(2047 - dir.path().size(), '/') + " : too long directory name.\n"},
        {dir.path(), "-a.tif " + std::string(2048, 'n'), "a.tif " + std::string(2048, 'n') + " : too long image file name.\n"},
    };
    for (const Case &c : cases) {
        ChildResult o = ListInChild(c.directory, c.list);
        EXPECT_EQ(o.status, 1) << c.err.substr(0, 200);
        EXPECT_EQ(o.err, c.err);
    }
}

TEST(Lister, LimitsOfTheBuffersAreAccepted)
{
    TempDir dir, files;
    FloatSlice(dir / "a.tif", 1, 1);
    // A line of 2046 characters and its newline fits, so does a last line of
    // 2046 without one.
    const std::string list = files / "list.txt";
    std::string line = "a.tif";
    line.resize(2046, ' ');
    WriteText(list, line + "\n" + line);
    EXPECT_EQ(List(dir.path(), list).names, (std::vector<std::string>{"a.tif", "a.tif"}));

    // Repeated slashes name the same file at the largest lengths: a directory
    // of 2046 characters and an inline name of 2047.
    std::string longDir = dir.path();
    longDir.resize(2046, '/');
    EXPECT_EQ(List(longDir, "-").names, (std::vector<std::string>{"a.tif"}));
    const std::string longName = std::string(2042, '/') + "a.tif";
    EXPECT_EQ(List(dir.path(), "-" + longName).names, (std::vector<std::string>{longName}));
}

TEST(Lister, HeadersAreReadInDirectoryOrderBeforeTheOptionIsLookedAt)
{
    TempDir dir;
    FloatSlice(dir / "m.tif", 1, 1);
    WriteText(dir / "b.txt", "not a TIFF\n");
    WriteText(dir / "y.txt", "not a TIFF either\n");
    // Whatever the option, the first non-TIFF the directory delivers stops the
    // listing, so the unknown option is never reached.
    std::string first;
    for (const std::string &name : DirectoryOrder(dir.path()))
        if (first.empty() && name != "m.tif")
            first = name;
    for (const char *list : {"-", "--r", "--n", "--x"}) {
        ChildResult o = ListInChild(dir.path(), list);
        EXPECT_EQ(o.status, 1);
        const std::string prefix = dir / first + " : ";
        EXPECT_EQ(o.err.compare(0, prefix.size(), prefix), 0) << list << ": " << o.err;
        EXPECT_EQ(o.err.find("unknown sorting option"), std::string::npos);
    }
}

TEST(Lister, InconsistentNumericOrderIsSortedSafely)
{
    // "-nan" reads as a NaN, which compares equal to every number: the order
    // is then no strict weak ordering, and the sort must still stay in bounds
    // and keep every path exactly once.
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        // NaN names, numbered names and names without a number, mixed.
        const std::string letters(1 + i / 26 % 26, static_cast<char>('a' + i % 26));
        std::string name = i % 3 == 0 ? "q" : i % 3 == 1 ? "s" : "w";
        name.append(i % 3 == 1 ? std::to_string((i * 7919) % 1000 - 500) : letters);
        name.append(i % 3 == 0 ? "-nan.tif" : ".tif");
        if (std::find(names.begin(), names.end(), name) != names.end())
            continue;
        names.push_back(name);
        FloatSlice(dir / name, 1, 1);
    }
    for (const char *list : {"--n", "--nr"}) {
        Listing l = List(dir.path(), list);
        EXPECT_EQ(Sorted(l.names), Sorted(names)) << list;
    }
}

TEST(Lister, NameFileThatEndsEarlyOnItsSecondPass)
{
    // A pipe (as a shell's process substitution gives) is empty when read again.
    TempDir dir;
    const std::string fifo = dir / "names";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::fflush(nullptr);
    pid_t writer = fork();
    if (writer == 0) {
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0 || write(fd, "a.tif\nb.tif\n", 12) != 12)
            _exit(1);
        close(fd);
        _exit(0);
    }
    ChildResult o = ListInChild(dir.path(), fifo);
    int wstatus = 0;
    waitpid(writer, &wstatus, 0);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, fifo + " : missing image file name.\n");
}

// A slice whose full read is refused for its pixel tags, its strip tables or
// strips that cannot deliver the size it declares is refused as it is
// listed, with the same message, since a program sizes its canvas by the
// listed sizes first.
TEST(Lister, SlicesRefusedAsTheirFullReadIs)
{
    // A 30 x 20 8-bit slice in two strips of 10 rows: the first within the
    // file, the second at offset with count bytes.
    auto slice = [](const std::function<void(TiffBuilder &)> &tags, uint32_t offset, uint32_t count) {
        TiffBuilder b;
        b.Image(30, 20, 8).Long(278, 10).Longs(273, {8, offset}).Longs(279, {300, count}).Strip(Bytes(300, 1));
        tags(b);
        return b.Build();
    };
    auto none = [](TiffBuilder &) {};
    struct Case {
        const char *name;
        Bytes file;
        const char *message;  // of the lister and the full read, null when the slice reads
        const char *size = "30 20";
    };
    TiffBuilder huge;  // 180 bytes declaring 16384 x 16384
    huge.Image(16384, 16384, 8).Long(273, 8).Long(279, 1u << 28).Strip(Bytes(94, 0));
    // The same as an LZW and a PackBits strip; and an LZW strip long enough
    // for the 2^28 bytes of the rows, were it made of the longest strings.
    auto hugeCompressed = [](uint16_t compression, uint32_t count) {
        TiffBuilder b;
        b.Image(16384, 16384, 8).Short(259, compression).Long(273, 8).Long(279, count).Strip(Bytes(count, 0));
        return b.Build();
    };
    ASSERT_EQ(huge.Build().size(), 180u);
    TiffBuilder noPhotometric;
    noPhotometric.Long(256, 30).Long(257, 20).Short(258, 8).Long(273, 9000).Long(279, 600);
    const Case cases[] = {
        {"16384 squared in 180 bytes", huge.Build(), "unexpected end of file."},
        {"last strip past the end", slice(none, 9000, 300), "unexpected end of file."},
        {"LZW strip past the end", slice([](TiffBuilder &b) { b.Short(259, 5); }, 9000, 300),
         "unexpected end of file."},
        {"count short of the rows", slice(none, 8, 299), "too few codes."},
        {"LZW strip short of the rows", hugeCompressed(5, 94), "LZW too few codes."},
        {"PackBits strip short of the rows", hugeCompressed(32773, 94), "MPB too few codes."},
        {"LZW strip that may hold the rows", hugeCompressed(5, 1u << 18), nullptr, "16384 16384"},
        {"unknown compression", slice([](TiffBuilder &b) { b.Short(259, 7); }, 9000, 300),
         "unknown image compression method."},
        {"no photometric interpretation", noPhotometric.Build(), "bad photometric interpretation."},
        {"unknown predictor", slice([](TiffBuilder &b) { b.Short(317, 3); }, 9000, 300),
         "unknown differencing predictor."},
        {"no strip offsets",
         [] {
             TiffBuilder b;
             b.Image(30, 20, 8).Long(279, 600);
             return b.Build();
         }(),
         "missing strip offset."},
        {"strip counts of the wrong number",
         [] {
             TiffBuilder b;
             b.Image(30, 20, 8).Long(278, 10).Longs(273, {8, 9000}).Long(279, 600);
             return b.Build();
         }(),
         "bad number of strip bytes count."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "s.tif", c.file);
        for (const char *list : {"-s.tif", "-"}) {
            SCOPED_TRACE(list);
            ChildResult o = RunInChild([&] {
                int width = 0, height = 0, count = 0;
                char **paths = CheckSliceImages_Float(dir.path().c_str(), list, &width, &height, &count, nullptr);
                std::printf("%d %d %d\n", width, height, count);
                FreeSliceList(paths, count);
            });
            if (c.message) {
                EXPECT_EQ(o.status, 1);
                EXPECT_EQ(o.err, dir / "s.tif" + " : " + c.message + "\n");
                EXPECT_EQ(o.out, "");
            } else {
                EXPECT_EQ(o.status, 0) << o.err;
                EXPECT_EQ(o.out, std::string(c.size) + " 1\n");
            }
        }
        if (c.message) {
            ChildRead r = ReadInChild(dir / "s.tif");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, dir / "s.tif" + " : " + c.message + "\n");
        }
    }
}
