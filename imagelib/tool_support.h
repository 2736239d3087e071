// Helpers that the programs share beyond the image I/O: numbers of the
// command line, output names, the checks made before outputs are written,
// the message of an image whose size does not match and the end of standard
// input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "block_allocator.h"
#include "imagelib.h"

// Reads text as atoi does (base 10, leading white space and sign, the digits
// up to the first other character; no number reads as 0), the value clamped
// to the int range instead of wrapping. end (may be null) receives the end
// of the number, or text when none was read.
int ClampedInt(const char *text, char **end = nullptr);

// Magnitudes too close to zero to divide by: a total weight must lie beyond
// it (harvix, tembrik), a histogram's bin step must not fall below it.
constexpr double kNearZero = 1e-9;

// An output plane of width x height elements (AllocPlane), refused before
// anything is taken when the writer could not store it (StorableImageSize).
// Null on either failure; the caller gives its own message.
template <class T> T **AllocStorablePlane(long long width, long long height)
{
    if (!StorableImageSize(width, height))
        return nullptr;
    return AllocPlane<T>(static_cast<size_t>(width), static_cast<size_t>(height));
}

// Numbered slice name: directory, "/", k zero-padded to the digits of
// count - 1 (at least 1), ".tif". The directory is used literally (a "%" in
// it is a character). False when the name does not fit size bytes.
bool NumberedSliceName(char *out, size_t size, const char *directory, int k, int count);
// Same-name slice name: directory, "/", name. False when it does not fit.
bool SameSliceName(char *out, size_t size, const char *directory, const char *name);
// Ends the run with "too long file name." when the numbered slice names of
// count slices in directory do not fit kPathBuffer; the last is the longest.
void CheckNumberedSliceNames(const char *directory, int count);

// Ends the run with "empty output directory name." when directory is "".
void CheckOutputDirectory(const char *directory);

// For a reader of standard input whose last read of in gave nothing more:
// when in is standard input and that read failed (standard input closed,
// say) rather than met the end, ends the run with "standard input : read
// error.". Returns at the end of the input, and for any other stream.
void CheckInputEnd(std::FILE *in);

// Ends the run with "PATH : image size not match.".
[[noreturn]] void ImageSizeNotMatch(const char *path);

// Refuses, before anything is written, an output that would replace an input
// the program has not finished reading. Steps are the program's units of
// work in order (an output slice, say): the reads of a step come before its
// writes, so an output may replace an input read at its own step or before
// (a program working in place) but none read after it. Files are compared by
// identity (device and inode), not by spelling.
class OverwriteCheck {
  public:
    // An input read at step; path stays valid until Check. A path that cannot
    // be looked up is no concern here (reading it fails on its own).
    void Input(const char *path, long long step);
    // An open input stream read up to step (only a regular file counts).
    void Input(FILE *stream, long long step);
    // An output written at step.
    void Output(const char *path, long long step);
    // The numbered slices 0 ... count - 1 of directory (NumberedSliceName),
    // slice k written at step k; names too long end the run first
    // (CheckNumberedSliceNames).
    void NumberedOutputs(const char *directory, int count);
    // Ends the run with "PATH : output would replace an input not yet read."
    // naming the first output in step order that would; returns otherwise.
    void Check();

  private:
    struct Stated {
        const char *path;
        uint64_t device, inode;
        long long step;
    };
    struct Named {
        std::string path;
        uint64_t device, inode;
        long long step;
    };
    std::vector<Stated> inputs;
    std::vector<Named> outputs;
};

// One row of a window cut out of an image: the first n values of in
// converted to pixel values (raw * scale + offset, in double), then pad up
// to width. in is not read when n is 0.
template <class Out, class In>
inline void ConvertedRow(Out *out, const In *in, int64_t n, int64_t width, double scale, double offset, Out pad)
{
    int64_t c = 0;
    for (; c < n; ++c)
        out[c] = static_cast<Out>(static_cast<double>(in[c]) * scale + offset);
    for (; c < width; ++c)
        out[c] = pad;
}
