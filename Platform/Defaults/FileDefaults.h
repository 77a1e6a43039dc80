#pragma once

#include "Platform/Defaults/Defaults.h"

#include <filesystem>
#include <memory>
#include <mutex>

namespace Platform {

// Defaults in one JSON object file, read when made and replaced atomically
// on every change (0600, in a folder made 0700). A file that cannot be read
// starts the defaults empty, and a change that cannot be written stays for
// the run; both are logged.
class FileDefaults : public Defaults {
public:
    explicit FileDefaults(std::filesystem::path path);
    ~FileDefaults() override;
    FileDefaults(const FileDefaults&) = delete;
    FileDefaults& operator=(const FileDefaults&) = delete;

    // $XDG_CONFIG_HOME/tavo-helper/defaults.json, with ~/.config in place of
    // an unset or relative $XDG_CONFIG_HOME.
    static std::filesystem::path standardPath();

    const std::filesystem::path& path() const { return path_; }

    std::optional<nlohmann::json> value(const std::string& key) const override;
    void set(const std::string& key, const nlohmann::json& value) override;
    void remove(const std::string& key) override;

private:
    void write();

    std::filesystem::path path_;
    mutable std::mutex lock_;
    std::unique_ptr<nlohmann::json> values_;  // an object
};

}  // namespace Platform
