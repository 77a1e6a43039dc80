#pragma once

#include <filesystem>
#include <string>

namespace Platform {

// A fresh folder under the system's temporary folder that only this user may
// enter (0700), for files that must not be seen by others; removed with
// everything in it when the object goes (a failure to remove it is logged).
class PrivateTemporaryFolder {
public:
    // Named `prefix` and six random letters, never one that already exists.
    // Throws std::system_error ("cannot make <folder>").
    explicit PrivateTemporaryFolder(const std::string& prefix);
    ~PrivateTemporaryFolder();
    PrivateTemporaryFolder(const PrivateTemporaryFolder&) = delete;
    PrivateTemporaryFolder& operator=(const PrivateTemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace Platform
