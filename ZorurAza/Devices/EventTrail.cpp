#include "ZorurAza/Devices/EventTrail.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/WholeFile.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/Text/Iso8601.h"
#include "ZorurAza/Devices/DataFolders.h"

#include "Platform/Desktop/SupportFolder.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>

namespace ZorurAza {
namespace {

// A trail keeps its last lines of a few hundred bytes each; one over this
// is read as empty and starts again rather than filling the memory.
constexpr std::size_t largestTrail = 16 << 20;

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

// The lines of `text`, empty ones left out; views into it.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty()) lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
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
    line["at"] = Platform::formatIso8601Seconds(at);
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
    const std::string old = Platform::readWholeFile(url_, Platform::FollowLinks::no, largestTrail).value_or("");
    auto lines = splitLines(old);
    std::size_t before = lines.size();
    lines.push_back(escaped);
    if (static_cast<std::int64_t>(before) >= limit_ && limit_ > 0) {
        lines.erase(lines.begin(), lines.end() - limit_);
    }
    std::string contents;
    contents.reserve(old.size() + escaped.size() + 1);
    for (auto kept : lines) {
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
    const std::string text = Platform::readWholeFile(url_, Platform::FollowLinks::no, largestTrail).value_or("");
    for (auto line : splitLines(text)) {
        auto value = nlohmann::json::parse(line, nullptr, false);
        if (value.is_object()) rows.push_back(std::move(value));
    }
    return rows;
}

}  // namespace ZorurAza
