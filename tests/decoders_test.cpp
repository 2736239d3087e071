// PackBits and LZW strip decoders: hand-made strips for every message, a
// slow test-side encoder as reference, bulk decoding against one byte per
// call, and files compressed by an independent TIFF writer read back whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "child.h"
#include "fatal_hook.h"
#include "files.h"
#include "imagelib.h"
#include "lzw_codes.h"
#include "reader_internal.h"
#include "run.h"
#include "tiff_builder.h"

namespace {

// ---------------------------------------------------------------- test side

struct Encoded {
    Bytes strip;
    int clears = 0;   // Clear codes inside the data (the leading one not counted)
    int maxWidth = 9;
};

// A plain dictionary LZW encoder, independent of the decoder's table layout.
Encoded Encode(const Bytes &data)
{
    Encoded e;
    CodePacker p;
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> dict;
    uint32_t next = 258;
    int width = 9;
    auto grow = [&] {
        ++next;
        if (next == 512 || next == 1024 || next == 2048)
            ++width;
        if (width > e.maxWidth)
            e.maxWidth = width;
    };
    p.Put(256, 9);
    int64_t w = -1;
    for (uint8_t c : data) {
        if (w < 0) {
            w = c;
            continue;
        }
        auto it = dict.find({static_cast<uint32_t>(w), c});
        if (it != dict.end()) {
            w = it->second;
            continue;
        }
        p.Put(static_cast<uint32_t>(w), width);
        dict[{static_cast<uint32_t>(w), c}] = next;
        grow();
        if (next == 4094) {
            p.Put(256, width);
            dict.clear();
            next = 258;
            width = 9;
            ++e.clears;
        }
        w = c;
    }
    if (w >= 0) {
        p.Put(static_cast<uint32_t>(w), width);
        grow();
    }
    p.Put(257, width);
    e.strip = p.Finish();
    return e;
}

// A plain PackBits encoder: runs of 3 or more, literals otherwise.
Bytes PackBits(const Bytes &data)
{
    Bytes out;
    size_t i = 0;
    while (i < data.size()) {
        size_t run = 1;
        while (i + run < data.size() && run < 128 && data[i + run] == data[i])
            ++run;
        if (run >= 3) {
            out.push_back(static_cast<uint8_t>(257 - run));
            out.push_back(data[i]);
            i += run;
            continue;
        }
        size_t start = i, len = 0;
        while (i < data.size() && len < 128) {
            if (i + 2 < data.size() && data[i] == data[i + 1] && data[i] == data[i + 2])
                break;
            ++i;
            ++len;
        }
        out.push_back(static_cast<uint8_t>(len - 1));
        out.insert(out.end(), data.begin() + start, data.begin() + start + len);
    }
    return out;
}

Bytes Noise(size_t n, uint32_t seed, int levels = 256)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &x : b)
        x = static_cast<uint8_t>(rng() % levels);
    return b;
}

// ------------------------------------------------------- decoding a strip

constexpr uint32_t kLead = 5;  // the strip does not start at offset 0
const char kPath[] = "strip.tif";

struct Decoded {
    Bytes out;
    std::string err;
};

// Writes the strip (bit-reversed for FillOrder 2) between foreign bytes and
// decodes n bytes from it in calls of chunk bytes, then ends the strip.
// count: the strip's byte count, by default its size.
// Death tests leave standard error alone (they capture it themselves), and
// give the directory, since a fatal end in their child removes nothing.
Decoded DecodeStrip(const rif::StripDecoder &d, const Bytes &strip, size_t n, bool reversed, size_t chunk = 0,
                    int64_t count = -1, bool capture = true, const TempDir *where = nullptr)
{
    std::optional<TempDir> own;
    const TempDir &dir = where ? *where : own.emplace();
    Bytes file(kLead, 0xA5);
    Bytes body = reversed ? ReverseBits(strip) : strip;
    file.insert(file.end(), body.begin(), body.end());
    // Bytes past the strip that a decoder must never take.
    for (int i = 0; i < 8; ++i)
        file.push_back(static_cast<uint8_t>(0x5A + i));
    if (count >= 0)
        file.resize(kLead + strip.size());
    std::string path = dir / "strip";
    WriteFile(path, file);

    rif::Path = kPath;
    EXPECT_TRUE(rif::OpenFile(path.c_str()));
    rif::byte = reversed ? rif::bitR : rif::bitN;
    d.Init(kLead, count >= 0 ? static_cast<uint32_t>(count) : static_cast<uint32_t>(strip.size()));
    Decoded r;
    r.out.assign(n, 0xEE);
    if (chunk == 0)
        chunk = n ? n : 1;
    for (size_t i = 0; i < n; i += chunk)
        d.Decode(r.out.data() + i, std::min(chunk, n - i));
    if (capture)
        testing::internal::CaptureStderr();
    d.Term();
    if (capture)
        r.err = testing::internal::GetCapturedStderr();
    rif::CloseFile();
    return r;
}

