// Shared by the mean programs (mirvane, orvast, gondrel): their command-line
// forms, the placement list on standard input, the limits of the union box,
// the output box, and the two planes of sums and coverage counts into which
// placed images are added. The line parser and the union box's axes serve
// the patch lists too (patchlist.h).
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "block_allocator.h"
#include "imagelib.h"
#include "tool_support.h"

// Standard input is read in lines of at most this many bytes, newline and
// NUL included; a longer line comes in pieces, each parsed as a line.
constexpr int kPlacementLine = 2048;

// The fields of one placement line: kWords "%s" fields, then kNumbers "%d"
// fields. Each word has room for a whole line.
template <int kWords, int kNumbers> struct PlacementFields {
    char word[kWords][kPlacementLine];
    int number[kNumbers];
};

inline bool PlacementSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// One line, or piece of a line, parsed as by the format "%s ... %d ..."
// with white space between the fields: returns the number of fields read.
// Parsing stops at the first word missing or number that does not parse; a
// number beyond the int range is clamped. line holds at most
// kPlacementLine - 1 characters.
template <int kWords, int kNumbers> int ParsePlacementLine(const char *line, PlacementFields<kWords, kNumbers> &f)
{
    const char *p = line;
    int fields = 0;
    for (; fields < kWords; ++fields) {
        while (PlacementSpace(*p))
            ++p;
        if (!*p)
            return fields;
        char *w = f.word[fields];
        size_t n = 0;
        while (*p && !PlacementSpace(*p) && n < kPlacementLine - 1)
            w[n++] = *p++;
        w[n] = '\0';
    }
    for (int i = 0; i < kNumbers; ++i, ++fields) {
        char *end;
        const int v = ClampedInt(p, &end);
        if (end == p)
            return fields;
        f.number[i] = v;
        p = end;
    }
    return fields;
}

// Reads the placement list to the end of standard input and hands every
// line (or piece) to take(fields, count), blank ones included; a read that
// fails ends the run.
template <int kWords, int kNumbers, class Take> void ReadPlacementList(Take take)
{
    char line[kPlacementLine];
    PlacementFields<kWords, kNumbers> f;
    while (std::fgets(line, sizeof line, stdin))
        take(static_cast<const PlacementFields<kWords, kNumbers> &>(f), ParsePlacementLine(line, f));
    CheckInputEnd(stdin);
}

// One axis of the union box, inclusive. 64-bit: an offset plus an extent
// need not fit an int.
struct BoxAxis {
    int64_t min = 0, max = 0;
    // An input at o with extent n: the first sets the limits, later ones
    // widen them.
    void Take(bool first, int64_t o, int64_t n)
    {
        if (first || o < min)
            min = o;
        if (first || o + n - 1 > max)
            max = o + n - 1;
    }
    // A given range a..b is refused when reversed or wholly beyond the box.
    bool Meets(int64_t a, int64_t b) const { return !(a > b || a > max || b < min); }
};

// The command line of a mean program: groups of kGroup arguments (an input
// and its offsets), the none value, an optional box of kDims first and kDims
// last coordinates, the output.
template <int kGroup, int kDims> struct MeanCommand {
    char **groups;  // the first group
    int count;      // 0: the inputs come from the placement list
    bool box;
    int64_t given[2 * kDims];  // the box, read as by atoi, when box
    double none;               // read as by atof
    const char *output;
};

// The form by the argument count n, the program name included: n = 3 +
// kGroup k without a box, n = 3 + 2 kDims + kGroup k with one (k >= 0). Any
// other count ends the run with usage. Reads no file.
template <int kGroup, int kDims> MeanCommand<kGroup, kDims> ParseMeanCommand(int n, char **argv, const char *usage)
{
    // The two forms never take the same count.
    static_assert(2 * kDims % kGroup != 0);
    constexpr int kBoxed = 3 + 2 * kDims;
    MeanCommand<kGroup, kDims> cmd;
    cmd.box = n >= kBoxed && (n - kBoxed) % kGroup == 0;
    if (!cmd.box && !(n >= 3 && (n - 3) % kGroup == 0))
        Error(usage);
    cmd.count = (n - (cmd.box ? kBoxed : 3)) / kGroup;
    cmd.groups = argv + 1;
    char **rest = argv + 1 + kGroup * cmd.count;  // none {box} output
    cmd.none = std::atof(rest[0]);
    for (int i = 0; i < 2 * kDims; ++i)
        cmd.given[i] = cmd.box ? ClampedInt(rest[1 + i]) : 0;
    cmd.output = argv[n - 1];
    return cmd;
}

