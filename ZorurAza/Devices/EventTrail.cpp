#include "ZorurAza/Devices/EventTrail.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Log/BestEffort.h"
#include "ZorurAza/Devices/DataFolders.h"
#include "ZorurAza/Devices/SecondsTime.h"

#include "Platform/Desktop/SupportFolder.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

namespace ZorurAza {
namespace {

// Whether JSON text can hold the value: no raw bytes, no NaN or infinity.
bool fitsJSON(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded:
            return false;
        case nlohmann::json::value_t::number_float:
            return std::isfinite(value.get<double>());
        case nlohmann::json::value_t::object:
        case nlohmann::json::value_t::array:
            for (const auto& item : value) {
                if (!fitsJSON(item)) return false;
            }
            return true;
        default:
            return true;
    }
}

// The lines of the file, empty ones left out; none read when it is missing.
std::vector<std::string> readLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream file(path, std::ios::binary);
    if (!file) return lines;
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace

EventTrail::EventTrail(std::filesystem::path url, std::int64_t limit) : url_(std::move(url)), limit_(limit) {}

EventTrail EventTrail::inSupport(const std::string& name, std::int64_t limit) {
    return inSupport(name, limit, Platform::processEnvironment());
}

EventTrail EventTrail::inSupport(const std::string& name, std::int64_t limit,
                                 const std::map<std::string, std::string>& environment) {
    auto support = applicationSupport(environment);
    std::error_code error;
    if (Platform::bestEffort("event trail folder", [&] { Platform::createPrivateFolder(support); })) {
        return EventTrail(support / name, limit);
    }
    return EventTrail(std::filesystem::temp_directory_path(error) / name, limit);
}

void EventTrail::append(std::string_view event, const nlohmann::json& fields, Platform::SystemTime at) {
    nlohmann::json line = fields.is_object() ? fields : nlohmann::json::object();
    line["event"] = std::string(event);
    line["at"] = formatSecondsIso8601(at);
    if (!fields.is_object() || !fitsJSON(line)) return;
    std::string text;
    try {
        // Keys come sorted: the object keeps them in order.
        text = line.dump();
    } catch (const nlohmann::json::exception& error) {
        Platform::logFailure("event trail", std::make_exception_ptr(error));
        return;
    }
    // As the trail has always been written: each "/" escaped. A "/" can only
    // stand inside a text in compact JSON, so this changes no structure.
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }

    std::lock_guard guard(lock_);
    auto lines = readLines(url_);
    std::size_t before = lines.size();
    lines.push_back(std::move(escaped));
    if (static_cast<std::int64_t>(before) >= limit_ && limit_ > 0) {
        lines.erase(lines.begin(), lines.end() - limit_);
    }
    std::string contents;
    for (const auto& kept : lines) {
        contents += kept;
        contents += '\n';
    }
    Platform::bestEffort("event trail", [&] {
        if (url_.has_parent_path()) std::filesystem::create_directories(url_.parent_path());
        Platform::replaceFileAtomically(url_, contents);
    });
}

std::vector<nlohmann::json> EventTrail::rows() const {
    std::lock_guard guard(lock_);
    std::vector<nlohmann::json> rows;
    for (const auto& line : readLines(url_)) {
        auto value = nlohmann::json::parse(line, nullptr, false);
        if (value.is_object()) rows.push_back(std::move(value));
    }
    return rows;
}

}  // namespace ZorurAza
