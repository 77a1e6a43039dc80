#include "Platform/Sqlite/DatabaseSnapshots.h"

#include "Platform/Files/UniqueFd.h"
#include "Platform/Files/WriteAll.h"
#include "Platform/Sqlite/ForeignDatabase.h"
#include "Platform/Sqlite/SystemError.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

namespace Platform {
namespace {

namespace fs = std::filesystem;

// The whole of `from` into the new file `to` (0600); a failure to write
// is the cache's, one to read the database's.
void copyFile(const fs::path& from, const fs::path& to) {
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!source) throw systemError("cannot read", from, errno);
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) throw systemError("cannot read", from, errno);
    if (!S_ISREG(info.st_mode)) throw systemError("cannot read", from, EINVAL);
    UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!target) throw cacheError("cannot write", to, errno);
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw systemError("cannot read", from, errno);
        if (got == 0) break;
        if (!writeAll(target.get(), buffer.data(), static_cast<std::size_t>(got)))
            throw cacheError("cannot write", to, errno);
    }
}

// Folds the copied log into the copied database, so that readers open the
// copy as immutable: no lock, no shared-memory index, and no recovery that
// readers on several threads would otherwise race for ("database is locked").
void foldLog(const fs::path& database) {
    sqlite3* raw = nullptr;
    const std::string address = ForeignDatabase::uri(database.native(), "mode=rw");
    const int opened = sqlite3_open_v2(address.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> connection(raw, &sqlite3_close);
    if (opened != SQLITE_OK) throw ForeignDatabase::OpenError(raw ? sqlite3_errmsg(raw) : "open failed");
    if (sqlite3_exec(raw, "pragma journal_mode = delete", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw ForeignDatabase::OpenError(sqlite3_errmsg(raw));
}

}  // namespace

DatabaseSnapshot::DatabaseSnapshot(const fs::path& database, const fs::path& place)
    : folder_(place), database_(folder_.path() / "database") {
    // A failure here removes the folder with the member.
    copyFile(database, database_);
    copyFile(fs::path(database) += "-wal", fs::path(database_) += "-wal");
    foldLog(database_);
}

DatabaseSnapshot::~DatabaseSnapshot() = default;

DatabaseSnapshots::FileState DatabaseSnapshots::stateOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return {true,
            info.st_dev,
            info.st_ino,
            info.st_size,
            static_cast<long long>(info.st_mtim.tv_sec),
            info.st_mtim.tv_nsec};
}

std::shared_ptr<const DatabaseSnapshot> DatabaseSnapshots::current(const fs::path& database) {
    // Looked at before the copy: a change while copying shows at the next use.
    Key now{database, stateOf(database), stateOf(fs::path(database) += "-wal")};
    std::lock_guard lock(mutex_);
    if (snapshot_ && key_ == now) return snapshot_;
    // The old copy goes with the last connection still reading it.
    snapshot_.reset();
    key_.reset();
    snapshot_ = std::make_shared<const DatabaseSnapshot>(database, place_);
    key_ = std::move(now);
    ++taken_;
    return snapshot_;
}

std::size_t DatabaseSnapshots::taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
}

}  // namespace Platform
