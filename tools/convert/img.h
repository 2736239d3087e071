// IMG files: unsigned 16-bit pixels, least significant byte first, behind a
// header of "IM", the comment length K, the width, the height, 4 bytes not
// interpreted, the image type (2: 16-bit pixels), 50 reserved bytes and the
// comment. A file is read through one fixed buffer, so that no value costs a
// stdio call.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

constexpr size_t kImgBufferSize = size_t{1} << 16;

struct ImgStream {
    FILE *file;
    size_t pos, end; // the unread bytes are buffer[pos, end)
    unsigned char buffer[kImgBufferSize];
};

// Starts reading file (open, positioned at its first byte).
inline void AttachImgStream(ImgStream &s, FILE *file)
{
    s.file = file;
    s.pos = s.end = 0;
}

// Moves the unread bytes to the front and reads behind them until the buffer
// is full or the file ends. Returns the count of unread bytes.
inline size_t Fill(ImgStream &s)
{
    const size_t left = s.end - s.pos;
    std::memmove(s.buffer, s.buffer + s.pos, left);
    s.pos = 0;
    s.end = left + std::fread(s.buffer + left, 1, kImgBufferSize - left, s.file);
    return s.end;
}

// The next byte, or -1 when the file has ended.
inline int GetByte(ImgStream &s)
{
    if (s.pos == s.end && Fill(s) == 0)
        return -1;
    return s.buffer[s.pos++];
}

// Two bytes, the first least significant (0 to 65535); -1 when the file ends
// before both are read.
inline int FGetW(ImgStream &s)
{
    const int low = GetByte(s);
    if (low < 0)
        return -1;
    const int high = GetByte(s);
    if (high < 0)
        return -1;
    return low | high << 8;
}

// Discards n bytes, or all that is left when the file ends first.
inline void Skip(ImgStream &s, size_t n)
{
    while (n > 0) {
        if (s.pos == s.end && Fill(s) == 0)
            return;
        const size_t step = s.end - s.pos < n ? s.end - s.pos : n;
        s.pos += step;
        n -= step;
    }
}

// The count of whole 16-bit values unread, after a refill when fewer than
// one is buffered; 0 when the file holds no further value. The values start
// at buffer + pos.
inline size_t BufferedValues(ImgStream &s)
{
    if (s.end - s.pos < 2)
        Fill(s);
    return (s.end - s.pos) / 2;
}

// Reads and tests a header up to the first pixel, in the order of its
// fields. match off: width and height receive the size, which must be
// positive; match on: the size must equal width and height. Returns null, or
// the message of the first test that failed (without a full stop).
inline const char *ReadImgHeader(ImgStream &s, bool match, int &width, int &height)
{
    const int m1 = GetByte(s), m2 = GetByte(s);
    if (m1 != 'I' || m2 != 'M')
        return "bad magic number";
    const int comment = FGetW(s);
    if (comment < 0)
        return "bad comment length";
    int *size[2] = {&width, &height};
    for (int *n : size) {
        const int v = FGetW(s);
        if (!match) {
            if (v <= 0)
                return "bad image size";
            *n = v;
        } else if (v != *n) {
            return "image size not match";
        }
    }
    Skip(s, 4);
    if (FGetW(s) != 2)
        return "bad image type";
    // The reserved bytes and the comment; an end of file here shows at the
    // first pixel.
    Skip(s, 50 + static_cast<size_t>(comment));
    return nullptr;
}