std::string WarningLine(const std::string &text)
{
    return text.empty() ? "" : std::string(kPath) + " : " + text + " (warning).\n";
}

std::string FatalPattern(const std::string &message)
{
    std::string escaped;
    for (char c : message) {
        if (c == '.')
            escaped += '\\';
        escaped += c;
    }
    std::string pattern = "^";
    pattern += kPath;
    return pattern + " : " + escaped + "\n$";
}

struct StripCase {
    const char *name;
    Bytes strip;
    size_t n;          // bytes wanted
    Bytes expected;    // decoded bytes; empty: n bytes not checked
    const char *text;  // warning text ("" for none) or fatal message
};

void ExpectDecodes(const rif::StripDecoder &d, const StripCase &c)
{
    for (bool reversed : {false, true}) {
        for (size_t chunk : {size_t{0}, size_t{1}, size_t{2}}) {
            SCOPED_TRACE(std::string(c.name) + (reversed ? ", FillOrder 2" : "") + ", chunk " +
                         std::to_string(chunk));
            Decoded r = DecodeStrip(d, c.strip, c.n, reversed, chunk);
            EXPECT_EQ(r.out, c.expected);
            EXPECT_EQ(r.err, WarningLine(c.text));
        }
    }
}

void ExpectFatal(const rif::StripDecoder &d, const StripCase &c, int64_t count = -1)
{
    TempDir dir;
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (reversed ? ", FillOrder 2" : ""));
        EXPECT_EXIT(DecodeStrip(d, c.strip, c.n, reversed, 0, count, false, &dir), testing::ExitedWithCode(1),
                    FatalPattern(c.text));
        EXPECT_EXIT(DecodeStrip(d, c.strip, c.n, reversed, 1, count, false, &dir), testing::ExitedWithCode(1),
                    FatalPattern(c.text));
    }
}

Bytes Repeat(uint8_t v, size_t n) { return Bytes(n, v); }
Bytes Cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// ------------------------------------------------------------------ PackBits

TEST(PackBits, ControlBytesRunsAndEndOfStrip)
{
    const StripCase cases[] = {
        {"run", {254, 170}, 3, Repeat(170, 3), ""},
        {"literals", {2, 1, 2, 3}, 3, {1, 2, 3}, ""},
        {"no-op control", {128, 0, 9, 128, 255, 7}, 3, {9, 7, 7}, ""},
        {"longest run and literal", Cat(Cat({129, 4, 127}, Noise(128, 1)), {}), 256,
         Cat(Repeat(4, 128), Noise(128, 1)), ""},
        {"run unfinished", {254, 170}, 2, Repeat(170, 2), "MPB too many data"},
        {"literal unfinished", {2, 1, 2, 3}, 2, {1, 2}, "MPB too many data"},
        {"trailing no-op", {0, 5, 128}, 1, {5}, "MPB too many code"},
        {"trailing control", {0, 5, 0, 6}, 1, {5}, "MPB too many code"},
        {"both faults: unfinished run wins", {253, 1, 0}, 2, Repeat(1, 2), "MPB too many data"},
    };
    for (const StripCase &c : cases)
        ExpectDecodes(rif::MPBDecoder, c);
}

TEST(PackBits, FillOrderTwoReversesControlBytesToo)
{
    // A stored 0x7F is read as 254: a run of three, not 128 literals.
    Decoded r = DecodeStrip(rif::MPBDecoder, ReverseBits({0x7F, 0x55}), 3, true);
    EXPECT_EQ(r.out, Repeat(0xAA, 3));
    EXPECT_EQ(r.err, "");
}

