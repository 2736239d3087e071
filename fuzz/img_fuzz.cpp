// Fuzz target for the IMG reading of vornack and wembric: the input is one
// IMG file, opened as the programs open theirs. Its header is read as the d
// image's (its size taken), then as an i image's (that size required, and
// then a size one wider, which must be refused). After the header the pixels
// are streamed as the programs stream them, in runs of what the buffer holds
// (of varying length, as when the other two files hold fewer), and once more
// value by value with FGetW. Every message, size and value is checked
// against the bytes of the input.
#include <cstring>

#include "convert/img.h"
#include "convert/ratio.h"
#include "fuzz_support.h"

namespace {

fuzz::MemoryFile *file;
ImgStream stream;

const uint8_t *bytes;
size_t length;

// The 16-bit value at offset at, or -1 past the end.
int Word(size_t at) { return at + 1 < length ? bytes[at] | bytes[at + 1] << 8 : -1; }

// The header's verdict by the table of fields.
const char *ExpectedHeader(bool match, int width, int height)
{
    if (length < 2 || bytes[0] != 'I' || bytes[1] != 'M')
        return "bad magic number";
    if (Word(2) < 0)
        return "bad comment length";
    const int size[2] = {Word(4), Word(6)}, expected[2] = {width, height};
    for (int k = 0; k < 2; ++k) {
        if (!match && size[k] <= 0)
            return "bad image size";
        if (match && size[k] != expected[k])
            return "image size not match";
    }
    if (Word(12) != 2)
        return "bad image type";
    return nullptr;
}

bool SameMessage(const char *a, const char *b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

FILE *Open()
{
    FILE *f = file->Open("rb");
    std::setvbuf(f, nullptr, _IONBF, 0);
    AttachImgStream(stream, f);
    return f;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::Setup();
    file = new fuzz::MemoryFile("img");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    file->Hold(data, size);
    bytes = data;
    length = size;

    int width = 0, height = 0;
    FILE *f = Open();
    const char *message = ReadImgHeader(stream, false, width, height);
    if (!SameMessage(message, ExpectedHeader(false, 0, 0)))
        std::abort();
    if (message) {
        std::fclose(f);
        return 0;
    }
    if (width != Word(4) || height != Word(6))
        std::abort();

    // The values after the comment; those the file holds and those it lacks.
    const size_t first = 64 + static_cast<size_t>(Word(2));
    const size_t held = length > first ? (length - first) / 2 : 0;
    const size_t values = static_cast<size_t>(width) * static_cast<size_t>(height);
    auto value = [&](size_t i) { return bytes[first + 2 * i] | bytes[first + 2 * i + 1] << 8; };

    // In runs: a file without a further value ends the read.
    size_t i = 0;
    uint32_t run = static_cast<uint32_t>(size) * 2654435761u;
    while (i < values) {
        const size_t buffered = BufferedValues(stream);
        if (buffered == 0)
            break;
        run = run * 1103515245u + 12345u;
        size_t n = values - i < buffered ? values - i : buffered;
        if (run >> 31)
            n = 1 + (run >> 8) % n;
        for (size_t k = 0; k < n; ++k)
            if (i + k >= held || Get16(stream.buffer + stream.pos + 2 * k) != value(i + k))
                std::abort();
        stream.pos += 2 * n;
        i += n;
    }
    if (i != (values < held ? values : held))
        std::abort();
    std::fclose(f);

    // Value by value, after the header read as an i image's.
    f = Open();
    if (ReadImgHeader(stream, true, width, height))
        std::abort();
    for (i = 0; i < values; ++i) {
        const int v = FGetW(stream);
        if (v != (i < held ? value(i) : -1))
            std::abort();
        if (v < 0)
            break;
    }
    std::fclose(f);

    // A t image of another size is refused at its header.
    f = Open();
    int wider = width + 1;
    message = ReadImgHeader(stream, true, wider, height);
    if (wider != width + 1 || !SameMessage(message, ExpectedHeader(true, wider, height)) || !message)
        std::abort();
    std::fclose(f);
    return 0;
}
