/*
 * Keeps the defaults as a JSON object in memory and mirrors it to a file. The constructor loads
 * the file once, reads are then served from memory, and each set, or remove that finds its key,
 * rewrites the whole file. One mutex guards both the values and the writing, so the file follows
 * the order of the changes.
 */
#include "Platform/Defaults/FileDefaults.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/WholeFile.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/Log/Log.h"

#include <nlohmann/json.hpp>

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace Platform {

namespace {
// A few settings and one organisation id per person signed in here: a few
// kilobytes, far below this.
constexpr std::size_t largestDefaultsFile = 4 << 20;
}  // namespace

FileDefaults::FileDefaults(std::filesystem::path path)
    : path_(std::move(path)), values_(std::make_unique<nlohmann::json>(nlohmann::json::object())) {
    // With an error code the check does not throw; a path that cannot be examined is treated like
    // a missing file.
    std::error_code error;
    if (!std::filesystem::exists(path_, error)) return;  // none kept yet
    const auto text = readWholeFile(path_, FollowLinks::no, largestDefaultsFile);
    // Parsing without exceptions marks bad JSON as discarded, and unreadable text becomes null.
    // Neither is an object, so both take the same branch as a file holding, say, an array.
    auto read = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    if (!read.is_object()) {
        log(LogLevel::error, "the defaults in " + path_.string() + " cannot be read; starting without them");
        return;
    }
    *values_ = std::move(read);
}

// Defined here because deleting the values needs the full JSON type, which the header only
// forward-declares.
FileDefaults::~FileDefaults() = default;

std::filesystem::path FileDefaults::standardPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    if (config && *config && std::filesystem::path(config).is_absolute()) {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            // The user database supplies the home folder when HOME is unset or empty, with the
            // root folder as the last resort.
            const passwd* entry = ::getpwuid(::getuid());
            home = entry ? entry->pw_dir : "/";
        }
        base = std::filesystem::path(home) / ".config";
    }
    return base / "tavo-helper" / "defaults.json";
}

std::optional<nlohmann::json> FileDefaults::value(const std::string& key) const {
    std::lock_guard guard(lock_);
    auto found = values_->find(key);
    if (found == values_->end()) return std::nullopt;
    // Returns a copy, which stays valid after the lock is released.
    return *found;
}

void FileDefaults::set(const std::string& key, const nlohmann::json& value) {
    std::lock_guard guard(lock_);
    (*values_)[key] = value;
    write();
}

void FileDefaults::remove(const std::string& key) {
    std::lock_guard guard(lock_);
    // Removing a key that is not there leaves the file alone.
    if (values_->erase(key) > 0) write();
}

// The caller must already hold the lock, which is not recursive and so is not taken again here.
void FileDefaults::write() {
    // The value stays for this run; the next change tries to write again.
    bestEffort("cannot keep the defaults", [&] {
        // The folder comes first because the file is placed in it; a bare file name has no parent
        // to make.
        if (path_.has_parent_path()) createPrivateFolder(path_.parent_path());
        // Text that is not valid UTF-8 is written with replacement characters, where the default
        // handler would throw and nothing would be kept.
        replaceFileAtomically(path_, values_->dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    });
}

}  // namespace Platform
