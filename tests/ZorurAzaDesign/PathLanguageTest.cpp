#include "ZorurAzaDesign/PathLanguage.h"

#include <gtest/gtest.h>

using namespace ZorurAzaDesign;
using Kind = PathElement::Kind;

namespace {

PathElement move(double x, double y) { return {Kind::move, {x, y}, {}}; }
PathElement line(double x, double y) { return {Kind::line, {x, y}, {}}; }
PathElement quad(double cx, double cy, double x, double y) { return {Kind::quad, {x, y}, {cx, cy}}; }
PathElement close() { return {Kind::close, {}, {}}; }

}  // namespace

namespace ZorurAzaDesign {
void PrintTo(const PathElement& e, std::ostream* out) {
    *out << "MLQZ"[static_cast<int>(e.kind)] << "(" << e.point.x << "," << e.point.y << " c " << e.control.x << ","
         << e.control.y << ")";
}
}  // namespace ZorurAzaDesign

TEST(PathLanguage, ReadsCommandsAndNumbers) {
    struct Case {
        const char* text;
        std::vector<PathElement> expected;
    };
    const Case cases[] = {
        {"M 0 0 L 10 0 10 10 Z", {move(0, 0), line(10, 0), line(10, 10), close()}},
        // The end of the string closes the open subpath.
        {"M0,0 10,10", {move(0, 0), line(10, 10), close()}},
        // Three numbers are not a curve.
        {"M0 0Q1 2 3", {move(0, 0), close()}},
        {"M0 0Q1 2 3 4 5 6 7", {move(0, 0), quad(1, 2, 3, 4), close()}},
        // A single number moves nowhere.
        {"M5", {}},
        // A minus sign starts a number of its own.
        {"M0 0L1-2", {move(0, 0), line(1, -2), close()}},
        {"M0 0L10-20-3.5.5", {move(0, 0), line(10, -20), close()}},
        // A lower-case letter spoils its token, which vanishes; so does a lone minus.
        {"M0 0L1m 2 3 4", {move(0, 0), line(2, 3), close()}},
        {"M0 0L - 1 2", {move(0, 0), line(1, 2), close()}},
        // An unpaired last number is ignored; a new M closes the subpath before it.
        {"M0 0 1 1 2M5 5L6 6 7", {move(0, 0), line(1, 1), close(), move(5, 5), line(6, 6), close()}},
        // A line after a close starts again from the subpath's start.
        {"M1 1L2 2ZL3 3", {move(1, 1), line(2, 2), close(), move(1, 1), line(3, 3), close()}},
        // A line with no current point is dropped.
        {"L1 1", {}},
        {"+1.5e1 2", {move(15, 2), close()}},
        {"M inf 0 nan 1 1 1", {move(0, 1), line(1, 1), close()}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsePathLanguage(c.text).elements(), c.expected) << c.text;
}
