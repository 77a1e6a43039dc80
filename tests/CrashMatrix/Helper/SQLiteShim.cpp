// SQLite writes its files through its own table of system calls, out of
// reach of the interposed C library names: this VFS, registered as the
// default over SQLite's "unix" VFS, tells the power loss of each write,
// truncation, creation and removal before it passes it on, and of each sync
// after. Its syncs (and its folder syncs) also reach the interposed fsync,
// where they are the matrix's kill points; telling the power loss twice is
// harmless, each change is kept once per sync.

#include "SQLiteShim.h"

#include "PowerLoss.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace {

// Ours, then the unix VFS's file right behind it.
struct ShimFile {
    // Must stay the first member: SQLite sees only a sqlite3_file pointer, and shimOf casts that
    // same address back to the whole ShimFile.
    sqlite3_file base;
    // Points into the same block of memory, realOffset bytes further on, so it is never freed on
    // its own.
    sqlite3_file* real;
    std::string* path;  // none for SQLite's nameless temporary files
};

// A call passed on must carry the unix VFS as its own first argument, not the shim, since that VFS
// reads its own fields through it.
sqlite3_vfs* realVfs(sqlite3_vfs* shim) { return static_cast<sqlite3_vfs*>(shim->pAppData); }
ShimFile* shimOf(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file); }
sqlite3_file* realOf(sqlite3_file* file) { return shimOf(file)->real; }

// Rounded up to a multiple of 16 so that the unix VFS's file starts as well aligned as the block
// itself, up to 16 bytes. With three 8-byte pointers, 24 becomes (24 + 15) / 16 * 16 = 32.
constexpr std::size_t realOffset = (sizeof(ShimFile) + 15) / 16 * 16;

// The path is the one thing the shim allocates for a file. The block holding both files belongs to
// SQLite and is not freed here.
int shimClose(sqlite3_file* file) {
    auto* shim = shimOf(file);
    const int result = shim->real->pMethods ? shim->real->pMethods->xClose(shim->real) : SQLITE_OK;
    delete shim->path;
    shim->path = nullptr;
    return result;
}

int shimRead(sqlite3_file* file, void* into, int amount, sqlite3_int64 offset) {
    return realOf(file)->pMethods->xRead(realOf(file), into, amount, offset);
}

// The guard spans both the record and the write, so a power loss on another thread cannot fall
// between them. The old bytes have to be read first, because the write replaces them. For 100
// bytes at offset 4000 of a file whose synced size is 8192, pages 0 and 1 are kept, as the range
// ends at 4100.
int shimWrite(sqlite3_file* file, const void* bytes, int amount, sqlite3_int64 offset) {
    const auto held = PowerLoss::guard();
    if (shimOf(file)->path)
        PowerLoss::beforeWrite(*shimOf(file)->path, static_cast<off_t>(offset), static_cast<std::size_t>(amount));
    return realOf(file)->pMethods->xWrite(realOf(file), bytes, amount, offset);
}

// Cutting a file synced at 12288 bytes down to 4096 first keeps pages 1 and 2, which the cut would
// destroy. Growing it keeps no page, only the old size to go back to.
int shimTruncate(sqlite3_file* file, sqlite3_int64 size) {
    const auto held = PowerLoss::guard();
    if (shimOf(file)->path) PowerLoss::beforeTruncate(*shimOf(file)->path, static_cast<off_t>(size));
    return realOf(file)->pMethods->xTruncate(realOf(file), size);
}

int shimSync(sqlite3_file* file, int flags) {
    const auto held = PowerLoss::guard();
    // The sync comes first and is reported only on success: after a failed one, the content kept
    // from the last good sync is still what a power loss must restore. The guard is recursive, so
    // the interposed fsync can take it again on this thread.
    const int result = realOf(file)->pMethods->xSync(realOf(file), flags);
    if (result == SQLITE_OK && shimOf(file)->path) {
        const int fd = ::open(shimOf(file)->path->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            PowerLoss::synced(fd);
            ::close(fd);
        }
    }
    return result;
}

int shimFileSize(sqlite3_file* file, sqlite3_int64* size) {
    return realOf(file)->pMethods->xFileSize(realOf(file), size);
}
int shimLock(sqlite3_file* file, int lock) { return realOf(file)->pMethods->xLock(realOf(file), lock); }
int shimUnlock(sqlite3_file* file, int lock) { return realOf(file)->pMethods->xUnlock(realOf(file), lock); }
int shimCheckReservedLock(sqlite3_file* file, int* out) {
    return realOf(file)->pMethods->xCheckReservedLock(realOf(file), out);
}
int shimFileControl(sqlite3_file* file, int op, void* argument) {
    return realOf(file)->pMethods->xFileControl(realOf(file), op, argument);
}
int shimSectorSize(sqlite3_file* file) { return realOf(file)->pMethods->xSectorSize(realOf(file)); }
int shimDeviceCharacteristics(sqlite3_file* file) {
    return realOf(file)->pMethods->xDeviceCharacteristics(realOf(file));
}
// The shared memory calls report nothing, as the model leaves the -shm file out.
int shimShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    return realOf(file)->pMethods->xShmMap(realOf(file), region, size, extend, out);
}
int shimShmLock(sqlite3_file* file, int offset, int count, int flags) {
    return realOf(file)->pMethods->xShmLock(realOf(file), offset, count, flags);
}
void shimShmBarrier(sqlite3_file* file) { realOf(file)->pMethods->xShmBarrier(realOf(file)); }
int shimShmUnmap(sqlite3_file* file, int remove) { return realOf(file)->pMethods->xShmUnmap(realOf(file), remove); }
int shimFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    return realOf(file)->pMethods->xFetch(realOf(file), offset, amount, out);
}
int shimUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    return realOf(file)->pMethods->xUnfetch(realOf(file), offset, page);
}

