/*
 * Holds keychain items in a map and turns them to and from a JSON array with one object per item.
 * The constructor fills the map, the calls that look up or change items share one lock, and save
 * dumps the whole map. Loading and saving must agree on the field names and on null for an absent
 * group or comment.
 */
#include "FileKeychain.h"

#include "Platform/Text/Base64.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

namespace TestSupport {

namespace {

using Json = nlohmann::json;

// A query without a group matches only an item stored without one, not one whose group is empty.
std::tuple<std::string, std::string, std::optional<std::string>> keyOf(const Platform::KeychainQuery& query) {
    return {query.service, query.account, query.accessGroup};
}

}  // namespace

FileKeychain::FileKeychain(std::filesystem::path file) : file_(std::move(file)) {
    std::ifstream in(file_);
    if (!in) return;
    // A file that opens but holds no valid JSON, even an empty one, makes parse throw out of the
    // constructor.
    for (const auto& entry : Json::parse(in)) {
        Platform::KeychainItem item;
        // Base64 because JSON text must be UTF-8, which arbitrary bytes may not be.
        item.data = Platform::base64Decode(entry.at("data").get<std::string>()).value();
        if (entry.at("comment").is_string()) item.comment = entry["comment"].get<std::string>();
        std::optional<std::string> group;
        if (entry.at("group").is_string()) group = entry["group"].get<std::string>();
        items_[{entry.at("service"), entry.at("account"), group}] = std::move(item);
    }
}

std::optional<Platform::KeychainItem> FileKeychain::read(const Platform::KeychainQuery& query) {
    std::lock_guard guard(lock_);
    const auto found = items_.find(keyOf(query));
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

void FileKeychain::write(const Platform::KeychainQuery& query, const Platform::KeychainItem& item) {
    std::lock_guard guard(lock_);
    items_[keyOf(query)] = item;
}

void FileKeychain::remove(const Platform::KeychainQuery& query) {
    std::lock_guard guard(lock_);
    items_.erase(keyOf(query));
}

void FileKeychain::save() {
    std::lock_guard guard(lock_);
    Json entries = Json::array();
    for (const auto& [key, item] : items_) {
        const auto& [service, account, group] = key;
        entries.push_back({{"service", service},
                           {"account", account},
                           {"group", group ? Json(*group) : Json()},
                           {"data", Platform::base64Encode(item.data)},
                           {"comment", item.comment ? Json(*item.comment) : Json()}});
    }
    std::ofstream out(file_, std::ios::trunc);
    out << entries.dump();
    // A failed open or write leaves the stream failed, so this one check catches both.
    if (!out.flush()) throw std::runtime_error("cannot write " + file_.string());
}

}  // namespace TestSupport