TEST(PackBits, EncodedDataDecodesInAnySplit)
{
    Bytes data = Cat(Cat(Noise(3000, 2, 4), Repeat(9, 1000)), Noise(500, 3));
    Bytes strip = PackBits(data);
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{7}, size_t{127}, size_t{4096}}) {
        Decoded r = DecodeStrip(rif::MPBDecoder, strip, data.size(), false, chunk);
        EXPECT_EQ(r.out, data) << chunk;
        EXPECT_EQ(r.err, "");
    }
}

TEST(PackBitsDeath, StripExhaustedOrFileEnded)
{
    const StripCase cases[] = {
        {"empty strip", {}, 1, {}, "MPB too few codes."},
        {"only no-ops", {128, 128}, 1, {}, "MPB too few codes."},
        {"run byte missing", {254}, 1, {}, "MPB too few codes."},
        {"literal missing", {2, 1, 2}, 3, {}, "MPB too few codes."},
        {"first literal missing", {2}, 1, {}, "MPB too few codes."},
        {"next control missing", {254, 1}, 4, {}, "MPB too few codes."},
    };
    for (const StripCase &c : cases)
        ExpectFatal(rif::MPBDecoder, c);
    // The byte count promises more than the file holds.
    ExpectFatal(rif::MPBDecoder, {"file ends in literals", {5, 1, 2}, 6, {}, "unexpected end of file."}, 7);
    ExpectFatal(rif::MPBDecoder, {"file ends at control", {254, 1}, 4, {}, "unexpected end of file."}, 3);
}

// ----------------------------------------------------------------------- LZW

namespace {

// Clear, then k literal codes at the widths an encoder uses.
CodePacker LiteralCodes(int k, Bytes *data)
{
    CodePacker p;
    p.Put(256, 9);
    for (int i = 1; i <= k; ++i) {
        uint8_t v = static_cast<uint8_t>((i * 37) & 0xff);
        p.Put(v, WidthOfCode(i));
        data->push_back(v);
    }
    return p;
}

} // namespace

TEST(Lzw, HandMadeStrips)
{
    Bytes lit254, lit255, full, tmp;
    CodePacker narrowExact = LiteralCodes(254, &lit254);  // the next code is 10 bits wide
    CodePacker narrowPadded = LiteralCodes(255, &lit255);
    CodePacker tableFull = LiteralCodes(3839, &full);     // entry 4095 added
    CodePacker tenBits = LiteralCodes(254, &tmp);
    tenBits.Put(100, 10).Put(257, 10);
    Bytes width10 = Cat(lit254, {100});

    // The strip ends one bit short of a 10-bit code: the 9 bits held must be
    // the end code.
    CodePacker narrowNotEnd = narrowExact;
    narrowExact.Put(257, 9);
    ASSERT_EQ(narrowExact.bits() % 8, 0u);
    narrowNotEnd.Put(100, 9);
    ASSERT_EQ(narrowNotEnd.bits() % 8, 0u);
    narrowPadded.Put(257, 9);
    ASSERT_NE(narrowPadded.bits() % 8, 0u);
    CodePacker fullThenClear = tableFull;
    fullThenClear.Put(256, 12).Put(66, 9).Put(257, 9);
    // What a writer sends when its table fills with the last data code.
    CodePacker fullAtEnd = tableFull;
    fullAtEnd.Put(256, 12).Put(257, 9);
    tableFull.Put(257, 12);

    const StripCase cases[] = {
        {"clear codes eoi", Codes9({256, 65, 66, 258, 257}), 4, {65, 66, 65, 66}, ""},
        {"no leading clear", Codes9({65, 66, 258, 257}), 4, {65, 66, 65, 66}, ""},
        {"code equal to next free", Codes9({256, 65, 258, 257}), 3, {65, 65, 65}, ""},
        {"chained next-free codes", Codes9({256, 65, 258, 259, 257}), 6, Repeat(65, 6), ""},
        // After a Clear, 258 is the next free code again, no longer "AB".
        {"clear inside the strip", Codes9({256, 65, 66, 256, 67, 258, 257}), 5, {65, 66, 67, 67, 67}, ""},
        {"missing eoi", Codes9({256, 65, 66}), 2, {65, 66}, "LZW missing end of code"},
        {"wrong code after data", Codes9({256, 65, 66, 258}), 2, {65, 66}, "LZW missing end of code"},
        {"bytes after eoi", Cat(Codes9({256, 65, 257}), {0}), 1, {65}, "LZW too many code"},
        {"bytes after the data", Cat(Codes9({256, 65, 66}), {0, 0}), 2, {65, 66}, "LZW too many code"},
        {"string not used up", Codes9({256, 65, 66, 258, 257}), 3, {65, 66, 65}, "LZW too many data"},
        {"10-bit code after entry 510", tenBits.Finish(), 255, width10, ""},
        {"eoi one bit narrower, strip ends", narrowExact.Finish(), 254, lit254, ""},
        {"data code one bit narrower, strip ends", narrowNotEnd.Finish(), 254, lit254, "LZW missing end of code"},
        {"eoi one bit narrower, padded", narrowPadded.Finish(), 255, lit255, ""},
        {"table full, then eoi", tableFull.Finish(), 3839, full, ""},
        {"table full, then clear", fullThenClear.Finish(), 3840, Cat(full, {66}), ""},
        {"clear before eoi", fullAtEnd.Finish(), 3839, full, ""},
        {"clears before eoi", Codes9({256, 65, 256, 256, 257}), 1, {65}, ""},
        {"clear, no eoi", Codes9({256, 65, 256}), 1, {65}, "LZW missing end of code"},
        {"clear, then bytes", Cat(Codes9({256, 65, 256}), {0, 0}), 1, {65}, "LZW too many code"},
    };
    for (const StripCase &c : cases)
        ExpectDecodes(rif::LZWDecoder, c);
}

