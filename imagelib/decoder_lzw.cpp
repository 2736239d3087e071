// LZW strip decoder: codes most significant bit first, 9 to 12 bits wide,
// the width growing one code early.
#include "reader_internal.h"

namespace rif {

namespace {

const char kTooFew[] = "LZW too few codes.";

constexpr uint32_t kClear = 256;
constexpr uint32_t kEnd = 257;
constexpr uint32_t kFirst = 258;   // first table entry
constexpr uint32_t kLimit = 4096;  // next free code of a full table
constexpr uint32_t kTable = kLimit - kFirst;
// Entry 4095 holds at most 3839 bytes, the longest string there can be.
constexpr uint32_t kRing = kTable + 1;

uint32_t LZWbuf;   // bit buffer, new bytes enter at the low end
int32_t LZWnum;    // bits of LZWbuf below the current code
uint32_t LZWlen;   // code width, 9 to 12
uint32_t LZWmask;  // 2^LZWlen - 1
uint16_t LZWcode;  // next free code, 258 to 4096
uint16_t LZWold;   // previous code; 256 at the start and after a Clear
// Entry c is the string of LZWHead[c - 258] followed by LZWTail[c - 258]. A
// prefix is always a smaller code than its entry, so a chain ends below 256
// within kTable steps.
uint16_t LZWHead[kTable];
uint8_t LZWTail[kTable];
// The current string backwards: last byte at LZWbase, first byte at
// LZWbase + LZWsize - 1 (indices modulo kRing).
uint8_t LZWring[kRing];
uint32_t LZWbase;
uint32_t LZWsize;
uint32_t LZWrem;    // bytes of the current string not yet delivered
uint16_t LZWlast;   // first byte of the current string

void InitLZWDecode(uint32_t offset, uint32_t count)
{
    SeekFile(offset);
    LZWnum = 0;
    LZWlen = 9;
    LZWmask = 511;
    LZWrem = 0;
    LZWcode = kFirst;
    LZWold = kClear;
    bytes = count;
}

// Hands out n bytes of the string in the ring, going down from index top.
inline uint8_t *Deliver(uint8_t *out, uint32_t top, uint32_t n)
{
    while (n) {
        uint32_t run = top + 1 < n ? top + 1 : n;
        const uint8_t *src = LZWring + top;
        for (uint32_t i = 0; i < run; ++i)
            out[i] = src[-static_cast<int32_t>(i)];
        out += run;
        n -= run;
        top = kRing - 1;
    }
    return out;
}

// Ring index of the next byte to deliver of the string, rem bytes left.
inline uint32_t Top(uint32_t base, uint32_t rem)
{
    uint32_t top = base + rem - 1;
    return top >= kRing ? top - kRing : top;
}

// Hands out what the last call left of the current string, n bytes at most;
// returns where out goes on.
uint8_t *DeliverRest(uint8_t *out, size_t n)
{
    const uint32_t take = LZWrem < n ? LZWrem : static_cast<uint32_t>(n);
    out = Deliver(out, Top(LZWbase, LZWrem), take);
    LZWrem -= take;
    return out;
}

// The bytes that complete a code, num (below 0) bits short, into buf: two
// at most, straight from the buffer while it and the strip hold two, else
// one at a time through StripByte with its checks. pos, stop and left are
// the caller's copies of inPos, inEnd and bytes.
[[gnu::always_inline]] inline void TakeCodeBytes(uint32_t &buf, int32_t &num, const uint8_t *table, const uint8_t *&pos,
                                                 const uint8_t *&stop, uint32_t &left)
{
    if (left >= 2 && stop - pos >= 2) {
        buf = (buf << 8) | table[*pos++];
        num += 8;
        --left;
        if (num < 0) {
            buf = (buf << 8) | table[*pos++];
            num += 8;
            --left;
        }
        return;
    }
    inPos = pos;
    bytes = left;
    do {
        buf = (buf << 8) | static_cast<uint32_t>(StripByte(kTooFew));
        num += 8;
    } while (num < 0);
    pos = inPos;
    stop = inEnd;
    left = bytes;
}

// The string of table entry code (258 or above) into the ring from index 0,
// last byte first; returns its length, and its first byte in first.
[[gnu::always_inline]] inline uint32_t WalkChain(uint32_t code, uint32_t &first)
{
    uint32_t i = 0, k = code;
    do {
        LZWring[i++] = LZWTail[k - kFirst];
        k = LZWHead[k - kFirst];
    } while (k >= kFirst);
    LZWring[i++] = static_cast<uint8_t>(k);
    first = k;
    return i;
}

void LZWDecode(uint8_t *out, size_t n)
{
    uint8_t *const end = out + n;
    if (LZWrem)
        out = DeliverRest(out, n);
    if (out == end)
        return;

    // The state lives in locals while decoding: stores through out may alias
    // anything, so globals would be reloaded after every byte.
    uint32_t buf = LZWbuf, len = LZWlen, mask = LZWmask, next = LZWcode, old = LZWold;
    uint32_t base = LZWbase, size = LZWsize, last = LZWlast, rem = 0;
    int32_t num = LZWnum;
    const uint8_t *const table = byte;
    const uint8_t *pos = inPos, *stop = inEnd;
    uint32_t left = bytes;

    while (out < end) {
        num -= static_cast<int32_t>(len);
        if (num < 0)
            TakeCodeBytes(buf, num, table, pos, stop, left);
        uint32_t code = (buf >> num) & mask;

        if (code == kEnd)
            Fatal("LZW unexpected end of code.");
        if (code == kClear) {
            len = 9;
            mask = 511;
            old = kClear;
            continue;
        }
        if (old == kClear) {
            if (code > 255)
                Fatal("LZW bad code after clear code.");
            LZWring[0] = static_cast<uint8_t>(code);
            base = 0;
            size = 1;
            last = code;
            next = kFirst;
            old = code;
            *out++ = static_cast<uint8_t>(code);
            continue;
        }
        if (next == kLimit)
            Fatal("LZW missing clear code.");
        if (code > next)
            Fatal("LZW bad code.");

        if (code == next) {
            // The previous string and its own first byte: one byte below it.
            base = base ? base - 1 : kRing - 1;
            LZWring[base] = static_cast<uint8_t>(last);
            ++size;
        } else if (code < 256) {
            LZWring[0] = static_cast<uint8_t>(code);
            base = 0;
            size = 1;
            last = code;
        } else {
            base = 0;
            size = WalkChain(code, last);
        }

        LZWHead[next - kFirst] = static_cast<uint16_t>(old);
        LZWTail[next - kFirst] = static_cast<uint8_t>(last);
        ++next;
        if (next == mask && len <= 11) {
            ++len;
            mask = 2 * mask + 1;
        }
        old = code;

        uint32_t room = static_cast<uint32_t>(end - out);
        if (size == 1) {
            *out++ = LZWring[base];
        } else if (base == 0 && size <= room) {
            for (uint32_t i = size; i-- > 0;)
                *out++ = LZWring[i];
        } else {
            uint32_t take = size < room ? size : room;
            out = Deliver(out, Top(base, size), take);
            rem = size - take;
        }
    }

    LZWbuf = buf;
    LZWnum = num;
    LZWlen = len;
    LZWmask = mask;
    LZWcode = static_cast<uint16_t>(next);
    LZWold = static_cast<uint16_t>(old);
    LZWbase = base;
    LZWsize = size;
    LZWlast = static_cast<uint16_t>(last);
    LZWrem = rem;
    inPos = pos;
    bytes = left;
}

void TermLZWDecode()
{
    if (LZWrem > 0) {
        Warning("LZW too many data");
        return;
    }
    // The end-of-information code should be next, at the current width or
    // one bit narrower. A writer whose table fills up with the last code
    // sends a Clear before it, so a Clear is passed over.
    for (;;) {
        LZWnum -= static_cast<int32_t>(LZWlen);
        while (LZWnum < 0 && bytes > 0) {
            --bytes;
            LZWbuf = (LZWbuf << 8) | byte[NextFileByte()];
            LZWnum += 8;
        }
        if (LZWnum < 0 || ((LZWbuf >> LZWnum) & LZWmask) != kClear)
            break;
        LZWlen = 9;
        LZWmask = 511;
    }
    if (LZWnum >= 0) {
        if (bytes > 0)
            Warning("LZW too many code");
        else if (((LZWbuf >> LZWnum) & LZWmask) != kEnd && ((LZWbuf >> (LZWnum + 1)) & (LZWmask / 2)) != kEnd)
            Warning("LZW missing end of code");
        return;
    }
    if (!(LZWnum == -1 && (LZWbuf & (LZWmask / 2)) == kEnd))
        Warning("LZW missing end of code");
}

// Within a table (the codes from the strip's start or from a Clear) the k-th
// code is at most k bytes long, one more than the longest before it, and as
// wide as kWidths says. Up to a full table the most that n bytes give is
// therefore one table of codes each one byte longer than the last: joining
// two tables of k1 >= k2 codes into one of k1 + 3 k2 / 4 codes fits the same
// bits (no code is more than 3 bits wider, and the Clear goes) and gives
// more. Beyond, no table gives more bytes per bit than a full one with its
// Clear.
uint64_t MostLZWBytes(uint64_t n)
{
    // Code widths in a table: 9 bits until entry 510 is added, then 10 until
    // 1022, 11 until 2046, then 12.
    static constexpr struct {
        uint32_t codes, width;
    } kWidths[] = {{254, 9}, {512, 10}, {1024, 11}, {2049, 12}};
    static_assert(254 + 512 + 1024 + 2049 == kRing, "a full table");
    constexpr uint64_t kFullBits = 254 * 9 + 512 * 10 + 1024 * 11 + 2049 * 12 + 9;
    constexpr uint64_t kFullBytes = uint64_t{kRing} * (kRing + 1) / 2;
    const uint64_t bits = 8 * n;
    uint64_t left = bits, k = 0;
    for (const auto &w : kWidths) {
        const uint64_t take = left / w.width < w.codes ? left / w.width : w.codes;
        k += take;
        left -= take * w.width;
        if (take < w.codes)
            return k * (k + 1) / 2;
    }
    // The first table has no Clear before it: 9 bits more.
    return kFullBytes * (bits + 9) / kFullBits;
}

} // namespace

const StripDecoder LZWDecoder = {InitLZWDecode, LZWDecode, TermLZWDecode, MostLZWBytes, kTooFew};

} // namespace rif
