#pragma once

#include <vector>

namespace ZorurAzaDesign {

struct PathPoint {
    double x = 0;
    double y = 0;
    bool operator==(const PathPoint&) const = default;
};

struct PathRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// One step of an outline. `control` is read only for a quadratic curve;
// `point` is unused by a close.
struct PathElement {
    enum class Kind { move, line, quad, close };
    Kind kind = Kind::move;
    PathPoint point;
    PathPoint control;
    bool operator==(const PathElement&) const = default;
};

// An outline of straight lines and quadratic curves, as a toolkit path
// records it: a line or curve with no current point is dropped; closing
// returns the current point to the start of the subpath, and the next line
// begins a new subpath there.
class VectorPath {
public:
    void moveTo(PathPoint point);
    void lineTo(PathPoint point);
    void quadTo(PathPoint control, PathPoint point);
    // Does nothing when no subpath is open.
    void close();

    const std::vector<PathElement>& elements() const { return elements_; }

    // Every point scaled by `scale` about the origin, then moved by (dx, dy).
    VectorPath transformed(double scale, double dx, double dy) const;

private:
    void beginSubpathIfClosed();

    std::vector<PathElement> elements_;
    bool hasCurrentPoint_ = false;
    bool subpathOpen_ = false;
    PathPoint subpathStart_;
};

}  // namespace ZorurAzaDesign
