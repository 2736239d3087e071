// Fuzz target for the TIFF reader and its three strip decoders; built for
// both pixel types. Each input is read three ways: for the result only, for
// the size, and whole with its description.
#include "fuzz_support.h"

namespace {

fuzz::MemoryFile *file;

// Outside the frame that setjmp returns to, so that they survive the jump.
Pixel **rows;
int height;
char *description;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::Setup();
    file = new fuzz::MemoryFile("tiff");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    file->Hold(data, size);
    rows = nullptr;
    description = nullptr;
    height = 0;
    if (setjmp(fuzz::back)) {
        // Rows stored before a fatal message are whole: the block is taken
        // before the row array is handed over.
        FreeImageRows(rows, height);
        std::free(description);
        return 0;
    }
    ReadImageFile_Float(file->path, nullptr, nullptr, nullptr, nullptr);
    int width = 0;
    ReadImageFile_Float(file->path, &width, &height, nullptr, nullptr);
    ReadImageFile_Float(file->path, nullptr, nullptr, &rows, &description);
    FreeImageRows(rows, height);
    std::free(description);
    return 0;
}