TEST(LzwDeath, FatalMessages)
{
    Bytes full;
    CodePacker tableFull = LiteralCodes(3839, &full);
    CodePacker fullThenEnd = tableFull;
    tableFull.Put(65, 12);
    fullThenEnd.Put(257, 12);
    const StripCase cases[] = {
        {"empty strip", {}, 1, {}, "LZW too few codes."},
        {"code cut short", Bytes{0x80, 0x20}, 2, {}, "LZW too few codes."},
        {"codes used up", Codes9({256, 65}), 2, {}, "LZW too few codes."},
        {"above next free", Codes9({256, 65, 259}), 2, {}, "LZW bad code."},
        {"eoi before the data", Codes9({256, 65, 257}), 2, {}, "LZW unexpected end of code."},
        {"eoi first", Codes9({257}), 1, {}, "LZW unexpected end of code."},
        {"table code after clear", Codes9({256, 300}), 1, {}, "LZW bad code after clear code."},
        {"table code first", Codes9({258}), 1, {}, "LZW bad code after clear code."},
        {"table code after inner clear", Codes9({256, 65, 66, 256, 258}), 3, {}, "LZW bad code after clear code."},
        {"table full", tableFull.Finish(), 3840, {}, "LZW missing clear code."},
        {"eoi with full table", fullThenEnd.Finish(), 3840, {}, "LZW unexpected end of code."},
    };
    for (const StripCase &c : cases)
        ExpectFatal(rif::LZWDecoder, c);
    // The byte count promises more than the file holds, in Decode and in Term.
    ExpectFatal(rif::LZWDecoder, {"file ends in codes", Codes9({256, 65}), 2, {}, "unexpected end of file."}, 9);
    ExpectFatal(rif::LZWDecoder, {"file ends at eoi", Codes9({256, 65}), 1, {}, "unexpected end of file."}, 9);
}

TEST(Lzw, EncodedNoiseReachesTwelveBitsAndClearCodes)
{
    // Smooth parts make long strings (and next-free codes), noise fills the
    // table many times over.
    Bytes data = Cat(Cat(Repeat(3, 20000), Noise(60000, 4)), Noise(40000, 5, 3));
    Encoded e = Encode(data);
    ASSERT_EQ(e.maxWidth, 12);
    ASSERT_GE(e.clears, 5);
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{3}, size_t{4095}}) {
        Decoded r = DecodeStrip(rif::LZWDecoder, e.strip, data.size(), chunk % 2 == 1, chunk);
        EXPECT_EQ(r.out, data) << chunk;
        EXPECT_EQ(r.err, "");
    }
}