// Filled by position, so the order must match sqlite3_io_methods. Version 3 promises SQLite the
// shared memory calls and xFetch/xUnfetch as well.
const sqlite3_io_methods shimMethods = {
    3,
    shimClose,
    shimRead,
    shimWrite,
    shimTruncate,
    shimSync,
    shimFileSize,
    shimLock,
    shimUnlock,
    shimCheckReservedLock,
    shimFileControl,
    shimSectorSize,
    shimDeviceCharacteristics,
    shimShmMap,
    shimShmLock,
    shimShmBarrier,
    shimShmUnmap,
    shimFetch,
    shimUnfetch,
};

int shimOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* shim = shimOf(file);
    // SQLite calls xClose after a failed open too if this is set, so it stays null until there is
    // a real file to close.
    shim->base.pMethods = nullptr;
    shim->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + realOffset);
    shim->path = nullptr;
    const auto held = PowerLoss::guard();
    // Told before the open, while a missing file is still missing: it is recorded as absent, and a
    // power loss removes it again unless its folder was synced. An existing file is recorded under
    // its inode and simply stays.
    if (name && (flags & SQLITE_OPEN_CREATE)) PowerLoss::beforeNameChange(AT_FDCWD, name);
    const int result = realVfs(vfs)->xOpen(realVfs(vfs), name, shim->real, flags, outFlags);
    if (shim->real->pMethods) {
        // The unix VFS's files are version 3; the shim offers no more than they do.
        if (shim->real->pMethods->iVersion < 3) return SQLITE_CANTOPEN;
        if (name) shim->path = new std::string(name);
        // Set even when the open returned an error but left methods behind, so that SQLite's
        // xClose reaches the unix VFS's file.
        shim->base.pMethods = &shimMethods;
    }
    return result;
}

// The file must still exist when the change is told, since that is when it gets its link in the
// graveyard. A folder sync asked for by syncFolder is not reported here; it arrives through the
// interposed fsync.
int shimDelete(sqlite3_vfs* vfs, const char* name, int syncFolder) {
    const auto held = PowerLoss::guard();
    PowerLoss::beforeNameChange(AT_FDCWD, name);
    return realVfs(vfs)->xDelete(realVfs(vfs), name, syncFolder);
}

int shimAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return realVfs(vfs)->xAccess(realVfs(vfs), name, flags, out);
}
int shimFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return realVfs(vfs)->xFullPathname(realVfs(vfs), name, size, out);
}
void* shimDlOpen(sqlite3_vfs* vfs, const char* name) { return realVfs(vfs)->xDlOpen(realVfs(vfs), name); }
void shimDlError(sqlite3_vfs* vfs, int size, char* out) { realVfs(vfs)->xDlError(realVfs(vfs), size, out); }
void (*shimDlSym(sqlite3_vfs* vfs, void* library, const char* name))(void) {
    return realVfs(vfs)->xDlSym(realVfs(vfs), library, name);
}
void shimDlClose(sqlite3_vfs* vfs, void* library) { realVfs(vfs)->xDlClose(realVfs(vfs), library); }
int shimRandomness(sqlite3_vfs* vfs, int size, char* out) { return realVfs(vfs)->xRandomness(realVfs(vfs), size, out); }
int shimSleep(sqlite3_vfs* vfs, int microseconds) { return realVfs(vfs)->xSleep(realVfs(vfs), microseconds); }
int shimCurrentTime(sqlite3_vfs* vfs, double* out) { return realVfs(vfs)->xCurrentTime(realVfs(vfs), out); }
int shimGetLastError(sqlite3_vfs* vfs, int size, char* out) {
    return realVfs(vfs)->xGetLastError(realVfs(vfs), size, out);
}
int shimCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    return realVfs(vfs)->xCurrentTimeInt64(realVfs(vfs), out);
}

}  // namespace

void registerSQLiteShim() {
    sqlite3_vfs* unix = sqlite3_vfs_find("unix");
    if (!unix) throw std::runtime_error("SQLite has no unix VFS");
    // SQLite keeps a pointer to it for the life of the process.
    static sqlite3_vfs shim = [unix] {
        // Zeroed first, so the fields not set below, such as the system call hooks of version 3,
        // stay null.
        sqlite3_vfs made{};
        // Version 2 is what makes SQLite look at xCurrentTimeInt64.
        made.iVersion = 2;
        // SQLite allocates this many bytes for each file it opens: the shim's part with its
        // padding, then the unix VFS's own.
        made.szOsFile = static_cast<int>(realOffset) + unix->szOsFile;
        made.mxPathname = unix->mxPathname;
        made.zName = "crash-matrix-power-loss";
        made.pAppData = unix;
        made.xOpen = shimOpen;
        made.xDelete = shimDelete;
        made.xAccess = shimAccess;
        made.xFullPathname = shimFullPathname;
        made.xDlOpen = shimDlOpen;
        made.xDlError = shimDlError;
        made.xDlSym = shimDlSym;
        made.xDlClose = shimDlClose;
        made.xRandomness = shimRandomness;
        made.xSleep = shimSleep;
        made.xCurrentTime = shimCurrentTime;
        made.xGetLastError = shimGetLastError;
        made.xCurrentTimeInt64 = shimCurrentTimeInt64;
        return made;
    }();
    // The 1 makes it the default, so connections that name no VFS go through the shim.
    if (sqlite3_vfs_register(&shim, 1) != SQLITE_OK) throw std::runtime_error("cannot register the SQLite shim");
}
