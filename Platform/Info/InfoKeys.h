#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <filesystem>

namespace Platform {

// The build's Info keys ("CFBundleVersion", "NotesSupabaseURL", "NotesAnonKey", "NotesAppURL",
// "NotesKeychainGroup"): a JSON object the build writes beside the
// executable. A key the build was not configured with is absent.
class InfoKeys {
public:
    static constexpr const char* fileName = "tavo-helper-info.json";
    // The build writes a handful of keys, a few hundred bytes: a larger file is none of ours.
    static constexpr std::size_t largestFile = std::size_t{1} << 20;

    // The object in `file`; an empty object when the file is missing or is
    // not a JSON object (logged, since the helper then has no store address).
    static nlohmann::json read(const std::filesystem::path& file);
    // The object beside the running executable.
    static nlohmann::json besideExecutable();
};

}  // namespace Platform
