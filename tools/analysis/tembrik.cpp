// tembrik: the weighted gravity centre of one image or of a slice series,
// every pixel weighing its converted value; the centre is in pixel units,
// pixel i centred at i + 0.5.
#include <cstdio>

#include "imagelib.h"
#include "moments.h"

namespace {

const char kUsage[] = "usage : tembrik TIFF\n"
                      "        tembrik directory nameFile";

// The centre is printed only for a total weight outside [-1e-9, 1e-9]; a
// NaN total is in neither open range.
bool Weighty(double S) { return S < -1e-9 || S > 1e-9; }

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3)
        Error(kUsage);

    if (argc == 2) {
        const Moments m = ImageMoments<kCentre>(argv[1]);
        std::printf("%lf\n", m.S);
        if (Weighty(m.S))
            std::printf("%lg\t%lg\n", m.Sx / m.S + 0.5, m.Sy / m.S + 0.5);
        return 0;
    }

    const Moments m = SeriesMoments<kCentre>(argv[1], argv[2]);
    std::printf("%lf\n", m.S);
    if (Weighty(m.S))
        std::printf("%lg\t%lg\t%lg\n", m.Sx / m.S + 0.5, m.Sy / m.S + 0.5, m.Sz / m.S + 0.5);
    return 0;
}
