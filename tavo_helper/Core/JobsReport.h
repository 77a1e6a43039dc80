#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tavo_helper {

// One background-jobs report of the core.
struct JobsReport {
    std::int64_t cleaned = 0;
    std::int64_t organized = 0;
    std::int64_t failed = 0;
    std::optional<std::string> held;

    // Lenient: counts 0 when missing or not integers, `failed` the length of
    // the list "failed", `held` when "held" is text.
    static JobsReport fromJson(const nlohmann::json& object);
    bool operator==(const JobsReport&) const = default;
};

}  // namespace tavo_helper
