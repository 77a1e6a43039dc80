/*
 * Opens files and checks folders by examining what is really there before it is used. The open
 * adds flags that refuse links and avoid waiting, then the descriptor itself is inspected, made
 * blocking and, if asked, emptied. Every refusal leaves through one throwing helper, and a
 * descriptor already open is closed by its owner on the way out.
 */
#include "Platform/Files/OwnFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace Platform {
namespace {

[[noreturn]] void fail(int code, const std::string& what) {
    throw std::system_error(code, std::generic_category(), what);
}

}  // namespace

UniqueFd openOwnFile(const std::filesystem::path& path, int flags, mode_t mode) {
    // Truncation is held back from the open, which would otherwise empty the file before its type
    // is known.
    const bool cut = (flags & O_TRUNC) != 0;
    UniqueFd fd(::open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (!fd) {
        // O_NOFOLLOW refuses a link with ELOOP; a FIFO opened for writing
        // with no reader gives ENXIO: neither is a file of ours.
        if (errno == ENXIO) fail(EINVAL, "not a regular file: " + path.string());
        fail(errno, (errno == ELOOP ? "a symbolic link, not followed: " : "cannot open ") + path.string());
    }
    struct stat status {};
    // Asking the descriptor rather than the path means a name swapped after the open cannot change
    // the answer.
    if (::fstat(fd.get(), &status) != 0) fail(errno, "cannot look at " + path.string());
    if (!S_ISREG(status.st_mode)) fail(EINVAL, "not a regular file: " + path.string());
    const int now = ::fcntl(fd.get(), F_GETFL);
    if (now < 0 || ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK) != 0)
        fail(errno, "cannot make blocking " + path.string());
    if (cut && status.st_size > 0 && ::ftruncate(fd.get(), 0) != 0) fail(errno, "cannot cut " + path.string());
    return fd;
}

void requireOwnFolder(const std::filesystem::path& folder) {
    struct stat status {};
    // Unlike stat, lstat describes a link itself, so the link test below can match.
    if (::lstat(folder.c_str(), &status) != 0) fail(errno, "cannot look at " + folder.string());
    if (S_ISLNK(status.st_mode)) fail(ENOTDIR, "a symbolic link, not a folder of ours: " + folder.string());
    if (!S_ISDIR(status.st_mode)) fail(ENOTDIR, "not a folder: " + folder.string());
    if (status.st_uid != ::geteuid()) fail(EPERM, "another user's folder: " + folder.string());
}

}  // namespace Platform
