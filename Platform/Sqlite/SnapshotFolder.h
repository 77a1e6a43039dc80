#pragma once

#include "Platform/Files/UniqueFd.h"

#include <filesystem>

namespace Platform {

// Where copies of other programs' databases are read: "snapshots" in the
// helper's own cache folder ($XDG_CACHE_HOME/tavo-helper, else
// ~/.cache/tavo-helper), made 0700. Not the system's temporary folder: a
// copy left there by a run that was killed would stay for good, and a
// TMPDIR the helper cannot write would fail every read.
std::filesystem::path snapshotsFolder();

// Removes the snapshot folders in `place` that no running reader holds (left
// by a run that was killed while reading); those of running readers, in
// this process or another, stay, and so does anything in `place` that is
// not a folder (a link named like one is never followed). Failures are
// logged.
void removeLeftoverSnapshots(const std::filesystem::path& place = snapshotsFolder());

// One private folder for one snapshot, "snapshot-", the process id, "-" and
// six random letters in `place`, held for as long as the object lives (so
// that a sweep of leftovers passes it by) and removed with everything in it
// when it goes.
//
// The holds are exclusive locks on regular files opened for writing: the
// folder's "lock", and "<place>.lock" beside `place` (held while folders are
// made, swept or removed). They are open-file-description locks (fcntl),
// which NFS carries to its server, where flock is emulated with them and a
// folder's read-only descriptor cannot take one.
class SnapshotFolder {
public:
    // Makes `place` (0700) if needed, sweeps leftovers, and makes the folder.
    // Throws ForeignDatabase::CacheError.
    explicit SnapshotFolder(const std::filesystem::path& place);
    ~SnapshotFolder();
    SnapshotFolder(const SnapshotFolder&) = delete;
    SnapshotFolder& operator=(const SnapshotFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Whether a snapshot could be made in `place` now, for a probe that must
    // answer as a read would: a folder is made there, held and removed as a
    // read's is. Throws ForeignDatabase::CacheError when not.
    static void check(const std::filesystem::path& place);

private:
    std::filesystem::path path_;
    UniqueFd lock_;
};

}  // namespace Platform
