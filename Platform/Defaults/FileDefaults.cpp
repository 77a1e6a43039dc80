#include "Platform/Defaults/FileDefaults.h"

#include "Platform/Files/AtomicFile.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>

namespace Platform {

FileDefaults::FileDefaults(std::filesystem::path path) : path_(std::move(path)) {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    auto read = nlohmann::json::parse(in, nullptr, false);
    if (read.is_object()) values_ = std::move(read);
}

std::filesystem::path FileDefaults::standardPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    if (config && *config && std::filesystem::path(config).is_absolute()) {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd* entry = ::getpwuid(::getuid());
            home = entry ? entry->pw_dir : "/";
        }
        base = std::filesystem::path(home) / ".config";
    }
    return base / "tavo-helper" / "defaults.json";
}

std::optional<nlohmann::json> FileDefaults::value(const std::string& key) const {
    std::lock_guard guard(lock_);
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return *found;
}

void FileDefaults::set(const std::string& key, const nlohmann::json& value) {
    std::lock_guard guard(lock_);
    values_[key] = value;
    write();
}

void FileDefaults::remove(const std::string& key) {
    std::lock_guard guard(lock_);
    if (values_.erase(key) > 0) write();
}

void FileDefaults::write() {
    try {
        if (path_.has_parent_path()) createPrivateFolder(path_.parent_path());
        replaceFileAtomically(path_, values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception&) {
        // The value stays for this run; the next change tries to write again.
    }
}

}  // namespace Platform
