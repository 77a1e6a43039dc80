#include "Platform/Files/WholeFile.h"

#include "Platform/Files/UniqueFd.h"
#include "Platform/Log/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace Platform {

namespace {

void skipped(const std::filesystem::path& path, std::string_view what) {
    log(LogLevel::error, "files: " + path.filename().string() + " is " + std::string(what) + ", not read");
}

void tooLarge(const std::filesystem::path& path, std::size_t limit) {
    skipped(path, "larger than " + std::to_string(limit) + " bytes");
}

std::optional<std::string> readOpened(int at, const std::filesystem::path& path, FollowLinks follow,
                                      std::size_t limit) {
    // Non-blocking, so that opening a FIFO or a device returns at once and is
    // refused below instead of waiting for a writer.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow == FollowLinks::no ? O_NOFOLLOW : 0);
    UniqueFd fd(::openat(at, path.c_str(), flags));
    if (!fd) {
        if (errno == ELOOP && follow == FollowLinks::no) skipped(path, "a symbolic link");
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return std::nullopt;
    if (!S_ISREG(status.st_mode)) {
        skipped(path, S_ISDIR(status.st_mode) ? "a folder" : "not a regular file");
        return std::nullopt;
    }
    // The stated size only refuses a file at once; it is never allocated,
    // as a sparse file may claim terabytes it does not hold.
    if (static_cast<std::uintmax_t>(status.st_size) > limit) {
        tooLarge(path, limit);
        return std::nullopt;
    }
    std::string contents;
    char chunk[16384];
    while (true) {
        // One byte past the limit tells a file that grew while read.
        const std::size_t room = limit - std::min(limit, contents.size());
        const ssize_t got = ::read(fd.get(), chunk, std::min(sizeof chunk, room == SIZE_MAX ? room : room + 1));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;  // a read error midway
        }
        if (got == 0) return contents;
        contents.append(chunk, static_cast<std::size_t>(got));
        if (contents.size() > limit) {
            tooLarge(path, limit);
            return std::nullopt;
        }
    }
}

}  // namespace

std::optional<std::string> readWholeFile(const std::filesystem::path& path, FollowLinks follow, std::size_t limit) {
    return readOpened(AT_FDCWD, path, follow, limit);
}

std::optional<std::string> readWholeFileAt(int folder, const std::filesystem::path& name, FollowLinks follow,
                                           std::size_t limit) {
    // A name with a folder in it would be looked up past the handle.
    if (name.empty() || name.has_parent_path() || name.is_absolute()) {
        skipped(name, "not a plain name");
        return std::nullopt;
    }
    return readOpened(folder, name, follow, limit);
}

}  // namespace Platform
