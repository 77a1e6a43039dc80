/*
 * Records drawing calls as a list of elements, with two flags and the subpath's start deciding
 * what a line or curve adds. moveTo sets all three; close clears only subpathOpen_, so the next
 * line or curve can start again from the kept point.
 */
#include "ZorurAzaDesign/VectorPath.h"

namespace ZorurAzaDesign {

void VectorPath::moveTo(PathPoint point) {
    elements_.push_back({PathElement::Kind::move, point, {}});
    hasCurrentPoint_ = true;
    subpathOpen_ = true;
    subpathStart_ = point;
}

void VectorPath::beginSubpathIfClosed() {
    // The move is recorded too: move, line, close, line is stored as move, line, close, move,
    // line.
    if (!subpathOpen_) moveTo(subpathStart_);
}

void VectorPath::lineTo(PathPoint point) {
    if (!hasCurrentPoint_) return;
    beginSubpathIfClosed();
    elements_.push_back({PathElement::Kind::line, point, {}});
}

void VectorPath::quadTo(PathPoint control, PathPoint point) {
    if (!hasCurrentPoint_) return;
    beginSubpathIfClosed();
    elements_.push_back({PathElement::Kind::quad, point, control});
}

void VectorPath::close() {
    if (!subpathOpen_) return;
    elements_.push_back({PathElement::Kind::close, {}, {}});
    subpathOpen_ = false;
}

VectorPath VectorPath::transformed(double scale, double dx, double dy) const {
    const auto map = [&](PathPoint p) { return PathPoint{p.x * scale + dx, p.y * scale + dy}; };
    VectorPath out = *this;
    for (auto& element : out.elements_) {
        element.point = map(element.point);
        element.control = map(element.control);
    }
    // Without this, a line added to the copy after a close would start at the unscaled point.
    out.subpathStart_ = map(subpathStart_);
    return out;
}

}  // namespace ZorurAzaDesign
