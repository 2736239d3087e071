// jalbort: the log-scaled joint histogram of two slice series, one column
// per x bin and one row per y bin.
#include <cstdio>

#include "imagelib.h"
#include "jhist.h"

namespace {

const char kUsage[] = "usage : jalbort xDir/ xNF xBase xStep xBins \\\n"
                      "                      yDir/ yNF yBase yStep yBins HG.tif";

} // namespace

int main(int argc, char **argv)
{
    if (argc != 12)
        Error(kUsage);
    HistAxis axes[2];
    ListSeries(axes, 2, argv + 1);
    CheckBinsAndSteps(axes, 2);
    Histogram hg = AllocHistogram(axes, 2);
    SetLowerEdges(axes, 2);
    CountSeries<2>(axes, hg);
    LogScale(hg.rows, hg.xBins, hg.yBins);
    StoreImageFile_Float(argv[11], hg.xBins, hg.yBins, hg.rows, SIF_F_desc);
    std::printf("%s\n", SIF_F_desc);
    FreeHistogram(hg);
    return 0;
}
