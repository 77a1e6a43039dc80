/*
 * Reads, writes and lists files for tests that compare a folder before and after some work.
 */
#include "tests/Support/FileContents.h"

#include "Platform/Files/WholeFile.h"

#include <sys/stat.h>

#include <fstream>
#include <set>

namespace TestSupport {

namespace {
// The largest fixture a test reads back (a few minutes of audio) is a few
// megabytes.
constexpr std::size_t largestReadBack = 256 << 20;
}  // namespace

std::string readFile(const std::filesystem::path& path) {
    // A failed read gives "", the same as an empty file, so a test that must tell them apart has
    // to check existence itself.
    return Platform::readWholeFile(path, Platform::FollowLinks::no, largestReadBack).value_or("");
}

void writeFile(const std::filesystem::path& path, std::string_view contents) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

std::string folderListing(const std::filesystem::path& folder) {
    // The set puts the lines in order, since a directory is iterated in no fixed order.
    std::set<std::string> lines;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // lstat describes a link itself and not its target.
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        lines.insert(entry.path().filename().string() + " " + std::to_string(info.st_size) + " " +
                     std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec));
    }
    std::string listing;
    for (const auto& line : lines)
        listing += line + "\n";
    return listing;
}

}  // namespace TestSupport
