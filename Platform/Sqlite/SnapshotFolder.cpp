#include "Platform/Sqlite/SnapshotFolder.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/Log/Log.h"
#include "Platform/Sqlite/ForeignDatabase.h"
#include "Platform/Sqlite/SystemError.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace Platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view prefix = "snapshot-";
constexpr const char* lockName = "lock";

// "snapshot-<pid>-": where a file system keeps locks per process, this
// process's own folders would lock again; they are never swept.
std::string ownPrefix() { return std::string(prefix) + std::to_string(::getpid()) + "-"; }

void makePlace(const fs::path& place) {
    try {
        createPrivateFolder(place);
    } catch (const std::system_error& error) {
        throw ForeignDatabase::CacheError(error.what());
    }
}

// A lock file: a regular file opened for writing (a FIFO or a folder in its
// place fails), without following a link. Sets errno when none.
UniqueFd openLock(int folder, const char* name, int create) {
    UniqueFd fd(::openat(folder, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | create, 0600));
    if (!fd) return fd;
    struct stat info {};
    const int error = ::fstat(fd.get(), &info) != 0 ? errno : (S_ISREG(info.st_mode) ? 0 : EINVAL);
    if (error == 0) return fd;
    fd.reset();
    errno = error;
    return fd;
}

UniqueFd openLock(const fs::path& file, int create) { return openLock(AT_FDCWD, file.c_str(), create); }

// An exclusive lock on the whole of `fd`, held until the descriptor closes.
// 0, or the errno: EAGAIN when another holds it and `wait` is false.
int lockFile(int fd, bool wait) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    int result = 0;
    do {
        result = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &whole);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return 0;
    return errno == EACCES ? EAGAIN : errno;
}

// The place's lock: "<place>.lock" beside it, so that the place holds
// snapshot folders alone.
fs::path placeLockPath(const fs::path& place) {
    const fs::path folder = place.has_filename() ? place : place.parent_path();
    return folder.parent_path() / (folder.filename().string() + ".lock");
}

// The place's lock, waited for; none, with errno set, when it cannot be had.
UniqueFd lockPlace(const fs::path& place) {
    UniqueFd lock = openLock(placeLockPath(place), O_CREAT);
    if (!lock) return lock;
    if (const int error = lockFile(lock.get(), true); error != 0) {
        lock.reset();
        errno = error;
    }
    return lock;
}

void removeFolder(const fs::path& folder) {
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) logFailure("snapshots: remove", std::make_exception_ptr(std::system_error(error, folder.string())));
}

// Whether the snapshot folder `entry` belongs to no running reader: a real
// folder (never a link) whose lock nobody holds, or that has no lock (a
// reader killed before it made one). Anything else is left alone.
bool isLeftover(const fs::path& entry, UniqueFd& held) {
    const UniqueFd folder(::open(entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return false;
    held = openLock(folder.get(), lockName, 0);
    if (!held) return errno == ENOENT;
    const int error = lockFile(held.get(), false);
    if (error != 0 && error != EAGAIN)
        logFailure("snapshots: lock",
                   std::make_exception_ptr(std::system_error(error, std::generic_category(), entry.string())));
    return error == 0;
}

// With the place locked: no folder is being made or removed meanwhile, so
// every snapshot folder whose lock can be taken belongs to no running reader.
void sweep(const fs::path& place) {
    std::error_code error;
    for (fs::directory_iterator it(place, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (!name.starts_with(prefix) || name.starts_with(ownPrefix())) continue;
        UniqueFd held;  // kept until the folder is gone
        if (!isLeftover(it->path(), held)) continue;
        removeFolder(it->path());
        log(LogLevel::info, "snapshots: removed " + name + ", left by an earlier run");
    }
}

}  // namespace

fs::path snapshotsFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // The XDG rules ignore a relative value.
    if (cache && fs::path(cache).is_absolute()) return fs::path(cache) / "tavo-helper" / "snapshots";
    fs::path home;
    if (const char* value = std::getenv("HOME"); value && *value) {
        home = value;
    } else {
        const passwd* account = ::getpwuid(::getuid());
        home = account && account->pw_dir ? account->pw_dir : "/";
    }
    return home / ".cache" / "tavo-helper" / "snapshots";
}

void removeLeftoverSnapshots(const fs::path& place) {
    struct stat info {};
    if (::lstat(place.c_str(), &info) != 0 && errno == ENOENT) return;  // never made: nothing was left
    const UniqueFd lock = lockPlace(place);
    if (!lock) {
        logFailure("snapshots: lock",
                   std::make_exception_ptr(std::system_error(errno, std::generic_category(), place.string())));
        return;
    }
    sweep(place);
}

SnapshotFolder::SnapshotFolder(const fs::path& place) {
    makePlace(place);
    const UniqueFd placeLock = lockPlace(place);
    if (!placeLock) throw cacheError("cannot lock", placeLockPath(place), errno);
    sweep(place);
    std::string pattern = (place / (ownPrefix() + "XXXXXX")).string();
    // mkdtemp makes the folder 0700 and fails rather than take one that exists.
    if (::mkdtemp(pattern.data()) == nullptr) throw cacheError("cannot make", pattern, errno);
    path_ = pattern;
    lock_ = openLock(path_ / lockName, O_CREAT | O_EXCL);
    const int error = lock_ ? lockFile(lock_.get(), false) : errno;
    if (error != 0) {
        removeFolder(path_);
        throw cacheError("cannot lock", path_ / lockName, error);
    }
}

SnapshotFolder::~SnapshotFolder() {
    // Removed under the place's lock and its own, so that no sweep takes it
    // for a leftover half way.
    const UniqueFd placeLock = lockPlace(path_.parent_path());
    if (!placeLock)
        logFailure("snapshots: lock", std::make_exception_ptr(std::system_error(errno, std::generic_category(),
                                                                                path_.parent_path().string())));
    removeFolder(path_);
}

void SnapshotFolder::check(const fs::path& place) { const SnapshotFolder probe(place); }

}  // namespace Platform
