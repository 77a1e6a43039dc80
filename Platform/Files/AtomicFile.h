#pragma once

#include <filesystem>
#include <string_view>

namespace Platform {

// Replaces `path` with `contents` in one step: the bytes go to a temporary
// file in the same folder, are flushed to disk and renamed over the old
// file, so a reader sees the old file or the new one, never a part. The new
// file gets `mode`. Throws std::system_error; the old file is then untouched.
void replaceFileAtomically(const std::filesystem::path& path, std::string_view contents,
                           std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write);

// Creates `folder` and its missing parents; a folder this call creates gets
// `mode` (0700 by default: the folders hold secrets or personal data), and
// its parent is synced, so that the new name survives a power loss.
// Throws std::system_error, ENOTDIR when something other than a folder is
// in the place of `folder` or of one of its parents.
void createPrivateFolder(const std::filesystem::path& folder,
                         std::filesystem::perms mode = std::filesystem::perms::owner_all);

}  // namespace Platform
