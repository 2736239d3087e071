// IMG files for tests: "IM", the comment length, width, height, 4 bytes not
// interpreted, the type, 50 reserved bytes, the comment, then the 16-bit
// pixels and any extra bytes; every number least significant byte first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files.h"

struct ImgFile {
    uint16_t width = 1, height = 1;
    std::vector<uint16_t> pixels;  // row 0 first
    std::string comment;           // its length is the comment length field
    uint16_t type = 2;
    Bytes extra;                   // after the pixels
    std::string magic = "IM";
};

inline void PutImg16(Bytes &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

inline Bytes ImgBytes(const ImgFile &s)
{
    Bytes b(s.magic.begin(), s.magic.end());
    PutImg16(b, static_cast<uint16_t>(s.comment.size()));
    PutImg16(b, s.width);
    PutImg16(b, s.height);
    // Fields a reader must skip: never zero, so that a reader taking them
    // for something else shows it.
    for (uint8_t v : {0xa5, 0x02, 0xff, 0x49})
        b.push_back(v);
    PutImg16(b, s.type);
    for (int k = 0; k < 50; ++k)
        b.push_back(static_cast<uint8_t>(0x4d ^ k));
    b.insert(b.end(), s.comment.begin(), s.comment.end());
    for (uint16_t v : s.pixels)
        PutImg16(b, v);
    b.insert(b.end(), s.extra.begin(), s.extra.end());
    return b;
}

inline void WriteImg(const std::string &path, const ImgFile &s) { WriteFile(path, ImgBytes(s)); }
