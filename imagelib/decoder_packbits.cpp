// PackBits strip decoder.
#include <cstring>

#include "reader_internal.h"

namespace rif {

namespace {

const char kTooFew[] = "MPB too few codes.";

// 0: the next strip byte is a control byte; above 0: literal bytes still to
// copy; below 0: minus the repeats of MPBrep still to deliver.
int32_t MPBlen;
int MPBrep;

void InitMPBDecode(uint32_t offset, uint32_t count)
{
    SeekFile(offset);
    MPBlen = 0;
    bytes = count;
}

void MPBDecode(uint8_t *out, size_t n)
{
    while (n) {
        if (MPBlen < 0) {
            size_t take = static_cast<size_t>(-static_cast<int64_t>(MPBlen));
            if (take > n)
                take = n;
            std::memset(out, MPBrep, take);
            MPBlen += static_cast<int32_t>(take);
            out += take;
            n -= take;
            continue;
        }
        if (MPBlen > 0) {
            size_t take = static_cast<size_t>(MPBlen);
            if (take > n)
                take = n;
            // What the strip cannot supply is fatal, but only after the bytes
            // it does hold have been taken, as one call per byte would.
            if (TakeStripBytes(out, take) < take)
                Fatal(kTooFew);
            MPBlen -= static_cast<int32_t>(take);
            out += take;
            n -= take;
            continue;
        }
        int c = StripByte(kTooFew);
        if (c == 128)
            continue;
        if (c < 128) {
            MPBlen = c;
            *out++ = static_cast<uint8_t>(StripByte(kTooFew));
        } else {
            MPBlen = c - 256;
            MPBrep = StripByte(kTooFew);
            *out++ = static_cast<uint8_t>(MPBrep);
        }
        --n;
    }
}

void TermMPBDecode()
{
    if (MPBlen != 0)
        Warning("MPB too many data");
    else if (bytes != 0)
        Warning("MPB too many code");
}

// A run, 128 copies of a byte for two, delivers the most.
uint64_t MostMPBBytes(uint64_t n) { return n / 2 * 128; }

} // namespace

const StripDecoder MPBDecoder = {InitMPBDecode, MPBDecode, TermMPBDecode, MostMPBBytes, kTooFew};

} // namespace rif
