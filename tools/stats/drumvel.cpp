// drumvel: the log-scaled joint histogram of three slice series, one
// numbered slice per z bin, each with one column per x bin and one row per
// y bin.
#include <cstdio>

#include "imagelib.h"
#include "jhist.h"
#include "tool_support.h"

namespace {

const char kUsage[] = "usage : drumvel xDir/ xNF xBase xStep xBins \\\n"
                      "                      yDir/ yNF yBase yStep yBins \\\n"
                      "                      zDir/ zNF zBase zStep zBins HG/";

} // namespace

int main(int argc, char **argv)
{
    if (argc != 17)
        Error(kUsage);
    const char *outDir = argv[16];
    CheckOutputDirectory(outDir);
    HistAxis axes[3];
    ListSeries(axes, 3, argv + 1);
    CheckBinsAndSteps(axes, 3);
    Histogram hg = AllocHistogram(axes, 3);
    // Names too long are refused before any slice is counted or stored.
    CheckNumberedSliceNames(outDir, hg.zBins);
    char name[kPathBuffer];
    SetLowerEdges(axes, 3);
    CountSeries<3>(axes, hg);
    for (int k = 0; k < hg.zBins; ++k) {
        LogScale(hg.planes[k], hg.xBins, hg.yBins);
        NumberedSliceName(name, sizeof name, outDir, k, hg.zBins);
        StoreImageFile_Float(name, hg.xBins, hg.yBins, hg.planes[k], SIF_F_desc);
        std::printf("%d\t%s\n", k, SIF_F_desc);
    }
    FreeHistogram(hg);
    return 0;
}