// Lists the inputs of a mean program, each by list(word, number) with
// kWords words and kNumbers numbers. The command line's groups are taken
// from the last to the first, so that a list built at its head ends up in
// argument order. Without groups, the placement list line by line: a line
// with all its fields is placed by its numbers, one with its words but fewer
// numbers at 0, a shorter one is skipped.
template <int kWords, int kNumbers, class List>
void ListPlacedInputs(const MeanCommand<kWords + kNumbers, kNumbers> &cmd, List list)
{
    const char *word[kWords];
    int number[kNumbers];
    for (int g = cmd.count - 1; g >= 0; --g) {
        char *const *a = cmd.groups + (kWords + kNumbers) * g;
        for (int i = 0; i < kWords; ++i)
            word[i] = a[i];
        for (int i = 0; i < kNumbers; ++i)
            number[i] = ClampedInt(a[kWords + i]);
        list(word, number);
    }
    if (cmd.count > 0)
        return;
    ReadPlacementList<kWords, kNumbers>([&](const PlacementFields<kWords, kNumbers> &f, int fields) {
        if (fields < kWords)
            return;
        for (int i = 0; i < kWords; ++i)
            word[i] = f.word[i];
        for (int i = 0; i < kNumbers; ++i)
            number[i] = fields == kWords + kNumbers ? f.number[i] : 0;
        list(word, number);
    });
}

// The output box of a mean program: its origin and size on each of kDims
// axes.
template <int kDims> struct OutputBox {
    int64_t origin[kDims], size[kDims];
    // Whether an input at o with extent n on axis a reaches into the box.
    bool Meets(int a, int64_t o, int64_t n) const { return o < origin[a] + size[a] && origin[a] < o + n; }
};

// The union box of axes or, for a command with a box, the given box, which
// must meet the union box on every axis: tested in axis order, the first
// axis that fails ends the run with "bad area.".
template <int kGroup, int kDims>
OutputBox<kDims> SettleOutputBox(const BoxAxis (&axes)[kDims], const MeanCommand<kGroup, kDims> &cmd)
{
    OutputBox<kDims> b;
    for (int a = 0; a < kDims; ++a) {
        const int64_t first = cmd.box ? cmd.given[a] : axes[a].min;
        const int64_t last = cmd.box ? cmd.given[kDims + a] : axes[a].max;
        if (cmd.box && !axes[a].Meets(first, last))
            Error("bad area.");
        b.origin[a] = first;
        b.size[a] = last - first + 1;
    }
    return b;
}

