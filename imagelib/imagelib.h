// Float image I/O library, its public interface: the TIFF reader, the slice
// lister, the TIFF writer and its shared variables, the PV conversion and the
// tools' Read forms, the fatal-message functions, and the size of the path
// buffers. Every failure inside these functions is fatal: a message on
// standard error, exit status 1; a function that returns has succeeded.
//
// Where each part lives: the reader in rif_f.cpp (rows), reader_tags.cpp
// (header, tags, strip tables), reader_file.cpp (the file, the uncompressed
// strips), decoder_lzw.cpp, decoder_packbits.cpp and the table of the sample
// formats it takes, internal/sample_formats.h; the lister in csi_f.cpp;
// the writer in sif_f_fast.cpp; the PV conversion in pv_conversion.cpp and
// read_converted.cpp; Error in error.cpp. The allocator's interface is
// block_allocator.h, the tools' helpers' tool_support.h.
#pragma once

#include <cstddef>

// Paths and output names are built in buffers of this many bytes, so that
// each holds at most 2047 characters.
constexpr size_t kPathBuffer = 2048;

// Element type of the pixel rows, chosen at build time.
#ifdef IMAGELIB_FLOAT
typedef float Pixel;
#else
typedef double Pixel;
#endif

// Reads the first image of the TIFF file at path. width, height: where its
// size goes; rows: where its rows go (one block, freed by FreeImageRows);
// description: where a copy of its image description goes (null when it has
// none; the caller frees it). Each may be null: with rows null no pixel is
// read, with description null the description is not looked at. Returns the
// bit depth of an unsigned-integer image (1 to 32), 0 for a floating-point
// one. Messages: "PATH : MESSAGE".
int ReadImageFile_Float(const char *path, int *width, int *height, Pixel ***rows, char **description);

// Lists the slices of a volume: directory plus slice-list argument (a name
// file, "-", "--r", "--n", "--nr"/"--rn", or "-" and inline names), reading
// every slice's header. Returns the array of count paths (directory, "/",
// name; freed by FreeSliceList) and, through the non-null pointers, the
// largest width and height and the largest integer bit depth (0 when every
// slice is floating-point). Messages: "NAME : MESSAGE.".
char **CheckSliceImages_Float(const char *directory, const char *list, int *width, int *height, int *count,
                              int *bits);

// Writes rows (height rows of width values, only read) as a little-endian
// float32 TIFF in one strip at path; "-" is standard output. description:
// null (none stored), SIF_F_desc (filled with the min/max text first) or any
// other text (stored as it is). A regular file is written into a temporary
// file beside it and renamed over it once whole (a directory that takes no
// new file is refused); a path naming an open descriptor of the process is
// written through it. A size the format cannot hold, or any failure to
// open, write or close: "PATH : file not stored.".
void StoreImageFile_Float(const char *path, int width, int height, Pixel **rows, char *description);
// True when StoreImageFile_Float can store a width x height image with
// SIF_F_desc as its description (its 32-bit size fields hold the file);
// false for a size below 1.
bool StorableImageSize(long long width, long long height);

// The format of the min/max text ("%lf\t%lf"); no program changes it.
extern char SIF_F_form[2048];
// The min/max text of the last image written with SIF_F_desc as its description.
extern char SIF_F_desc[2048];
// Minimum and maximum of the last image written (NaN values never count;
// both NaN when the first value is).
extern Pixel SIF_F_min;
extern Pixel SIF_F_max;

// Frees an image as the reader returns it; rows may be null.
void FreeImageRows(Pixel **rows, int height);
// Frees a slice list as the lister returns it.
void FreeSliceList(char **paths, int count);

// PV conversion of an image read with its description (which it takes and
// frees): for an integer image (bits > 0) the pair (offset, scale) of its
// description and the one warning line; for a floating-point one the
// neutral pair (0, 1), silently. Returns true when the pair is usable, false
// when the rule gives the neutral pair.
bool PVCoefficients(const char *path, int bits, char *description, double *offset, double *scale);

// The tools' Read: ReadImageFile_Float, then the PV conversion. This form
// leaves the pixels raw and returns the pair.
void Read(const char *path, int *width, int *height, Pixel ***rows, double *offset, double *scale);
// This form converts the pixels in place.
void Read(const char *path, int *width, int *height, Pixel ***rows);

// Writes message and a newline to standard error, ends with status 1.
[[noreturn]] void Error(const char *message);
// Writes text to standard error as it is (a usage text or a message that
// carries its own newline), ends with status 1.
[[noreturn]] void RawError(const char *text);

// Ends the process with exit status 1 once a fatal message is written: every
// output stream is flushed first (what was printed or written stays), the
// exit handlers are skipped. Every fatal path of the suite ends here, so that
// the sanitizers' leak check at exit sees normal ends only.
[[noreturn]] void FatalExit();
