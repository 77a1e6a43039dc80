// The data service's table "device_report": the last queue report each
// device pushed with a capture operation, read with GET "rest/v1/device_report".
#include "standins/server/CaptureWorld.h"

#include "Platform/Text/Iso8601.h"

#include <chrono>
#include <sstream>

namespace standins {
namespace {

Reply deviceReport(CaptureWorld& world, const Request& request) {
    if (!request.caller.userID) return Reply::error(401, "JWT expired or missing");
    std::optional<std::string> device;
    std::optional<std::string> select;
    for (const auto& [name, value] : request.query) {
        // The three characters "eq." are cut off, so "eq.phone" looks up "phone". A second device
        // or select, like any other parameter, falls through to the 400.
        if (name == "device" && value.starts_with("eq.") && !device) {
            device = value.substr(3);
        } else if (name == "select" && !select) {
            select = value;
        } else {
            return Reply::error(400, "unsupported filter on " + name);
        }
    }
    if (!device) return Reply::error(400, "the lookup needs device=eq.");
    std::lock_guard guard(world.lock);
    nlohmann::json rows = nlohmann::json::array();
    // The caller's own id is half of the key, so a person can read only reports from their own
    // devices. An unknown device answers an empty array, not an error.
    const auto found = world.deviceReports.find({*request.caller.userID, *device});
    if (found == world.deviceReports.end()) return Reply::json(200, rows);
    if (!select) {
        rows.push_back(found->second);
        return Reply::json(200, rows);
    }
    // Only the columns asked for, each null when the report lacks it.
    nlohmann::json row = nlohmann::json::object();
    // Splits at commas without trimming: "device,kind" gives two columns, and a space after the
    // comma would become part of the name.
    std::istringstream columns(*select);
    for (std::string column; std::getline(columns, column, ',');)
        row[column] = found->second.value(column, nlohmann::json());
    rows.push_back(row);
    return Reply::json(200, rows);
}

}  // namespace

// Returns silently when there is nothing to keep, so an "audio" or "row" without a report leaves
// the device's earlier one standing.
void keepDeviceReport(CaptureWorld& world, const Caller& caller, const nlohmann::json& body) {
    if (!caller.userID) return;
    const auto report = body.find("report");
    if (report == body.end() || !report->is_object()) return;
    const auto device = report->find("device");
    if (device == report->end() || !device->is_string()) return;
    nlohmann::json row = *report;
    const std::string now = Platform::formatIso8601(std::chrono::system_clock::now());
    // Both stamps share one reading of the clock and replace any values the device sent under
    // these names.
    row["pushed_at"] = now;
    row["received_at"] = now;
    // Replaces the whole row without merging, so a field absent from the newest report does not
    // linger from an older one.
    world.deviceReports[{*caller.userID, device->get<std::string>()}] = std::move(row);
}

void addDeviceReportRoutes(StandinServer& server, CaptureWorld& world) {
    CaptureWorld* w = &world;
    server.addRoute("GET", "rest/v1/device_report", [w](const Request& r) { return deviceReport(*w, r); });
}

}  // namespace standins
