#include "Platform/Sqlite/SnapshotFolder.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/Log/Log.h"
#include "Platform/Sqlite/ForeignDatabase.h"
#include "Platform/Sqlite/SystemError.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace Platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view prefix = "snapshot-";

// "snapshot-<pid>-": where locks are emulated per process (NFS), this
// process's own folders would lock again; they are never swept.
std::string ownPrefix() { return std::string(prefix) + std::to_string(::getpid()) + "-"; }

void makePlace(const fs::path& place) {
    try {
        createPrivateFolder(place);
    } catch (const std::system_error& error) {
        throw ForeignDatabase::OpenError(error.what());
    }
}

UniqueFd openFolder(const fs::path& folder) {
    return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

int lockFolder(int fd, int how) {
    int result = 0;
    do {
        result = ::flock(fd, how);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

void removeFolder(const fs::path& folder) {
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) logFailure("snapshots: remove", std::make_exception_ptr(std::system_error(error, folder.string())));
}

// With the place locked: no folder is being made meanwhile, so every
// snapshot folder that can be locked belongs to no running reader.
void sweep(const fs::path& place) {
    std::error_code error;
    for (fs::directory_iterator it(place, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (!name.starts_with(prefix) || name.starts_with(ownPrefix())) continue;
        const UniqueFd folder = openFolder(it->path());
        if (!folder || lockFolder(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;  // held, or no folder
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
    const UniqueFd folder = openFolder(place);
    if (!folder) return;  // never made: nothing was left
    if (const int error = lockFolder(folder.get(), LOCK_EX); error != 0) {
        logFailure("snapshots: lock", std::make_exception_ptr(std::system_error(error, std::generic_category())));
        return;
    }
    sweep(place);
}

SnapshotFolder::SnapshotFolder(const fs::path& place) {
    makePlace(place);
    const UniqueFd placeLock = openFolder(place);
    if (!placeLock) throw systemError("cannot open", place, errno);
    if (const int error = lockFolder(placeLock.get(), LOCK_EX); error != 0)
        throw systemError("cannot lock", place, error);
    sweep(place);
    std::string pattern = (place / (ownPrefix() + "XXXXXX")).string();
    // mkdtemp makes the folder 0700 and fails rather than take one that exists.
    if (::mkdtemp(pattern.data()) == nullptr) throw systemError("cannot make", pattern, errno);
    path_ = pattern;
    lock_ = openFolder(path_);
    const int error = lock_ ? lockFolder(lock_.get(), LOCK_EX | LOCK_NB) : errno;
    if (error != 0) {
        removeFolder(path_);
        throw systemError("cannot lock", path_, error);
    }
}

SnapshotFolder::~SnapshotFolder() {
    // Removed while still locked, so that no sweep races for it.
    removeFolder(path_);
}

void SnapshotFolder::check(const fs::path& place) {
    makePlace(place);
    if (::faccessat(AT_FDCWD, place.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        throw systemError("cannot write", place, errno);
}

}  // namespace Platform
