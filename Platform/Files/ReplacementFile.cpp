/*
 * Carries a file from a temporary name to its final one. The constructor creates it, the caller
 * fills it through the descriptor, and the rename then decides whether the destructor still has a
 * file to delete.
 */
#include "Platform/Files/ReplacementFile.h"

#include "Platform/Files/SyncFolder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace Platform {

// The folder and the path are derived from members initialised before them, so the declaration
// order in the class matters.
ReplacementFile::ReplacementFile(std::filesystem::path destination)
    : destination_(std::move(destination)),
      folder_(destination_.has_parent_path() ? destination_.parent_path() : std::filesystem::path(".")),
      path_((folder_ / ("." + destination_.filename().string() + ".XXXXXX")).string()) {
    fd_.reset(::mkostemp(path_.data(), O_CLOEXEC));
    if (!fd_) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot create a temporary file beside " + destination_.string());
    }
}

std::optional<std::string_view> ReplacementFile::destinationOf(std::string_view fileName) {
    // mkostemp's six letters and digits.
    constexpr std::size_t suffix = 6;
    // The shortest match has nine characters, such as ".a.XXXXXX": two dots, one letter of name
    // and the suffix.
    if (fileName.size() < 1 + 1 + 1 + suffix || fileName.front() != '.') return std::nullopt;
    const std::string_view random = fileName.substr(fileName.size() - suffix);
    if (fileName[fileName.size() - suffix - 1] != '.' || !std::all_of(random.begin(), random.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        })) {
        return std::nullopt;
    }
    // For ".key.a1B2c3", eleven characters, this takes 11 - 1 - 6 - 1 = 3 from index 1: "key".
    return fileName.substr(1, fileName.size() - 1 - suffix - 1);
}

ReplacementFile::~ReplacementFile() {
    fd_.reset();
    if (!replaced_) ::unlink(path_.c_str());
}

void ReplacementFile::replace() {
    if (::rename(path_.c_str(), destination_.c_str()) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot replace " + destination_.string());
    }
    // Set before the sync, which may throw: the temporary name is already gone, so the destructor
    // has nothing to unlink.
    replaced_ = true;
    // Make the rename itself durable; until then a power loss may undo it,
    // which the caller must hear of.
    syncFolder(folder_);
}

}  // namespace Platform
