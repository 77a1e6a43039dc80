#pragma once

#include "Platform/Files/UniqueFd.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// A hidden temporary file beside `destination` (".name.XXXXXX" in the same
// folder, so that the rename stays on one file system) that later takes the
// destination's place in one step. The caller writes it through `fd()`, and
// pushes it to disk and closes it before `replace()`. It is removed when the
// object goes without having replaced the destination.
class ReplacementFile {
public:
    // Throws std::system_error when the file cannot be created.
    explicit ReplacementFile(std::filesystem::path destination);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    UniqueFd& fd() { return fd_; }
    const std::string& path() const { return path_; }

    // Renames the file over the destination and makes the rename durable.
    // Throws std::system_error when the rename fails.
    void replace();

    // For the name of such a temporary file (".<name>.XXXXXX"), which a
    // process killed before its rename leaves behind, the destination's
    // name; none for any other file name.
    static std::optional<std::string_view> destinationOf(std::string_view fileName);

private:
    std::filesystem::path destination_;
    std::filesystem::path folder_;
    std::string path_;
    UniqueFd fd_;
    bool replaced_ = false;
};

}  // namespace Platform
