#include "ZorurAzaMail/MailStores.h"

#include "Platform/Files/UniqueFd.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/Sqlite/ForeignDatabase.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>

namespace ZorurAzaMail {
namespace {

// The file system's refusal of this process: what the Mac reports as a
// missing Full Disk Access grant.
bool isRefusal(int error) { return error == EPERM || error == EACCES; }

MailStores::Access fromErrno(int error) {
    return isRefusal(error) ? MailStores::Access::blocked : MailStores::Access::absent;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

MailStores::Access listFolder(const std::filesystem::path& path) {
    Platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fromErrno(errno);
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd.get()));
    if (!dir) return fromErrno(errno);
    fd.release();
    for (;;) {
        errno = 0;
        if (::readdir(dir.get()) != nullptr) continue;
        return errno == 0 ? MailStores::Access::readable : fromErrno(errno);
    }
}

enum class DatabaseCheck { reads, refused, noCopy };

// Whether the Messages database can be read as a database: a file that the
// system lets this process open but SQLite cannot read would otherwise pass
// for a store with nothing in it.
DatabaseCheck opensAsDatabase(const std::filesystem::path& path, const Platform::DatabaseSnapshots* snapshots) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return DatabaseCheck::reads;  // not ours to judge
    try {
        const auto database = snapshots ? Platform::ForeignDatabase::openForProbe(path, *snapshots)
                                        : Platform::ForeignDatabase::openForProbe(path);
        sqlite3_stmt* raw = nullptr;
        const int prepared =
            sqlite3_prepare_v2(database.handle(), "select count(*) from sqlite_master", -1, &raw, nullptr);
        const int stepped = prepared == SQLITE_OK ? sqlite3_step(raw) : prepared;
        const std::string message = database.message();
        sqlite3_finalize(raw);
        if (stepped == SQLITE_ROW) return DatabaseCheck::reads;
        Platform::logFailure(
            "messages store",
            std::make_exception_ptr(std::runtime_error("cannot read " + path.string() + ": " + message)));
        return DatabaseCheck::refused;
    } catch (const Platform::ForeignDatabase::CacheError&) {
        Platform::logFailure("messages store: the copy's cache folder", std::current_exception());
        return DatabaseCheck::noCopy;
    } catch (const Platform::ForeignDatabase::OpenError&) {
        Platform::logFailure("messages store", std::current_exception());
        return DatabaseCheck::refused;
    }
}

bool pathExists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

MailStores MailStores::inHome(const std::filesystem::path& home) {
    return {home / "Library" / "Mail", home / "Library" / "Messages" / "chat.db"};
}

MailStores::Access MailStores::probe(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return listFolder(path);
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer that never comes.
    Platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return fromErrno(errno);
    return Access::readable;
}

MailStores::Access MailStores::access() const {
    Access answer = Access::absent;
    bool noCopy = false;
    for (const auto* path : {&messagesDatabase, &mailRoot}) {
        const bool there = pathExists(*path);
        const Access probed = probe(*path);
        if (probed == Access::blocked) return Access::blocked;
        if (there && path == &messagesDatabase) {
            // Unlike Mail's files, the database is read by SQLite: one it
            // cannot read is refused as well, not taken for an empty store.
            const auto check = opensAsDatabase(*path, snapshots.get());
            if (check == DatabaseCheck::refused) return Access::blocked;
            noCopy = check == DatabaseCheck::noCopy;
        }
        // A store that is there but fails for another reason still counts.
        if (there) answer = Access::readable;
    }
    // A refusal still comes first: a grant is needed whatever the cache.
    return noCopy ? Access::cacheUnwritable : answer;
}

std::string_view rawValue(MailStores::Access access) {
    switch (access) {
        case MailStores::Access::readable:
            return "readable";
        case MailStores::Access::blocked:
            return "blocked";
        case MailStores::Access::absent:
            return "absent";
        case MailStores::Access::cacheUnwritable:
            return "cacheUnwritable";
    }
    return "absent";
}

std::optional<MailStores::Access> mailStoresAccess(std::string_view raw) {
    if (raw == "readable") return MailStores::Access::readable;
    if (raw == "blocked") return MailStores::Access::blocked;
    if (raw == "absent") return MailStores::Access::absent;
    if (raw == "cacheUnwritable") return MailStores::Access::cacheUnwritable;
    return std::nullopt;
}

}  // namespace ZorurAzaMail
