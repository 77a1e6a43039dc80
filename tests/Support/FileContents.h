#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace TestSupport {

// The whole of a file as bytes in a string; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Replaces the file's contents with `contents`.
void writeFile(const std::filesystem::path& path, std::string_view contents);

// The entries of a folder, one "<name> <size> <modification time>" line
// each in name order: equal listings mean nothing was added, removed or
// rewritten there.
std::string folderListing(const std::filesystem::path& folder);

}  // namespace TestSupport
