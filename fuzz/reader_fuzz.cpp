// Fuzz target for the TIFF reader and its three strip decoders; built for
// both pixel types. Each input is read three ways, each tried whatever the
// one before met: for the result only, for the size, and whole with its
// description.
#include "fuzz_support.h"

namespace {

fuzz::MemoryFile *file;

// Outside the frame that setjmp returns to, so that they survive the jump.
int form;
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
    height = 0;
    // The size-only read refuses what the whole read refuses before its
    // rows, so the whole read's own refusals are met only when it is tried
    // after a refused size as well.
    for (form = 0; form < 3; ++form) {
        rows = nullptr;
        description = nullptr;
        if (setjmp(fuzz::back)) {
            // Rows stored before a fatal message are whole: the block is
            // taken before the row array is handed over. Their height is
            // the one the size read stored.
            FreeImageRows(rows, height);
            std::free(description);
            continue;
        }
        int width = 0;
        if (form == 0)
            ReadImageFile_Float(file->path, nullptr, nullptr, nullptr, nullptr);
        else if (form == 1)
            ReadImageFile_Float(file->path, &width, &height, nullptr, nullptr);
        else
            ReadImageFile_Float(file->path, nullptr, nullptr, &rows, &description);
        FreeImageRows(rows, height);
        std::free(description);
    }
    return 0;
}
