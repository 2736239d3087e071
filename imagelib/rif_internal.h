// Internals of the TIFF reader shared by its strip decoders. Not part of the
// library's public interface.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rif {

// Path of the image being read; first field of every message.
extern const char *Path;

// "%s : %s\n" with Path and the message on standard error, exit status 1.
[[noreturn]] void Fatal(const char *message);
#ifdef IMAGELIB_FUZZ
// Fuzz builds only: called by Fatal after the message; must not return
// (the fuzz target jumps back to its entry instead of ending the process).
extern void (*FatalHook)();
#endif
// "%s : %s (warning).\n" with Path and the text; reading goes on.
void Warning(const char *text);

// The open image file, read through one fixed block buffer: the bytes come
// out exactly as a byte-by-byte read would give them, without a stdio call
// per byte.
bool OpenFile(const char *path);
void CloseFile();
// Absolute seek; the next byte read is the one at offset.
void SeekFile(uint32_t offset);
// One untranslated byte; end of file is fatal ("unexpected end of file.").
int GetChar();
// Up to n untranslated bytes into out; returns how many the file still had.
size_t ReadUpTo(uint8_t *out, size_t n);

// Block buffer, visible so that decoders can take bytes without a call each.
extern const uint8_t *inPos;
extern const uint8_t *inEnd;
// Refills the buffer from the file; false at end of file.
bool Refill();

// One raw byte of the file, end of file fatal; the inline fast path of GetChar.
inline int NextFileByte()
{
    if (inPos == inEnd && !Refill())
        Fatal("unexpected end of file.");
    return *inPos++;
}

// Strip state shared with the decoders.
extern uint32_t bytes;       // bytes of the current strip not yet taken from the file
extern const uint8_t *byte;  // FillOrder table: bitN or bitR
extern const uint8_t bitN[256];
extern const uint8_t bitR[256];

// One byte of the current strip through the FillOrder table; exhausted is the
// decoder's own fatal message for a strip with no bytes left.
inline int StripByte(const char *exhausted)
{
    if (bytes == 0)
        Fatal(exhausted);
    --bytes;
    return byte[NextFileByte()];
}

// Up to n bytes of the current strip through the FillOrder table, counted off
// bytes: all n, or what the strip has left when that is fewer (the caller
// then reports its own exhaustion). End of file is fatal.
size_t TakeStripBytes(uint8_t *out, size_t n);

// One strip compression. Decode fills out with the next n decoded bytes of
// the strip, exactly the bytes (and the first failure) that n calls of a
// 1-byte decoder would give.
struct StripDecoder {
    void (*Init)(uint32_t offset, uint32_t count);
    void (*Decode)(uint8_t *out, size_t n);
    void (*Term)();
};

extern const StripDecoder NICDecoder;
extern const StripDecoder LZWDecoder;
extern const StripDecoder MPBDecoder;

} // namespace rif
