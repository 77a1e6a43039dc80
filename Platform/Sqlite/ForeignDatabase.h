#pragma once

#include "Platform/Sqlite/DatabaseSnapshots.h"

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Platform {

// Another program's SQLite database (the person's own files), read without
// creating or changing any file beside it. SQLite's read-only open of a
// database in write-ahead-log mode still makes "-wal" and "-shm" files next
// to it, and fails where that folder cannot be written. So: with no "-wal"
// beside the file it is opened immutable (no lock, no side file); with one,
// the file and its "-wal" are copied into a private folder in the helper's
// cache folder and the copy is read (DatabaseSnapshot), and the copy goes
// with the last connection or cache holding it.
class ForeignDatabase {
public:
    // Why the database could not be opened: SQLite's message for the
    // connection, "open failed" without one, or why the copy failed.
    class OpenError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };
    // The copy a read needs could not be made in the helper's cache folder
    // (the folder cannot be made, written or locked): nothing the person's
    // grant of the database would mend.
    class CacheError : public OpenError {
    public:
        using OpenError::OpenError;
    };

    // Only a regular file is opened (SQLite would wait on a FIFO). Throws
    // OpenError, CacheError when the copy cannot be made.
    static ForeignDatabase open(const std::filesystem::path& path);
    // The same, reading the copy `snapshots` holds while the database and its
    // "-wal" are unchanged.
    static ForeignDatabase open(const std::filesystem::path& path, DatabaseSnapshots& snapshots);

    // For a probe that asks only whether the database can be read, and is
    // asked often (a permission watch): the file alone, immutable, without
    // the copy, after making sure a "-wal" beside it, if any, may be read
    // too, and, as a read would then copy it, that a snapshot can be made
    // (CacheError when not). Its rows may lag behind the log's: read no
    // answers from it.
    static ForeignDatabase openForProbe(const std::filesystem::path& path);
    // The same, for a reader whose copies `snapshots` makes.
    static ForeignDatabase openForProbe(const std::filesystem::path& path, const DatabaseSnapshots& snapshots);

    ForeignDatabase(ForeignDatabase&&) noexcept;
    ForeignDatabase& operator=(ForeignDatabase&&) noexcept;
    ~ForeignDatabase();

    sqlite3* handle() const { return connection_.get(); }
    // SQLite's message for the connection.
    std::string message() const { return sqlite3_errmsg(connection_.get()); }

    // "file:" and `path` with every byte a URL path may not hold as it is
    // percent-encoded (so a space, "?" or "#" stays part of the name), then
    // "?" and `options`.
    static std::string uri(std::string_view path, std::string_view options);

private:
    struct Closer {
        void operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }
    };

    ForeignDatabase(std::shared_ptr<const DatabaseSnapshot> snapshot, std::unique_ptr<sqlite3, Closer> connection);
    static ForeignDatabase openWith(const std::filesystem::path& path, DatabaseSnapshots* snapshots);
    static ForeignDatabase probeWith(const std::filesystem::path& path, const std::filesystem::path& place);
    static ForeignDatabase openAt(std::shared_ptr<const DatabaseSnapshot> snapshot, const std::string& address);

    // Declared first so the connection closes before its copy is removed.
    std::shared_ptr<const DatabaseSnapshot> snapshot_;
    std::unique_ptr<sqlite3, Closer> connection_;
};

}  // namespace Platform
