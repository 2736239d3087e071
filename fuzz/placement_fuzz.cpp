// Fuzz target for the placement list of the mean programs. An even first
// byte makes the rest the list of mirvane and orvast ("%s %d %d"), an odd
// one that of gondrel ("%s %s %d %d %d"); it is read from standard input
// as the programs read it. Every line, or piece of a long line, must parse
// as sscanf with the same format parses the same piece.
#include <string>
#include <vector>

#include "arith/placement.h"
#include "fuzz_support.h"
#include "list_check.h"

namespace {

fuzz::MemoryFile *file;

// The pieces that fgets makes of the input: up to and including a newline,
// at most kPlacementLine - 1 bytes.
std::vector<std::string> pieces;
size_t taken;

void SplitPieces(const uint8_t *data, size_t size)
{
    pieces.clear();
    std::string piece;
    for (size_t i = 0; i < size; ++i) {
        piece += static_cast<char>(data[i]);
        if (data[i] == '\n' || piece.size() == kPlacementLine - 1) {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
}

template <int kWords, int kNumbers> void Check(const PlacementFields<kWords, kNumbers> &f, int fields)
{
    if (taken == pieces.size())
        std::abort(); // more lines than the input holds
    static PlacementFields<kWords, kNumbers> r;
    if (fields != fuzz::ScanFields(pieces[taken++].c_str(), r) || !fuzz::SameFields(f, r, fields))
        std::abort();
}

template <int kWords, int kNumbers> void Run()
{
    ReadPlacementList<kWords, kNumbers>(
        [](const PlacementFields<kWords, kNumbers> &f, int fields) { Check(f, fields); });
    if (taken != pieces.size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::Setup();
    file = new fuzz::MemoryFile("placements");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    file->Hold(data + 1, size - 1);
    file->AsStandardInput();
    SplitPieces(data + 1, size - 1);
    taken = 0;
    if (data[0] % 2 == 0)
        Run<1, 2>();
    else
        Run<2, 3>();
    return 0;
}