// The planes of an output area W x H at (x0, y0): the sums, turned into
// the means that the writer stores, and the coverage counts. One plane is
// made by Start and then one Add for each input that it announced: the first
// input also clears the planes and the last one also takes the means, so
// that the planes are walked as few times as possible.
template <class Count> class MeanPlanes {
    static_assert(std::is_same_v<Count, uint16_t> || std::is_same_v<Count, int32_t>);

  public:
    static constexpr Count kCountMax = std::numeric_limits<Count>::max();

    MeanPlanes(int64_t x0, int64_t y0, int64_t W, int64_t H) : x0_(x0), y0_(y0), W_(W), H_(H) {}

    // Allocates the count plane (rows, then block), then the sum plane, the
    // same way. A size the writer could not store is refused first; every
    // failure ends the run.
    void Allocate()
    {
        if (!StorableImageSize(W_, H_))
            Error("image memory allocation error.");
        count_ = AllocPlane<Count>(W_, H_);
        if (!count_)
            Error("image memory allocation error.");
        sum_ = AllocPlane<Pixel>(W_, H_);
        if (!sum_)
            Error("image memory allocation error.");
    }

    // Starts a plane to which exactly inputs images will be added; pixels
    // that none of them covers take none.
    void Start(int64_t inputs, double none)
    {
        inputs_ = inputs;
        added_ = 0;
        none_ = none;
        if (inputs == 0)
            for (int64_t r = 0; r < H_; ++r)
                Fill(sum_[r], W_, none);
    }

    // Adds the raw pixels of a w x h image placed at (ox, oy) over its
    // overlap with the area: each count + 1, each sum becomes
    // (p * scale + offset) + sum, the sums starting at 0. An image that
    // misses the area adds nothing. After the last input every pixel holds
    // its sum divided by its count, or none where the count is 0.
    void Add(Pixel *const *rows, int64_t w, int64_t h, int64_t ox, int64_t oy, double offset, double scale)
    {
        int64_t c0 = ox - x0_ > 0 ? ox - x0_ : 0;
        int64_t c1 = ox + w - x0_ < W_ ? ox + w - x0_ : W_;
        int64_t r0 = oy - y0_ > 0 ? oy - y0_ : 0;
        int64_t r1 = oy + h - y0_ < H_ ? oy + h - y0_ : H_;
        // Either limit may lie outside the area when the image misses it.
        if (c1 <= c0 || r1 <= r0)
            c0 = c1 = r0 = r1 = 0;
        const int64_t n = c1 - c0;
        const bool first = added_ == 0, last = added_ + 1 == inputs_;
        // Each image adds at most 1 to a count, so a count can be full only
        // once kCountMax images are in.
        const bool checked = added_ >= static_cast<int64_t>(kCountMax);
        ++added_;
        if (!first && !last) {
            for (int64_t r = r0; r < r1; ++r) {
                const Pixel *in = rows[r + y0_ - oy] + (c0 + x0_ - ox);
                if (checked)
                    AddRow<true>(in, sum_[r] + c0, count_[r] + c0, n, offset, scale);
                else
                    AddRow<false>(in, sum_[r] + c0, count_[r] + c0, n, offset, scale);
            }
            return;
        }
        for (int64_t r = 0; r < H_; ++r) {
            Pixel *sum = sum_[r];
            Count *count = count_[r];
            const bool covered = r >= r0 && r < r1;
            const Pixel *in = covered ? rows[r + y0_ - oy] + (c0 + x0_ - ox) : nullptr;
            const int64_t a = covered ? c0 : W_, b = covered ? c1 : W_;
            if (first && last) {
                // The only input: no count is needed.
                Fill(sum, a, none_);
                for (int64_t i = 0; i < n && covered; ++i)
                    sum[a + i] = (in[i] * scale + offset) + 0.0;
                Fill(sum + b, W_ - b, none_);
            } else if (first) {
                Clear(sum, count, a);
                for (int64_t i = 0; i < n && covered; ++i) {
                    count[a + i] = 1;
                    sum[a + i] = (in[i] * scale + offset) + 0.0;
                }
                Clear(sum + b, count + b, W_ - b);
            } else {
                // The means of a row right after its sums, while it is in cache.
                if (covered && checked)
                    AddRow<true>(in, sum + a, count + a, n, offset, scale);
                else if (covered)
                    AddRow<false>(in, sum + a, count + a, n, offset, scale);
                MeanRow(sum, count, W_, none_);
            }
        }
    }

    Pixel **Rows() const { return sum_; }

    void Free()
    {
        FreePlane(sum_, H_);
        FreePlane(count_, H_);
        sum_ = nullptr;
        count_ = nullptr;
    }

  private:
    [[noreturn]] static void TooMany()
    {
        if constexpr (std::is_same_v<Count, uint16_t>)
            Error("more than 65535 images cover one pixel: beyond the coverage count.");
        else
            Error("more than 2147483647 images cover one pixel: beyond the coverage count.");
    }

    static void Fill(Pixel *sum, int64_t n, double value)
    {
        for (int64_t i = 0; i < n; ++i)
            sum[i] = value;
    }

    static void Clear(Pixel *sum, Count *count, int64_t n)
    {
        std::memset(sum, 0, static_cast<size_t>(n) * sizeof(Pixel));
        std::memset(count, 0, static_cast<size_t>(n) * sizeof(Count));
    }

    // sum / c for c >= 1. Counts 1 and 2 are by far the most common and need
    // no division: x / 1 is x, and x / 2 equals x * 0.5 to the last bit.
    static double Quotient(double sum, Count c) { return c == 1 ? sum : c == 2 ? sum * 0.5 : sum / c; }

    static void MeanRow(Pixel *__restrict sum, const Count *__restrict count, int64_t n, double none)
    {
        for (int64_t i = 0; i < n; ++i)
            sum[i] = count[i] == 0 ? none : Quotient(sum[i], count[i]);
    }

    template <bool kChecked>
    static void AddRow(const Pixel *in, Pixel *sum, Count *count, int64_t n, double offset, double scale)
    {
        for (int64_t i = 0; i < n; ++i) {
            if (kChecked && count[i] == kCountMax)
                TooMany();
            ++count[i];
            sum[i] = (in[i] * scale + offset) + sum[i];
        }
    }

    int64_t x0_, y0_, W_, H_;
    Count **count_ = nullptr;
    Pixel **sum_ = nullptr;
    int64_t inputs_ = 0, added_ = 0;
    double none_ = 0;
};
