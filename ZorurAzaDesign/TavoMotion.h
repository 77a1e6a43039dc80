#pragma once

#include <array>

namespace ZorurAzaDesign {

// The two inner control points of a cubic timing curve from (0, 0) to (1, 1):
// x1, y1, x2, y2.
using ControlPoints = std::array<double, 4>;

enum class TimingCurve { linear, cubic };

// An animation as a value: its timing curve and duration in seconds. The
// control points mean something only for a cubic curve.
struct TavoAnimation {
    TimingCurve curve = TimingCurve::linear;
    ControlPoints points{0, 0, 1, 1};
    double duration = 0;
    bool operator==(const TavoAnimation&) const = default;
};

namespace TavoMotion {
inline constexpr double quick = 0.12;
inline constexpr double standard = 0.22;
inline constexpr double gentle = 0.36;
inline constexpr double patience = 0.4;

inline constexpr ControlPoints enterPoints{0.2, 0, 0, 1};
inline constexpr ControlPoints exitPoints{0.4, 0, 1, 1};
inline constexpr ControlPoints movePoints{0.4, 0, 0.2, 1};

constexpr TavoAnimation enter(double duration) { return {TimingCurve::cubic, enterPoints, duration}; }
constexpr TavoAnimation exit(double duration) { return {TimingCurve::cubic, exitPoints, duration}; }
constexpr TavoAnimation move(double duration) { return {TimingCurve::cubic, movePoints, duration}; }

// The variant of every animation under Reduce Motion.
inline constexpr TavoAnimation reducedFade{TimingCurve::linear, {0, 0, 1, 1}, 0.12};
}  // namespace TavoMotion

}  // namespace ZorurAzaDesign