TEST(Lzw, LongestStringsWrapAroundTheRing)
{
    // Codes equal to the next free code grow the string in place, one byte
    // below the last, so the ring wraps. "A B 258 260 261 ... 4094 4094":
    // strings A, B, AB, then AB followed by more and more A, and last the
    // 3837-byte entry 4094 again through its chain.
    CodePacker p;
    p.Put(256, 9);
    Bytes expected;
    int k = 0;
    auto put = [&](uint32_t code, const Bytes &string) {
        p.Put(code, WidthOfCode(++k));
        expected.insert(expected.end(), string.begin(), string.end());
    };
    put('A', {'A'});
    put('B', {'B'});
    Bytes s = {'A', 'B'};
    put(258, s);
    for (uint32_t c = 260; c <= 4094; ++c) {
        s.push_back('A');
        put(c, s);
    }
    ASSERT_EQ(s.size(), 3837u);
    put(4094, s);
    p.Put(257, 12);
    Bytes mixed = p.Finish();

    // All one byte: the longest string there can be, 3839 bytes (entry 4095).
    CodePacker q;
    q.Put(256, 9).Put('A', 9);
    for (uint32_t c = 258; c <= 4095; ++c)
        q.Put(c, WidthOfCode(static_cast<int>(c) - 256));
    q.Put(257, 12);
    Bytes uniform = q.Finish();

    for (size_t chunk : {size_t{0}, size_t{1000}, size_t{3839}}) {
        Decoded r = DecodeStrip(rif::LZWDecoder, mixed, expected.size(), chunk == 1000, chunk);
        EXPECT_TRUE(r.out == expected) << chunk;
        EXPECT_EQ(r.err, "");
        r = DecodeStrip(rif::LZWDecoder, uniform, 3839 * 3840 / 2, false, chunk);
        EXPECT_TRUE(r.out == Repeat('A', 3839 * 3840 / 2)) << chunk;
        EXPECT_EQ(r.err, "");
    }
}

// ------------------------------------------------- bulk against one byte

namespace {

struct Outcome {
    int status = -1;
    std::string err;
    Bytes out;  // everything the child had decoded into its buffer
};

Bytes *childOut;

// Also on a fatal end, so that a fatal message still shows what was decoded
// before it.
void DumpChildOut()
{
    if (childOut)
        (void)!write(1, childOut->data(), childOut->size());
    childOut = nullptr;
}

// Decodes in a child, so that a fatal message can be compared with the bytes
// decoded before it.
Outcome DecodeInChild(const rif::StripDecoder &d, const Bytes &strip, size_t n, bool reversed, size_t chunk)
{
    TempDir dir;
    ChildResult r = RunInChild([&] {
        Bytes out(n, 0xEE);
        childOut = &out;
        FatalHook = DumpChildOut;
        Bytes file = reversed ? ReverseBits(strip) : strip;
        std::string path = dir / "strip";
        WriteFile(path, file);
        rif::Path = kPath;
        if (!rif::OpenFile(path.c_str()))
            _exit(3);
        rif::byte = reversed ? rif::bitR : rif::bitN;
        d.Init(0, static_cast<uint32_t>(strip.size()));
        for (size_t i = 0; i < n; i += chunk)
            d.Decode(out.data() + i, std::min(chunk, n - i));
        d.Term();
        fflush(stderr);
        DumpChildOut();
    });
    return Outcome{r.status, r.err, Bytes(r.out.begin(), r.out.end())};
}

// Damaged versions of a valid strip: flipped bits, cut short, junk.
std::vector<Bytes> Damaged(const Bytes &good, uint32_t seed, int count)
{
    std::mt19937 rng(seed);
    std::vector<Bytes> v;
    for (int i = 0; i < count; ++i) {
        Bytes b = good;
        switch (i % 3) {
        case 0:
            for (int k = 0; k < 1 + i % 4; ++k)
                b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 1:
            b.resize(rng() % b.size());
            break;
        default:
            for (auto &x : b)
                if (rng() % 16 == 0)
                    x = static_cast<uint8_t>(rng());
        }
        v.push_back(b);
    }
    return v;
}

} // namespace

