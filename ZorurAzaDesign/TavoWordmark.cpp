/*
 * Keeps the wordmark's outline as path text, parses it once and gives out copies placed in a
 * caller's rectangle. path takes the shared shape in box units from outline and passes it to
 * fitAndCentre, which leaves it unchanged.
 */
#include "ZorurAzaDesign/TavoWordmark.h"

#include "ZorurAzaDesign/PathLanguage.h"

#include <algorithm>

namespace ZorurAzaDesign {

namespace {

// A rounded tile, then "tavo" in lower case; the counters of a and o run
// against their outer contour so a non-zero fill leaves them open.
constexpr const char* pathData =
    "M180 0L979 0Q1159 0 1159 180L1159 979Q1159 1159 979 1159L180 1159Q0 1159 0 979L0 180Q0 0 180 0Z"
    "M1440 150L1580 150 1580 380 1720 380 1720 500 1580 500 1580 1159 1440 1159 1440 500 1300 500 1300 380 1440 380Z"
    "M2020 380L2420 380 2420 1159 2020 1159Q1820 1159 1820 959L1820 580Q1820 380 2020 380Z"
    "M2280 520L2060 520Q1960 520 1960 620L1960 919Q1960 1019 2060 1019L2280 1019Z"
    "M2500 380L2650 380 2800 950 2950 380 3100 380 2880 1159 2720 1159Z"
    "M3461 380L3661 380Q3942 380 3942 661L3942 878Q3942 1159 3661 1159L3461 1159Q3180 1159 3180 878"
    "L3180 661Q3180 380 3461 380Z"
    "M3640 520L3482 520Q3320 520 3320 682L3320 857Q3320 1019 3482 1019L3640 1019Q3802 1019 3802 857"
    "L3802 682Q3802 520 3640 520Z";

}  // namespace

const VectorPath& TavoWordmark::outline() {
    static const VectorPath parsed = parsePathLanguage(pathData);
    return parsed;
}

VectorPath fitAndCentre(const VectorPath& outline, PathRect rect) {
    // The smaller ratio wins, so neither side overflows. A rectangle 3942 wide and 2318 high has
    // ratios 1 and 2: the scale is 1, and the 1159 units of height left over are split into 579.5
    // above and 579.5 below.
    const double s = std::min(rect.height / TavoWordmark::boxHeight, rect.width / TavoWordmark::boxWidth);
    return outline.transformed(s, rect.x + (rect.width - TavoWordmark::boxWidth * s) / 2,
                               rect.y + (rect.height - TavoWordmark::boxHeight * s) / 2);
}

VectorPath TavoWordmark::path(PathRect rect) const { return fitAndCentre(outline(), rect); }

}  // namespace ZorurAzaDesign
