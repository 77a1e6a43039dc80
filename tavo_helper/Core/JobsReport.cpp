/*
 * Turns one core answer into job counts that fall back to defaults on a wrong shape, using the
 * shared lenient readers for all but the list of failures.
 */
#include "tavo_helper/Core/JobsReport.h"

#include "tavo_helper/Core/LenientJson.h"

#include <nlohmann/json.hpp>

namespace tavo_helper {

JobsReport JobsReport::fromJson(const nlohmann::json& object) {
    JobsReport report;
    report.cleaned = lenientInteger(object, "cleaned");
    report.organized = lenientInteger(object, "organized");
    // Only the list's length counts; its items are not inspected.
    if (object.is_object())
        if (auto failed = object.find("failed"); failed != object.end() && failed->is_array())
            report.failed = static_cast<std::int64_t>(failed->size());
    report.held = lenientText(object, "held");
    return report;
}

}  // namespace tavo_helper