TEST(Decoders, BulkDecodingFailsWhereOneByteCallsFail)
{
    Bytes data = Cat(Noise(700, 6, 5), Repeat(1, 300));
    struct Codec {
        const char *name;
        const rif::StripDecoder *d;
        Bytes strip;
    } codecs[] = {{"LZW", &rif::LZWDecoder, Encode(data).strip}, {"PackBits", &rif::MPBDecoder, PackBits(data)}};
    for (const Codec &c : codecs) {
        int k = 0;
        for (const Bytes &strip : Damaged(c.strip, 7, 18)) {
            SCOPED_TRACE(std::string(c.name) + " damaged strip " + std::to_string(k++));
            bool reversed = k % 2;
            Outcome one = DecodeInChild(*c.d, strip, data.size(), reversed, 1);
            ASSERT_TRUE(one.status == 0 || one.status == 1) << one.err;
            ASSERT_EQ(one.out.size(), data.size()) << "the child's buffer was not dumped";
            for (size_t chunk : {size_t{13}, data.size()}) {
                Outcome bulk = DecodeInChild(*c.d, strip, data.size(), reversed, chunk);
                EXPECT_EQ(bulk.status, one.status);
                EXPECT_EQ(bulk.err, one.err);
                // Also on failure: the bytes decoded before it, nothing after.
                EXPECT_EQ(bulk.out, one.out);
            }
        }
    }
}

// ------------------------------------- files compressed by an independent writer

namespace {

struct SampleKind {
    const char *name;
    uint16_t bits;
    uint16_t format; // 1 unsigned, 3 float
};

const SampleKind kKinds[] = {{"u8", 8, 1}, {"u16", 16, 1}, {"u32", 32, 1}, {"f32", 32, 3}, {"f64", 64, 3}};

// Ramps, flat runs and noise, so that both codings meet runs, literals and
// repeated strings.
std::vector<double> SampleValues(const SampleKind &k, int w, int h, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<double> v(static_cast<size_t>(w) * h);
    const double top = k.format == 3 ? 1e6 : k.bits == 32 ? 4294967295.0 : (1 << k.bits) - 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double value;
            int band = (y / 4) % 3;
            if (band == 0)
                value = (x * 7 + y) % 50;
            else if (band == 1)
                value = x < w / 2 ? 9 : top;
            else
                value = static_cast<double>(rng() % 1000) * (top / 999.0);
            if (k.format == 1)
                value = std::floor(value);
            else if (k.bits == 32)
                value = static_cast<float>(value - 5e5 + 0.37 * x);
            else
                value = value - 5e5 + 1e-9 * x;
            v[static_cast<size_t>(y) * w + x] = value;
        }
    return v;
}

Bytes PackSamples(const SampleKind &k, const std::vector<double> &v, bool big)
{
    if (k.format == 3 && k.bits == 32)
        return PackFloats(std::vector<float>(v.begin(), v.end()), big);
    if (k.format == 3)
        return PackDoubles(v, big);
    return PackInts(std::vector<uint32_t>(v.begin(), v.end()), k.bits / 8, big);
}

void WriteOriginal(const std::string &path, const SampleKind &k, int w, int h, const std::vector<double> &v)
{
    TiffBuilder b;
    b.Image(w, h, k.bits, k.format).Long(278, h).Strip(PackSamples(k, v, false)).StripTags();
    b.Write(path);
}

// Reads a file whole and compares it with the values; no message expected.
void ExpectImage(const std::string &path, int w, int h, const std::vector<double> &v)
{
    int rw = 0, rh = 0;
    Pixel **rows = nullptr;
    testing::internal::CaptureStderr();
    ReadImageFile_Float(path.c_str(), &rw, &rh, &rows, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
    size_t wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            wrong += rows[y][x] != v[static_cast<size_t>(y) * w + x];
    EXPECT_EQ(wrong, 0u);
    FreeImageRows(rows, h);
}

} // namespace

