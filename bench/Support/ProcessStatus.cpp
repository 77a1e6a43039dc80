/*
 * Scans the status file for a line starting with the name and its colon, so a longer field name
 * cannot match; stoll skips the padding and stops before the unit.
 */
#include "bench/Support/ProcessStatus.h"

#include <fstream>
#include <stdexcept>
#include <string>

namespace BenchSupport {

std::int64_t statusKiB(std::string_view field) {
    const std::string name = std::string(field) + ":";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(name)) return std::stoll(line.substr(name.size()));
    throw std::runtime_error("bench: no " + name + " in /proc/self/status");
}

}  // namespace BenchSupport
