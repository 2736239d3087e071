// tembrik: the weighted gravity centre of one image or of a slice series,
// every pixel weighing its converted value; the centre is in pixel units,
// pixel i centred at i + 0.5.
#include <cstdio>

#include "imagelib.h"
#include "moments.h"
#include "tool_support.h"

namespace {

const char kUsage[] = "usage : tembrik TIFF\n"
                      "        tembrik directory nameFile";

// The weight line, then the centre line (with z for a series) only for a
// total weight outside [-kNearZero, kNearZero]; a NaN total is in neither
// open range.
void PrintCentre(const Moments &m, bool series)
{
    std::printf("%lf\n", m.S);
    if (!(m.S < -kNearZero || m.S > kNearZero))
        return;
    if (series)
        std::printf("%lg\t%lg\t%lg\n", m.Sx / m.S + 0.5, m.Sy / m.S + 0.5, m.Sz / m.S + 0.5);
    else
        std::printf("%lg\t%lg\n", m.Sx / m.S + 0.5, m.Sy / m.S + 0.5);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3)
        Error(kUsage);
    const bool series = argc == 3;
    const Moments m = series ? SeriesMoments<kCentre>(argv[1], argv[2]) : ImageMoments<kCentre>(argv[1]);
    PrintCentre(m, series);
    return 0;
}