TEST(CompressedFiles, ReadBackEqualToTheOriginals)
{
    const int w = 37, h = 23;
    TempDir dir;
    int files = 0;
    for (const SampleKind &k : kKinds) {
        std::vector<double> v = SampleValues(k, w, h, k.bits + k.format);
        std::string original = dir / (std::string(k.name) + ".tif");
        WriteOriginal(original, k, w, h, v);
        for (const char *coding : {"lzw", "lzw:2", "packbits"}) {
            if (k.format == 3 && std::string(coding) == "lzw:2")
                continue; // differencing is for integer samples only
            struct Layout {
                const char *rowsPerStrip;
                bool fill2;
            };
            for (const char *order : {"-L", "-B"})
                for (auto [strip, fill2] : {Layout{"1", false}, Layout{"5", true}, Layout{"100", false}}) {
                        std::string out = dir / "c.tif";
                        std::vector<std::string> args = {"-c", coding, "-r", strip, order};
                        if (fill2) {
                            args.push_back("-f");
                            args.push_back("lsb2msb");
                        }
                        args.push_back(original);
                        args.push_back(out);
                        SCOPED_TRACE(std::string(k.name) + " " + coding + " " + order + " -r " + strip +
                                     (fill2 ? " lsb2msb" : ""));
                        RunResult cp = RunTool("tiffcp", args);
                        ASSERT_EQ(cp.status, 0) << cp.err;
                        ExpectImage(out, w, h, v);
                        ++files;
                    }
        }
    }
    EXPECT_EQ(files, 3 * 3 * 6 + 2 * 2 * 6);
}

TEST(CompressedFiles, LargeNoisyImageNeedsTwelveBitCodesAndClearCodes)
{
    // 128 KiB of noise: far more codes than one table holds, so the writer
    // must reach 12-bit codes and send Clear codes within the strip.
    const SampleKind k = kKinds[1];
    const int w = 256, h = 256;
    std::vector<double> v(static_cast<size_t>(w) * h);
    std::mt19937 rng(11);
    for (auto &x : v)
        x = rng() % 65536;
    TempDir dir;
    WriteOriginal(dir / "noise.tif", k, w, h, v);
    for (const char *coding : {"lzw", "lzw:2"}) {
        SCOPED_TRACE(coding);
        RunResult cp = RunTool("tiffcp", {"-c", coding, "-r", "256", dir / "noise.tif", dir / "c.tif"});
        ASSERT_EQ(cp.status, 0) << cp.err;
        RunResult info = RunTool("tiffinfo", {dir / "c.tif"});
        ASSERT_NE(info.out.find("LZW"), std::string::npos) << info.out;
        ExpectImage(dir / "c.tif", w, h, v);
    }
}

// A compressed strip may deliver far more than its bytes: files that an
// independent writer compressed far are read, listed as in full.
TEST(CompressedFiles, FarExpandingStripsAreRead)
{
    const SampleKind k = kKinds[0];
    const int w = 2048, h = 1024;
    std::vector<double> v(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        std::fill(v.begin() + static_cast<long>(y) * w, v.begin() + static_cast<long>(y + 1) * w, y % 5);
    TempDir dir;
    WriteOriginal(dir / "flat.tif", k, w, h, v);
    // PackBits delivers at most 128 bytes for 2.
    for (auto [coding, ratio] : {std::pair{"lzw", 200u}, std::pair{"packbits", 50u}}) {
        SCOPED_TRACE(coding);
        RunResult cp = RunTool("tiffcp", {"-c", coding, "-r", std::to_string(h), dir / "flat.tif", dir / "c.tif"});
        ASSERT_EQ(cp.status, 0) << cp.err;
        EXPECT_LT(ReadFile(dir / "c.tif").size() * ratio, v.size());
        // In a child first, the size alone too: a refusal would end this process.
        ChildResult r = RunInChild([&] {
            int sw = 0, sh = 0;
            ReadImageFile_Float((dir / "c.tif").c_str(), &sw, &sh, nullptr, nullptr);
            Pixel **rows = nullptr;
            ReadImageFile_Float((dir / "c.tif").c_str(), &sw, &sh, &rows, nullptr);
            FreeImageRows(rows, sh);
        });
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ExpectImage(dir / "c.tif", w, h, v);
    }
}
