#pragma once

#include "ZorurAzaDesign/VectorPath.h"

namespace ZorurAzaDesign {

// The product's wordmark as a vector shape, drawn in a box 3942 units wide
// and 1159 high.
class TavoWordmark {
public:
    static constexpr double boxWidth = 3942;
    static constexpr double boxHeight = 1159;
    static constexpr double aspectRatio = boxWidth / boxHeight;
    static constexpr double minimumHeight = 12;

    // The mark scaled to fit `rect` with its proportions kept, centred in it.
    // The path data is parsed once, on the first call from any thread.
    VectorPath path(PathRect rect) const;

    // The outline kept for the run, in box units.
    static const VectorPath& outline();
};

// Scale and place `outline` (in box units) to fit and centre in `rect`.
VectorPath fitAndCentre(const VectorPath& outline, PathRect rect);

}  // namespace ZorurAzaDesign
