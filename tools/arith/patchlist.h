// Shared by the copy programs (quendal, nobrel, elgrove): the patch list on
// standard input, line by line, each line split into its fields and turned
// into a source box and a destination; and the copy of one clipped
// rectangle into a canvas plane.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "block_allocator.h"
#include "imagelib.h"
#include "placement.h"
#include "tool_support.h"

// A list failure: the header on a line of its own, then the line itself.
[[noreturn]] inline void ListError(const char *header, const char *line)
{
    std::fputs(header, stderr);
    std::fputc('\n', stderr);
    Error(line);
}

// The next line of in, without its newline: false at the end of the stream.
// A last line without a newline counts as a line. A line of
// kPlacementLine - 1 characters or more before its newline is fatal, with
// its first kPlacementLine - 1 characters. A NUL ends the line's text early.
// A read of standard input that fails is fatal, a line cut by it unused.
inline bool ReadPatchLine(FILE *in, char (&line)[kPlacementLine])
{
    size_t n = 0;
    int c;
    while ((c = std::getc(in)) != EOF && c != '\n') {
        line[n++] = static_cast<char>(c);
        if (n == kPlacementLine - 1) {
            line[n] = '\0';
            ListError("too long line :", line);
        }
    }
    if (c == EOF)
        CheckInputEnd(in);
    line[n] = '\0';
    return c != EOF || n > 0;
}

// The next line of in that holds a field, split as by "%s ... %d ...":
// returns its field count, 0 at the end of the stream.
template <int kWords, int kNumbers>
int NextPatchLine(FILE *in, char (&line)[kPlacementLine], PlacementFields<kWords, kNumbers> &f)
{
    while (ReadPatchLine(in, line))
        if (const int fields = ParsePlacementLine(line, f))
            return fields;
    return 0;
}

// The canvas from the command line on kDims axes, as sizes: axis a covers
// 0..size - 1, each size checked as soon as it is read ("bad image size."
// below 1).
template <int kDims> void CanvasFromSizes(char *const *arg, int64_t *first, int64_t *last)
{
    for (int a = 0; a < kDims; ++a) {
        const int size = ClampedInt(arg[a]);
        if (size <= 0)
            Error("bad image size.");
        first[a] = 0;
        last[a] = size - 1;
    }
}

// The same as a box: kDims first coordinates, then kDims last ones, the
// pair of each axis checked in turn ("bad image area." when reversed).
template <int kDims> void CanvasFromBox(char *const *arg, int64_t *first, int64_t *last)
{
    for (int a = 0; a < kDims; ++a) {
        first[a] = ClampedInt(arg[a]);
        last[a] = ClampedInt(arg[kDims + a]);
        if (first[a] > last[a])
            Error("bad image area.");
    }
}

// The canvas of the sized form (kDims sizes, n = kDims + 2 arguments) or of
// the area form (2 * kDims coordinates); argv as main has it.
template <int kDims> void CanvasFromArguments(int n, char *const *argv, int64_t *first, int64_t *last)
{
    if (n == kDims + 2)
        CanvasFromSizes<kDims>(argv + 1, first, last);
    else
        CanvasFromBox<kDims>(argv + 1, first, last);
}

// The command line of a copy program on kDims axes.
template <int kDims> struct CopyCommand {
    bool unionBox;                      // no canvas given: the union box of the list
    int64_t first[kDims], last[kDims];  // the canvas given, inclusive
    double pv;                          // read as by atof
    const char *output;
};

// The form by the argument count (program name excluded): PV and the output
// alone, with kDims sizes, or with 2 kDims coordinates; any other count ends
// the run with usage. A canvas given is checked as it is read. Reads no file.
template <int kDims> CopyCommand<kDims> ParseCopyCommand(int argc, char **argv, const char *usage)
{
    const int n = argc - 1;
    if (n != 2 && n != kDims + 2 && n != 2 * kDims + 2)
        Error(usage);
    CopyCommand<kDims> cmd = {};
    cmd.unionBox = n == 2;
    if (!cmd.unionBox)
        CanvasFromArguments<kDims>(n, argv, cmd.first, cmd.last);
    cmd.pv = std::atof(argv[argc - 2]);
    cmd.output = argv[argc - 1];
    return cmd;
}

// What the numbers of a line say on kDims axes: the source box (first and
// last corner, inclusive) and the destination of its first corner.
template <int kDims> struct PatchLine {
    bool whole;  // no box on the line: the whole input
    int32_t first[kDims], last[kDims], dest[kDims];
};

// count numbers: none (whole input at 0), kDims (whole input at a
// destination), 2 kDims (a box at 0) or 3 kDims (a box and a destination).
// False for any other count.
template <int kDims> bool PatchNumbers(const int *number, int count, PatchLine<kDims> &p)
{
    if (count != 0 && count != kDims && count != 2 * kDims && count != 3 * kDims)
        return false;
    p.whole = count == 0 || count == kDims;
    const int *dest = count == kDims ? number : count == 3 * kDims ? number + 2 * kDims : nullptr;
    for (int a = 0; a < kDims; ++a) {
        p.first[a] = p.whole ? 0 : number[a];
        p.last[a] = p.whole ? 0 : number[kDims + a];
        p.dest[a] = dest ? dest[a] : 0;
    }
    return true;
}

