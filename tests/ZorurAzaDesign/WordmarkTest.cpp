/*
 * Checks the wordmark's geometry by measuring path points: the outline must reach the four edges
 * of its box, and fitting must scale it evenly and centre it in a rectangle. boundsOf measures
 * both the shared outline and the drawn mark. The last test has eight threads ask for the outline
 * at once and expects one shared object.
 */
#include "ZorurAzaDesign/TavoWordmark.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

using namespace ZorurAzaDesign;

namespace {

// Starts inside out, so the first point replaces all four bounds; a path without points leaves
// them so.
struct Bounds {
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
};

// Counts end points only. A quad's control point is left out, since the curve need not reach it.
Bounds boundsOf(const VectorPath& path) {
    Bounds b;
    for (const auto& e : path.elements()) {
        // A close carries no point of its own, and its placeholder coordinates would distort the
        // bounds.
        if (e.kind == PathElement::Kind::close) continue;
        b.minX = std::min(b.minX, e.point.x);
        b.maxX = std::max(b.maxX, e.point.x);
        b.minY = std::min(b.minY, e.point.y);
        b.maxY = std::max(b.maxY, e.point.y);
    }
    return b;
}

}  // namespace

TEST(Wordmark, OutlineFillsItsBox) {
    const auto b = boundsOf(TavoWordmark::outline());
    EXPECT_EQ(b.minX, 0);
    EXPECT_EQ(b.minY, 0);
    EXPECT_EQ(b.maxX, TavoWordmark::boxWidth);
    EXPECT_EQ(b.maxY, TavoWordmark::boxHeight);
}

TEST(Wordmark, FitsAndCentresInARectangle) {
    VectorPath box;
    box.moveTo({0, 0});
    box.lineTo({3942, 1159});
    struct Case {
        PathRect rect;
        PathPoint topLeft, bottomRight;
    };
    const Case cases[] = {
        // Twice as wide as the mark: full height, centred across.
        {{10, 20, 2 * 3942 * 0.1, 115.9}, {10 + 394.2 / 2, 20}, {10 + 394.2 * 1.5, 20 + 115.9}},
        // Twice as tall: full width, centred down.
        {{0, 0, 394.2, 2 * 115.9}, {0, 115.9 / 2}, {394.2, 115.9 * 1.5}},
        {{-5, -5, 3942, 1159}, {-5, -5}, {3937, 1154}},
    };
    // The smaller of the two scales wins. In the first case 788.4 / 3942 = 0.2 and 115.9 / 1159 =
    // 0.1, so the mark is 394.2 wide and the spare 394.2 is split into 197.1 on each side.
    for (const auto& c : cases) {
        const auto fitted = fitAndCentre(box, c.rect);
        const auto& e = fitted.elements();
        ASSERT_EQ(e.size(), 2u);
        EXPECT_NEAR(e[0].point.x, c.topLeft.x, 1e-9);
        EXPECT_NEAR(e[0].point.y, c.topLeft.y, 1e-9);
        EXPECT_NEAR(e[1].point.x, c.bottomRight.x, 1e-9);
        EXPECT_NEAR(e[1].point.y, c.bottomRight.y, 1e-9);
    }
    // Height limits the scale here: the mark is about 34 wide, leaving about 83 on either side.
    const auto drawn = boundsOf(TavoWordmark().path({0, 0, 200, 10}));
    EXPECT_NEAR(drawn.maxY - drawn.minY, 10, 1e-9);
    EXPECT_NEAR(drawn.minX, (200 - 10 * TavoWordmark::aspectRatio) / 2, 1e-9);
}

TEST(Wordmark, ConcurrentFirstUsesShareOneOutline) {
    std::vector<const VectorPath*> seen(8);
    {
        // Leaving this block joins the threads, so the slots are read only after they are written.
        // Each thread writes a slot of its own, and the vector is not resized meanwhile.
        std::vector<std::jthread> threads;
        for (auto& slot : seen)
            threads.emplace_back([&slot] { slot = &TavoWordmark::outline(); });
    }
    for (const auto* p : seen)
        EXPECT_EQ(p, seen.front());
    EXPECT_FALSE(seen.front()->elements().empty());
}
