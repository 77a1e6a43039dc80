#pragma once

#include "Platform/Sqlite/SnapshotFolder.h"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace Platform {

// A private folder holding a copy of a database with its "-wal" folded in,
// read immutable; removed with the last connection or cache that holds it.
class DatabaseSnapshot {
public:
    // Copies `database` and `database` + "-wal" into a new folder in `place`.
    // Throws ForeignDatabase::OpenError (CacheError for `place`'s failures).
    explicit DatabaseSnapshot(const std::filesystem::path& database,
                              const std::filesystem::path& place = snapshotsFolder());
    ~DatabaseSnapshot();
    DatabaseSnapshot(const DatabaseSnapshot&) = delete;
    DatabaseSnapshot& operator=(const DatabaseSnapshot&) = delete;

    // The copy of the database, whole without a log.
    const std::filesystem::path& database() const { return database_; }

private:
    SnapshotFolder folder_;
    std::filesystem::path database_;
};

// One snapshot of a database reused while neither the database nor its
// "-wal" has changed (size, modification time and file identity, looked at
// before every use); a change takes a new one. Copying a large store once per
// question would make a read of many notes copy it once per note. Safe to
// use from several threads at once.
class DatabaseSnapshots {
public:
    // Snapshots are made in `place`.
    explicit DatabaseSnapshots(std::filesystem::path place = snapshotsFolder()) : place_(std::move(place)) {}

    const std::filesystem::path& place() const { return place_; }

    // The snapshot of `database` as it stands now. Throws
    // ForeignDatabase::OpenError.
    std::shared_ptr<const DatabaseSnapshot> current(const std::filesystem::path& database);

    // How many snapshots were taken so far.
    std::size_t taken() const;

private:
    struct FileState {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modifiedSeconds = 0;
        long modifiedNanoseconds = 0;
        bool operator==(const FileState&) const = default;
    };
    struct Key {
        std::filesystem::path database;
        FileState file;
        FileState log;
        bool operator==(const Key&) const = default;
    };
    static FileState stateOf(const std::filesystem::path& path);

    const std::filesystem::path place_;
    mutable std::mutex mutex_;
    std::optional<Key> key_;
    std::shared_ptr<const DatabaseSnapshot> snapshot_;
    std::size_t taken_ = 0;
};

}  // namespace Platform
