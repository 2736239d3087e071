// Test-side LZW codes: packed most significant bit first at the widths the
// tests give, for strips made code by code.
#pragma once

#include <cstdint>
#include <vector>

#include "files.h"

// Codes most significant bit first, each at the width given.
class CodePacker {
  public:
    CodePacker &Put(uint32_t code, int width)
    {
        acc_ = (acc_ << width) | code;
        held_ += width;
        while (held_ >= 8) {
            out_.push_back(static_cast<uint8_t>(acc_ >> (held_ - 8)));
            held_ -= 8;
        }
        return *this;
    }
    size_t bits() const { return out_.size() * 8 + held_; }
    Bytes Finish()
    {
        if (held_)
            out_.push_back(static_cast<uint8_t>(acc_ << (8 - held_)));
        held_ = 0;
        return out_;
    }

  private:
    Bytes out_;
    uint64_t acc_ = 0;
    int held_ = 0;
};

inline Bytes Codes9(const std::vector<uint32_t> &codes)
{
    CodePacker p;
    for (uint32_t c : codes)
        p.Put(c, 9);
    return p.Finish();
}

// Width of the k-th code after a Clear (k from 1), as an encoder sees it:
// the k-th code adds entry 257 + k and the width grows when the encoder's
// next free code reaches 512, 1024, 2048.
inline int WidthOfCode(int k)
{
    int next = 257 + k; // encoder's next free code before code k is written
    return next < 512 ? 9 : next < 1024 ? 10 : next < 2048 ? 11 : 12;
}

// Codes 2 to k + 1 of a table that grows by one byte a code: after byte,
// each code is the next free one, the last string and its first byte again,
// so code i is i bytes of byte. Put after a Clear or at a strip's start.
inline void PutGrowingCodes(CodePacker &p, int k, uint8_t byte)
{
    p.Put(byte, 9);
    for (int i = 2; i <= k; ++i)
        p.Put(static_cast<uint32_t>(256 + i), WidthOfCode(i));
}
