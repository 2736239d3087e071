// Fuzz target for the PV conversion's description parser. The first byte
// chooses the bit depth (0: floating point, above 32: none the reader gives),
// the rest is the description; an empty rest stands for no description.
#include <cstring>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int bits = data[0] % 34;
    char *description = nullptr;
    if (size > 1) {
        description = static_cast<char *>(std::malloc(size));
        std::memcpy(description, data + 1, size - 1);
        description[size - 1] = '\0';
    }
    double offset, scale;
    PVCoefficients("pv", bits, description, &offset, &scale);
    return 0;
}
