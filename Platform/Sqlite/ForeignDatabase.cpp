/*
 * Opens SQLite files for reading, either to read rows or merely to probe access. Both paths insist
 * on a regular file, then look for a "-wal" beside it. Without one they open the file itself; with
 * one, a read opens a snapshot, shared or made for this call, while a probe only checks that a
 * snapshot could be made. Both end in openAt, which binds the connection to the snapshot it reads,
 * if any.
 */
#include "Platform/Sqlite/ForeignDatabase.h"

#include "Platform/Files/UniqueFd.h"
#include "Platform/Sqlite/SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Platform {
namespace {

namespace fs = std::filesystem;

bool allowedInPath(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating zero of its list, so a zero byte has to be ruled out
    // first.
    return c != '\0' && std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
}

// Follows symbolic links, so a link to a regular file passes. `error` becomes 0, the errno of
// stat, or EINVAL for a folder, FIFO or device.
bool isRegularFile(const fs::path& path, int& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = errno;
        return false;
    }
    error = S_ISREG(info.st_mode) ? 0 : EINVAL;
    return error == 0;
}

}  // namespace

ForeignDatabase::ForeignDatabase(std::shared_ptr<const DatabaseSnapshot> snapshot,
                                 std::unique_ptr<sqlite3, Closer> connection)
    : snapshot_(std::move(snapshot)), connection_(std::move(connection)) {}
ForeignDatabase::ForeignDatabase(ForeignDatabase&&) noexcept = default;
ForeignDatabase& ForeignDatabase::operator=(ForeignDatabase&&) noexcept = default;
ForeignDatabase::~ForeignDatabase() = default;

std::string ForeignDatabase::uri(std::string_view path, std::string_view options) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text = "file:";
    text.reserve(text.size() + path.size() + options.size() + 1);
    for (const char raw : path) {
        // Where char is signed, a byte above 0x7F would be negative and index outside `hex`. As
        // unsigned, 0xC3 gives digits 12 and 3, hence "%C3"; a space (0x20) gives "%20".
        const auto c = static_cast<unsigned char>(raw);
        if (allowedInPath(c)) {
            text += raw;
        } else {
            text += '%';
            text += hex[c >> 4];
            text += hex[c & 0xF];
        }
    }
    text += '?';
    text += options;
    return text;
}

ForeignDatabase ForeignDatabase::openForProbe(const fs::path& path) { return probeWith(path, snapshotsFolder()); }

ForeignDatabase ForeignDatabase::openForProbe(const fs::path& path, const DatabaseSnapshots& snapshots) {
    return probeWith(path, snapshots.place());
}

ForeignDatabase ForeignDatabase::probeWith(const fs::path& path, const fs::path& place) {
    int error = 0;
    if (!isRegularFile(path, error)) throw systemError("cannot open", path, error);
    fs::path wal = path;
    wal += "-wal";
    // Opened only to learn whether it can be read. O_NONBLOCK keeps a FIFO of that name from
    // blocking the probe.
    UniqueFd log(::open(wal.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // A missing log is the ordinary case; any other failure would also stop a read, so the probe
    // fails with it.
    if (!log && errno != ENOENT) throw systemError("cannot read", wal, errno);
    // A read copies the database while a log lies beside it: the probe says
    // readable only where that copy can be made.
    if (log) SnapshotFolder::check(place);
    return openAt(nullptr, uri(path.native(), "immutable=1"));
}

ForeignDatabase ForeignDatabase::openAt(std::shared_ptr<const DatabaseSnapshot> snapshot, const std::string& address) {
    sqlite3* raw = nullptr;
    const int result = sqlite3_open_v2(address.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // Owned before the result is checked, because SQLite usually hands back a handle even when
    // opening fails, and that must be closed too. The message is copied into the exception before
    // the handle goes.
    std::unique_ptr<sqlite3, Closer> connection(raw);
    if (result != SQLITE_OK) throw OpenError(raw ? sqlite3_errmsg(raw) : "open failed");
    return ForeignDatabase(std::move(snapshot), std::move(connection));
}

ForeignDatabase ForeignDatabase::open(const fs::path& path) { return openWith(path, nullptr); }

ForeignDatabase ForeignDatabase::open(const fs::path& path, DatabaseSnapshots& snapshots) {
    return openWith(path, &snapshots);
}

ForeignDatabase ForeignDatabase::openWith(const fs::path& path, DatabaseSnapshots* snapshots) {
    int error = 0;
    if (!isRegularFile(path, error)) throw systemError("cannot open", path, error);
    fs::path wal = path;
    wal += "-wal";
    // Only ENOENT proves there is no log. Any other failure goes on to the snapshot, so that a log
    // which may exist is not silently passed over.
    if (::access(wal.c_str(), F_OK) != 0 && errno == ENOENT) {
        // Nothing waits in a log: the file alone is the database.
        return openAt(nullptr, uri(path.native(), "immutable=1"));
    }
    // Pages still in the log belong to the database: read both, copied
    // where writing the reader's side files harms nobody.
    auto snapshot = snapshots ? snapshots->current(path) : std::make_shared<const DatabaseSnapshot>(path);
    // Built before the call, since moving `snapshot` into it would leave the pointer empty.
    const std::string address = uri(snapshot->database().native(), "immutable=1");
    return openAt(std::move(snapshot), address);
}

}  // namespace Platform
