/*
 * Sorts its own copy and reads the middle: {4, 1, 3, 2} has middle index 2 and gives (2 + 3) / 2 =
 * 2.5.
 */
#include "bench/Support/Median.h"

#include <algorithm>
#include <stdexcept>

namespace BenchSupport {

double median(std::vector<double> values) {
    if (values.empty()) throw std::invalid_argument("bench: the median of no values");
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace BenchSupport
