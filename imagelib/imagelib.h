// Float image I/O library: TIFF reader, PV conversion, slice lister,
// TIFF writer and the fatal-message function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Element type of the pixel rows, chosen at build time.
#ifdef IMAGELIB_FLOAT
typedef float Pixel;
#else
typedef double Pixel;
#endif

// Reads the first image of a TIFF file. Each output may be null (see the
// reader for what is then skipped). Returns the bit depth of an unsigned
// integer image, 0 for a floating-point one. Every failure is fatal.
int ReadImageFile_Float(const char *path, int *width, int *height, Pixel ***rows, char **description);

// Lists the slices of a volume: directory plus slice-list argument (name file,
// "-", "--r", "--n", "--nr"/"--rn", or "-" and inline names). Returns the
// allocated array of allocated paths; the caller frees them.
char **CheckSliceImages_Float(const char *directory, const char *list, int *width, int *height, int *count,
                              int *bits);

// Writes a little-endian float32 TIFF. description: null, SIF_F_desc (filled
// with the min/max text first) or any other text.
void StoreImageFile_Float(const char *path, int width, int height, Pixel **rows, char *description);

extern char SIF_F_form[2048];
extern char SIF_F_desc[2048];
extern Pixel SIF_F_min;
extern Pixel SIF_F_max;

// Writes message and a newline to standard error, exits with status 1.
[[noreturn]] void Error(const char *message);

// Ends the process with exit status 1 once a fatal message is written: every
// output stream is flushed first (what was printed or written stays), the
// exit handlers are skipped. Every fatal path of the suite ends here, so that
// the sanitizers' leak check at exit sees normal ends only.
[[noreturn]] void FatalExit();

// PV conversion. Takes ownership of description (frees it). For an integer
// image (bits > 0) finds the pair in the description and writes the one
// warning line; a floating-point image gets the neutral pair silently.
// Returns true when the pair is usable (not neutral by rule).
bool PVCoefficients(const char *path, int bits, char *description, double *offset, double *scale);

// Offset/scale form: reads the image, leaves the pixels raw.
void Read(const char *path, int *width, int *height, Pixel ***rows, double *offset, double *scale);
// In-place form: reads the image and converts the pixels.
void Read(const char *path, int *width, int *height, Pixel ***rows);

// Frees an image as the reader returns it (one block of rows, the array).
void FreeImageRows(Pixel **rows, int height);
// Frees a slice list as the lister returns it (all from malloc).
void FreeSliceList(char **paths, int count);

// Numbered slice name: directory, "/", k zero-padded to the digits of
// count - 1 (at least 1), ".tif". The directory is used literally.
// Returns false when the name does not fit size bytes.
bool NumberedSliceName(char *out, size_t size, const char *directory, int k, int count);
// Same-name slice name: directory, "/", name. False when it does not fit.
bool SameSliceName(char *out, size_t size, const char *directory, const char *name);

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

// Ends the run with "empty output directory name." when directory is "".
void CheckOutputDirectory(const char *directory);

// atoi/strtol (base 10) semantics, the value clamped to the int range instead
// of wrapping; end (may be null) receives the end of the number, or text when
// none was read.
int ClampedInt(const char *text, char **end = nullptr);
// True when StoreImageFile_Float can store a width x height image with
// SIF_F_desc as its description (its 32-bit size fields hold the file).
bool StorableImageSize(long long width, long long height);

// Large blocks of pixels, sums, counts, volumes and maps. count elements of
// size bytes; null when the product overflows, exceeds the block limit or
// cannot be had. Blocks of 128 KiB and more are reused after FreeBlock, those
// of 2 MiB and more come from huge pages; smaller ones are plain allocations. FreeBlock(nullptr) is
// a no-op.
void *AllocBlock(size_t count, size_t size);
void *AllocZeroedBlock(size_t count, size_t size);
void FreeBlock(void *block);
// Largest block (and largest reader allocation) granted; no limit by default.
void SetBlockLimit(size_t bytes);
size_t BlockLimit();

// A plane of height rows of width elements: the row-pointer array, then one
// block that the rows point into (zero-filled when zeroed). Null when either
// allocation fails (nothing is then held). FreePlane frees both.
template <class T> T **AllocPlane(size_t width, size_t height, bool zeroed = false)
{
    T **rows = static_cast<T **>(AllocBlock(height, sizeof(T *)));
    if (!rows)
        return nullptr;
    size_t count;
    T *block = __builtin_mul_overflow(width, height, &count)
                   ? nullptr
                   : static_cast<T *>(zeroed ? AllocZeroedBlock(count, sizeof(T)) : AllocBlock(count, sizeof(T)));
    if (!block) {
        FreeBlock(rows);
        return nullptr;
    }
    for (size_t r = 0; r < height; ++r)
        rows[r] = block + r * width;
    if (height == 0)
        FreeBlock(block); // no row keeps it
    return rows;
}
// height: the one the plane was made with.
template <class T> void FreePlane(T **rows, size_t height)
{
    if (!rows)
        return;
    if (height)
        FreeBlock(rows[0]);
    FreeBlock(rows);
}