// Settles the box in an input of the given extents (each at least 1): a
// whole box becomes 0..extent - 1; a given one must have first >= 0 and
// last < extent on every axis (false otherwise). The order of the corners
// is not tested.
template <int kDims> bool PatchInside(PatchLine<kDims> &p, const int *extent)
{
    for (int a = 0; a < kDims; ++a) {
        if (p.whole)
            p.last[a] = extent[a] - 1;
        else if (p.first[a] < 0 || p.last[a] >= extent[a])
            return false;
    }
    return true;
}

// The entries of a list in line order, each new one appended at the tail.
// Entry is a plain record with a next pointer.
template <class Entry> struct PatchList {
    Entry *first = nullptr;
    Entry **tail = &first;

    // A new entry at the tail, its other fields for the caller to set.
    Entry *Append()
    {
        Entry *e = static_cast<Entry *>(std::malloc(sizeof(Entry)));
        if (!e)
            Error("list memory allocation error.");
        e->next = nullptr;
        *tail = e;
        tail = &e->next;
        return e;
    }

    // Takes the first entry out (null when none is left); the caller frees it.
    Entry *Take()
    {
        Entry *e = first;
        if (e) {
            first = e->next;
            if (!first)
                tail = &first;
        }
        return e;
    }
};

// A canvas plane: columns x1..x2, rows y1..y2 of destination coordinates.
struct CanvasArea {
    int64_t x1, y1, x2, y2;
    int64_t Width() const { return x2 - x1 + 1; }
    int64_t Height() const { return y2 - y1 + 1; }
};

// The plane of c: its row pointers, then one block of values. A plane the
// writer could not store is refused before it is allocated; that and a
// failed allocation end the run with message.
inline Pixel **AllocCanvas(const CanvasArea &c, const char *message)
{
    Pixel **plane = AllocStorablePlane<Pixel>(c.Width(), c.Height());
    if (!plane)
        Error(message);
    return plane;
}

// Sets every pixel of the plane of c to value.
inline void FillCanvas(Pixel **plane, const CanvasArea &c, double value)
{
    Pixel *block = plane[0];
    const size_t pixels = static_cast<size_t>(c.Width()) * static_cast<size_t>(c.Height());
    for (size_t i = 0; i < pixels; ++i)
        block[i] = value;
}

// A source rectangle, inclusive (reversed when first > last), and the
// destination pixel of its corner (sx1, sy1).
struct SourceRect {
    int64_t sx1, sy1, sx2, sy2, dx, dy;
};

// Whether the destination rectangle of r is taken for the canvas: its near
// edge not beyond the canvas's far one, its far edge not before the near one.
inline bool Reaches(const SourceRect &r, const CanvasArea &c)
{
    return r.dx <= c.x2 && r.dx + r.sx2 - r.sx1 >= c.x1 && r.dy <= c.y2 && r.dy + r.sy2 - r.sy1 >= c.y1;
}

// Copies r from a width x height image into the canvas, every pixel as
// raw * scale + offset. The rectangle is clipped right and bottom to the
// canvas and then to the image, then left and top to the canvas; a
// rectangle left reversed copies nothing. r.sx1 and r.sy1 must be >= 0.
inline void CopyRect(SourceRect r, Pixel *const *image, int64_t width, int64_t height, Pixel *const *canvas,
                     const CanvasArea &c, double offset, double scale)
{
    if (r.dx + r.sx2 - r.sx1 > c.x2)
        r.sx2 = c.x2 + r.sx1 - r.dx;
    if (r.sx2 >= width)
        r.sx2 = width - 1;
    if (r.dy + r.sy2 - r.sy1 > c.y2)
        r.sy2 = c.y2 + r.sy1 - r.dy;
    if (r.sy2 >= height)
        r.sy2 = height - 1;
    int64_t column = r.dx - c.x1, row = r.dy - c.y1;
    if (r.dx < c.x1) {
        r.sx1 += c.x1 - r.dx;
        column = 0;
    }
    if (r.dy < c.y1) {
        r.sy1 += c.y1 - r.dy;
        row = 0;
    }
    if (r.sy1 > r.sy2 || r.sx1 > r.sx2)
        return;
    const int64_t n = r.sx2 - r.sx1 + 1;
    for (int64_t sy = r.sy1; sy <= r.sy2; ++sy) {
        const Pixel *in = image[sy] + r.sx1;
        Pixel *out = canvas[row + sy - r.sy1] + column;
        for (int64_t i = 0; i < n; ++i)
            out[i] = in[i] * scale + offset;
    }
}
