#pragma once

#include <vector>

namespace BenchSupport {

// The middle of `values` in order; for an even count, the mean of the two
// middle ones. Throws std::invalid_argument when there are none.
double median(std::vector<double> values);

}  // namespace BenchSupport
