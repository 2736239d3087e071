// Malformed files: valid images truncated, with bytes flipped and with absurd
// counts and offsets. Whatever the damage, the reader ends with status 0, or
// 1 and its message; never by a signal, and (under the sanitizers) never by
// touching memory it does not own.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "child_read.h"
#include "files.h"
#include "tiff_builder.h"

namespace {

// Three sound TIFF files are built: 16-bit big-endian samples with differencing and a description,
// 12-bit samples with reversed fill order, and 64-bit floats in two strips. Mutations derives many
// damaged copies of each, and every copy is read in a child process. EndsCleanly then checks that
// the child ended with status 0 or 1, and that its stderr holds only lines naming the path, with
// one fatal line at most, last. The parameterized test first checks that the base reads, then runs
// the copies one by one.
struct Base {
    const char *name;
    Bytes file;
};
// gtest prints a base by its name rather than dumping its bytes.
void PrintTo(const Base &b, std::ostream *os) { *os << b.name; }

std::vector<Base> Bases()
{
    std::vector<Base> bases;
    {
        TiffBuilder b(true);
        b.Short(256, 4).Short(257, 3).Short(258, 16).Short(262, 0).Short(317, 2).Short(278, 1);
        for (int y = 0; y < 3; ++y)
            b.Strip(PackInts({1, 2, 3, 65535}, 2, true));
        b.StripTags(kShort).Ascii(270, "x 1.5 0.25");
        bases.push_back({"u16", b.Build()});
    }
    {
        TiffBuilder b;
        b.Short(256, 5).Short(257, 3).Short(258, 12).Short(262, 1).Short(266, 2).Long(278, 0xffffffff);
        b.Ascii(270, "0 1");
        b.Strip(ReverseBits(PackBitRows(std::vector<uint32_t>(15, 0xa5c), 5, 12))).StripTags();
        bases.push_back({"u12", b.Build()});
    }
    {
        TiffBuilder b;
        b.Image(2, 2, 64, 3).Long(278, 1).Strip(PackDoubles({1, 2}, false)).Strip(PackDoubles({3, 4}, false));
        b.StripTags();
        bases.push_back({"f64", b.Build()});
    }
    return bases;
}

// Reads an n-byte unsigned value at offset at, in the byte order set by the file's first byte ('M'
// big-endian, otherwise little). Example: bytes 01 02 with n = 2 give 0x0102 in an M file and
// 0x0201 otherwise. at + n must lie within f.
uint32_t Get(const Bytes &f, size_t at, int n)
{
    const bool big = f[0] == 'M';
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= static_cast<uint32_t>(f[at + i]) << (big ? 8 * (n - 1 - i) : 8 * i);
    return v;
}

// Overwrites 4 bytes at offset at with v, in the same byte order as Get.
void Put4(Bytes &f, size_t at, uint32_t v)
{
    const bool big = f[0] == 'M';
    for (int i = 0; i < 4; ++i)
        f[at + i] = static_cast<uint8_t>(v >> (big ? 8 * (3 - i) : 8 * i));
}

// Every truncation; every byte of the header, the IFD and the strip tables
// flipped; absurd counts and values in every entry.
std::vector<Bytes> Mutations(const Bytes &f)
{
    std::vector<Bytes> out;
    // Every proper prefix, from the empty file up to one byte short of the whole.
    for (size_t n = 0; n < f.size(); ++n)
        out.emplace_back(f.begin(), f.begin() + static_cast<long>(n));
    const uint32_t size = static_cast<uint32_t>(f.size());
    const uint32_t ifd = Get(f, 4, 4);
    const uint32_t entries = Get(f, ifd, 2);
    std::vector<size_t> structural;
    // The 8 header bytes: byte order, magic number and IFD offset.
    for (size_t i = 0; i < 8; ++i)
        structural.push_back(i);
    // The IFD's 2-byte entry count and its 12-byte entries.
    for (size_t i = ifd; i < ifd + 2 + 12 * entries; ++i)
        structural.push_back(i);
    for (uint32_t e = 0; e < entries; ++e) {
        const size_t at = ifd + 2 + 12 * e;
        const uint32_t tag = Get(f, at, 2), type = Get(f, at + 2, 2), count = Get(f, at + 4, 4);
        // A strip table larger than 4 bytes lies outside the entry, at the offset in its value
        // field, so those bytes are flipped too. A smaller table sits inside the entry, which is
        // already covered.
        const uint32_t bytes = count * (type == kShort ? 2 : 4);
        if ((tag == 273 || tag == 279) && bytes > 4)
            for (uint32_t i = 0; i < bytes; ++i)
                structural.push_back(Get(f, at + 8, 4) + i);
    }
    for (size_t i : structural) {
        out.push_back(f);
        // One byte flipped per copy, so each copy differs from the base in exactly that byte.
        out.back()[i] ^= 0xff;
    }
    for (uint32_t e = 0; e < entries; ++e) {
        const size_t at = ifd + 2 + 12 * e;
        // Each entry's count replaced by none, a small wrong number, and the largest 32-bit value.
        for (uint32_t count : {0u, 2u, 0xffffffffu}) {
            out.push_back(f);
            Put4(out.back(), at + 4, count);
        }
        // Each entry's value or offset replaced by all ones, the largest signed 32-bit value, and
        // the file size, just past the last byte.
        for (uint32_t value : {0xffffffffu, 0x7fffffffu, size}) {
            out.push_back(f);
            Put4(out.back(), at + 8, value);
        }
    }
    // IFD offset at the last byte, at the end, far past the end, and at 1, inside the header.
    for (uint32_t offset : {size - 1, size, 0xffffffffu, 1u}) {
        out.push_back(f);
        Put4(out.back(), 4, offset);
    }
    out.push_back(f);
    // Claims far more entries than the file holds.
    out.back()[ifd] = out.back()[ifd + 1] = 0xff;  // 65535 entries
    return out;
}

// Warnings only, or warnings then one fatal message, each line naming path.
::testing::AssertionResult EndsCleanly(const ChildRead &r, const std::string &path)
{
    // A child ended by a signal fails whatever it printed.
    if (r.signal != 0)
        return ::testing::AssertionFailure() << "signal " << r.signal << "\n" << r.err;
    if (r.status != 0 && r.status != 1)
        return ::testing::AssertionFailure() << "status " << r.status << "\n" << r.err;
    size_t start = 0, lines = 0;
    bool fatal = false;
    // Each line must end in a newline, and any line after a fatal one is stray output.
    while (start < r.err.size()) {
        size_t end = r.err.find('\n', start);
        if (end == std::string::npos || fatal)
            return ::testing::AssertionFailure() << "stray output\n" << r.err;
        std::string line = r.err.substr(start, end - start);
        // Every line starts with the path and " : " and has text after it.
        if (line.rfind(path + " : ", 0) != 0 || line.size() <= path.size() + 3)
            return ::testing::AssertionFailure() << "unnamed line\n" << r.err;
        // Any line not ending in " (warning)." counts as fatal, and only the last line may be
        // fatal.
        fatal = line.size() < 12 || line.compare(line.size() - 11, 11, " (warning).") != 0;
        start = end + 1;
        ++lines;
    }
    // A fatal last line must come with status 1, and status 1 needs one. Status 0 after a fatal
    // line fails, and so does status 1 with only warnings.
    if (fatal != (r.status == 1))
        return ::testing::AssertionFailure() << "status " << r.status << " with\n" << r.err;
    return ::testing::AssertionSuccess();
}

class Malformed : public testing::TestWithParam<Base> {};

TEST_P(Malformed, NeverCrashNorFailSilently)
{
    TempDir dir;
    const std::string path = dir / "m.tif";
    {
        const Base &base = GetParam();
        // The base itself is sound.
        WriteFile(path, base.file);
        // The base must read cleanly, or failures of its mutations would prove nothing.
        ChildRead good = ReadInChild(path);
        ASSERT_EQ(good.status, 0) << base.name << "\n" << good.err;

        int failures = 0, count = 0;
        for (const Bytes &m : Mutations(base.file)) {
            WriteFile(path, m);
            // Successive mutations request all outputs, the size only and the rows only in turn,
            // so each request meets about a third of them.
            ChildRead r = ReadInChild(path, count % 3 == 0 ? kWantAll : count % 3 == 1 ? kWantSize : kWantRows);
            ++count;
            ::testing::AssertionResult ok = EndsCleanly(r, path);
            EXPECT_TRUE(ok) << base.name << " mutation " << count - 1;
            // After the sixth failure the base is abandoned to keep the report short.
            if (!ok && ++failures > 5)
                return;
        }
    }
}

// One test per base, so that the test runner can spread them.
INSTANTIATE_TEST_SUITE_P(Bases, Malformed, testing::ValuesIn(Bases()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
