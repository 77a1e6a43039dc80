// A power loss, simulated in the dying process itself. A kill keeps every
// write the kernel holds; a laptop whose battery dies keeps only what was
// synced. On ext4 (data=ordered, default options) the kernel may then lose:
//
//   - a file's data written since its last fsync/fdatasync: an appended tail
//     (the size goes back: data=ordered never shows stale blocks, so the
//     tail is cut, not filled with garbage), and pages overwritten in place
//     (they keep their content as of the last sync);
//   - a name created, removed or renamed in a folder since that folder's
//     last fsync: the file or folder comes back under its old name, or
//     vanishes, with whatever content it had durably;
//   - a file's times set or changed (by a write) since its last sync: they
//     go back to what they were then.
//
// This takes back all of it at once, the worst of those outcomes: every
// page not synced goes back to its synced content, every file's size to its
// synced size, every name change not synced in its folder is reverted. It
// credits neither ext4's journal, which commits name changes in order (and
// with any later fsync), nor auto_da_alloc, which flushes a file renamed
// over another before the rename: other file systems and mount options give
// neither, and code that leans on them loses notes there. A file's name is
// durable only once its folder is synced, as POSIX has it. What it does not
// model: torn writes within a page, a power loss in another process (the
// stand-in core keeps what it wrote), SQLite's -shm file (mapped memory that
// SQLite rebuilds when it finds no other connection).
//
// Only our process's changes under TAVO_CRASH_POWER (the support folder)
// and that folder's own name count. Before a name goes, the file behind it
// gets a hard link in a hidden graveyard beside the folder, so that its
// inode can come back; the graveyard is gone after the power loss.

#include "PowerLoss.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

namespace PowerLoss {
namespace {

namespace fs = std::filesystem;

constexpr off_t pageBytes = 4096;

using Inode = std::pair<dev_t, ino_t>;

// What a name in a folder stood for when it was last durable.
struct Entry {
    enum class Kind { absent, file, folder } kind = Kind::absent;
    Inode inode{};
};

// A file's durable size and the durable content of each page written since.
struct Content {
    off_t size = 0;
    std::map<off_t, std::string> pages;
};

// The calls below go straight to the kernel: the C library's names lead
// back into the interposition.
int openRaw(const char* path, int flags) {
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, 0600));
}
int closeRaw(int fd) { return static_cast<int>(::syscall(SYS_close, fd)); }

struct Model {
    std::recursive_mutex lock;
    bool on = false;
    bool losing = false;
    std::string folder;     // absolute, no trailing slash
    std::string graveyard;  // beside the folder
    std::string journal;    // where the loss writes what each file keeps; none: nowhere
    std::map<std::string, std::map<std::string, Entry>> folders;
    std::map<Inode, Content> contents;
    // A file's durable access and modification times.
    std::map<Inode, std::array<timespec, 2>> times;

    Model() { arm(); }

    void arm() {
        folders.clear();
        contents.clear();
        times.clear();
        losing = false;
        on = false;
        const char* journalSetting = std::getenv("TAVO_CRASH_POWER_JOURNAL");
        journal = journalSetting ? journalSetting : "";
        const char* setting = std::getenv("TAVO_CRASH_POWER");
        if (!setting || !*setting) return;
        const fs::path given = fs::absolute(setting).lexically_normal();
        std::error_code error;
        const fs::path parent = fs::canonical(given.parent_path(), error);
        if (error) return;
        folder = (parent / given.filename()).string();
        graveyard = (parent / ".power-loss-graveyard").string();
        on = true;
    }

    bool inside(const std::string& path) const {
        return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                                  path[folder.size()] == '/');
    }
    bool active() const { return on && !losing; }

    // The folder and name of `path`, with the folder's links resolved.
    std::optional<std::pair<std::string, std::string>> split(int at, const char* path) const {
        fs::path whole(path);
        if (whole.is_relative()) {
            if (at == AT_FDCWD) {
                whole = fs::current_path() / whole;
            } else {
                const auto of = pathOf(at);
                if (!of) return std::nullopt;
                whole = fs::path(*of) / whole;
            }
        }
        whole = whole.lexically_normal();
        if (whole.filename().empty()) whole = whole.parent_path();
        std::error_code error;
        const auto parent = fs::canonical(whole.parent_path(), error);
        if (error) return std::nullopt;
        return std::make_pair(parent.string(), whole.filename().string());
    }

    static std::optional<std::string> pathOf(int fd) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char target[4096];
        const ssize_t length = ::readlink(link, target, sizeof target - 1);
        if (length <= 0) return std::nullopt;
        return std::string(target, static_cast<std::size_t>(length));
    }

    bool counts(const struct stat& status, const std::string& path) const {
        return S_ISREG(status.st_mode) && inside(path) && !path.ends_with("-shm");
    }

    // The times of a file about to change, recorded once per sync.
    void keepTimes(const struct stat& status, const std::string& path) {
        if (counts(status, path))
            times.try_emplace(Inode{status.st_dev, status.st_ino}, std::array{status.st_atim, status.st_mtim});
    }

    // The content of a file about to change, recorded once per sync.
    Content* contentOf(const struct stat& status, const std::string& path) {
        if (!counts(status, path)) return nullptr;
        keepTimes(status, path);  // a write changes the modification time too
        const auto [at, fresh] = contents.try_emplace(Inode{status.st_dev, status.st_ino});
        if (fresh) at->second.size = status.st_size;
        return &at->second;
    }

    // Keeps the durable content of the pages in [from, to) not kept yet,
    // read through `path` before they change.
    void keepPages(Content& content, const std::string& path, off_t from, off_t to) {
        to = std::min(to, content.size);
        if (from >= to) return;
        int fd = -1;
        for (off_t page = from / pageBytes; page * pageBytes < to; ++page) {
            if (content.pages.count(page)) continue;
            if (fd < 0) fd = openRaw(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) std::abort();  // a power loss that cannot be simulated
            std::string bytes(static_cast<std::size_t>(std::min(pageBytes, content.size - page * pageBytes)), '\0');
            if (::pread(fd, bytes.data(), bytes.size(), page * pageBytes) != static_cast<ssize_t>(bytes.size()))
                std::abort();
            content.pages.emplace(page, std::move(bytes));
        }
        if (fd >= 0) closeRaw(fd);
    }

    void write(const struct stat& status, const std::string& path, const std::string& readable, off_t offset,
               std::size_t length) {
        if (Content* content = contentOf(status, path))
            keepPages(*content, readable, offset, offset + static_cast<off_t>(length));
    }
    void truncate(const struct stat& status, const std::string& path, const std::string& readable, off_t length) {
        if (Content* content = contentOf(status, path)) keepPages(*content, readable, length, content->size);
    }

    void nameChange(const std::string& parent, const std::string& name) {
        const std::string path = parent + "/" + name;
        if (!inside(path)) return;
        auto& entries = folders[parent];
        if (entries.count(name)) return;
        Entry entry;
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0) {
            // Other kinds (links, sockets) are not the helper's.
            if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) return;
            entry.inode = {status.st_dev, status.st_ino};
            entry.kind = S_ISDIR(status.st_mode) ? Entry::Kind::folder : Entry::Kind::file;
            if (entry.kind == Entry::Kind::file) {
                ::syscall(SYS_mkdirat, AT_FDCWD, graveyard.c_str(), 0700);
                const auto kept = graveyard + "/" + linkName(entry.inode);
                if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), 0) != 0 && errno != EEXIST) std::abort();
            }
        }
        entries.emplace(name, entry);
    }

    void synced(int fd) {
        struct stat status {};
        if (::fstat(fd, &status) != 0) return;
        // The folder's parent holds its name: it counts, though outside.
        if (S_ISDIR(status.st_mode)) {
            if (const auto path = pathOf(fd)) folders.erase(*path);
        } else {
            contents.erase(Inode{status.st_dev, status.st_ino});
            times.erase(Inode{status.st_dev, status.st_ino});
        }
    }

    static std::string linkName(const Inode& inode) {
        return std::to_string(inode.first) + "-" + std::to_string(inode.second);
    }

    // Every file under the folder and in the graveyard, by inode.
    std::map<Inode, std::string> files() const {
        std::map<Inode, std::string> found;
        for (const auto& top : {folder, graveyard}) {
            std::error_code error;
            if (!fs::is_directory(top, error)) continue;
            for (fs::recursive_directory_iterator it(top, error), end; !error && it != end; it.increment(error)) {
                struct stat status {};
                if (::lstat(it->path().c_str(), &status) == 0 && S_ISREG(status.st_mode))
                    found.emplace(Inode{status.st_dev, status.st_ino}, it->path().string());
            }
        }
        return found;
    }

    void revertNames() {
        // Each inode a name must get back, linked aside first: reverting one
        // name may remove the last other link to it.
        const auto stage = graveyard + "/stage";
        ::syscall(SYS_mkdirat, AT_FDCWD, graveyard.c_str(), 0700);
        ::syscall(SYS_mkdirat, AT_FDCWD, stage.c_str(), 0700);
        const auto known = files();
        for (const auto& [parent, entries] : folders) {
            for (const auto& [name, entry] : entries) {
                if (entry.kind != Entry::Kind::file) continue;
                const auto found = known.find(entry.inode);
                if (found == known.end()) std::abort();
                const auto staged = stage + "/" + linkName(entry.inode);
                if (::linkat(AT_FDCWD, found->second.c_str(), AT_FDCWD, staged.c_str(), 0) != 0 && errno != EEXIST)
                    std::abort();
            }
        }
        // Parents first: a folder whose own name goes takes its names along.
        for (const auto& [parent, entries] : folders) {
            std::error_code error;
            if (!fs::is_directory(parent, error)) continue;
            for (const auto& [name, entry] : entries) {
                const auto path = parent + "/" + name;
                struct stat status {};
                const bool present = ::lstat(path.c_str(), &status) == 0;
                const bool same = present && ((entry.kind == Entry::Kind::file && S_ISREG(status.st_mode) &&
                                               Inode{status.st_dev, status.st_ino} == entry.inode) ||
                                              (entry.kind == Entry::Kind::folder && S_ISDIR(status.st_mode)));
                if (same) continue;
                if (present) fs::remove_all(path);
                if (entry.kind == Entry::Kind::file) {
                    const auto staged = stage + "/" + linkName(entry.inode);
                    if (::linkat(AT_FDCWD, staged.c_str(), AT_FDCWD, path.c_str(), 0) != 0) std::abort();
                } else if (entry.kind == Entry::Kind::folder) {
                    ::syscall(SYS_mkdirat, AT_FDCWD, path.c_str(), 0700);
                }
            }
        }
    }

    void revertContents() {
        const auto known = files();
        for (const auto& [inode, content] : contents) {
            const auto found = known.find(inode);
            if (found == known.end() || found->second.compare(0, folder.size(), folder) != 0) continue;
            const int fd = openRaw(found->second.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) std::abort();
            if (::syscall(SYS_ftruncate, fd, content.size) != 0) std::abort();
            for (const auto& [page, bytes] : content.pages) {
                if (::syscall(SYS_pwrite64, fd, bytes.data(), bytes.size(), page * pageBytes) !=
                    static_cast<long>(bytes.size()))
                    std::abort();
            }
            closeRaw(fd);
        }
    }

    // What the power loss left, for the checker: "power lost", then
    // "on disk <path in the folder> <bytes>" for each regular file in it.
    void report() const {
        if (journal.empty()) return;
        std::string text = "power lost\n";
        std::error_code error;
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            struct stat status {};
            if (::lstat(it->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
            text += "on disk " + it->path().lexically_relative(folder).string() + " " + std::to_string(status.st_size) +
                    "\n";
        }
        const int fd = static_cast<int>(
            ::syscall(SYS_openat, AT_FDCWD, journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (fd < 0) std::abort();
        if (::syscall(SYS_write, fd, text.data(), text.size()) != static_cast<long>(text.size())) std::abort();
        closeRaw(fd);
    }

    // After the contents: reverting them writes, which moves the times.
    void revertTimes() {
        const auto known = files();
        for (const auto& [inode, durable] : times) {
            const auto found = known.find(inode);
            if (found == known.end() || found->second.compare(0, folder.size(), folder) != 0) continue;
            if (::syscall(SYS_utimensat, AT_FDCWD, found->second.c_str(), durable.data(), 0) != 0) std::abort();
        }
    }
};

Model& model() {
    // Process-wide by nature, like the C library calls that feed it.
    static Model made;
    return made;
}

struct stat statOf(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) status.st_mode = 0;
    return status;
}

}  // namespace

void arm() { model().arm(); }

bool armed() { return model().on; }

std::unique_lock<std::recursive_mutex> guard() { return std::unique_lock(model().lock); }

void beforeWrite(int fd, off_t offset, std::size_t length) {
    auto& state = model();
    if (!state.active()) return;
    const auto status = statOf(fd);
    if (!S_ISREG(status.st_mode)) return;
    const auto path = Model::pathOf(fd);
    if (!path) return;
    if (offset < 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        offset = flags >= 0 && (flags & O_APPEND) ? status.st_size : ::lseek(fd, 0, SEEK_CUR);
    }
    state.write(status, *path, "/proc/self/fd/" + std::to_string(fd), offset, length);
}

void beforeWrite(const std::string& path, off_t offset, std::size_t length) {
    auto& state = model();
    if (!state.active()) return;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return;
    std::error_code error;
    const auto real = fs::canonical(path, error);
    if (!error) state.write(status, real.string(), real.string(), offset, length);
}

void beforeTruncate(int fd, off_t length) {
    auto& state = model();
    if (!state.active()) return;
    const auto status = statOf(fd);
    const auto path = Model::pathOf(fd);
    if (path) state.truncate(status, *path, "/proc/self/fd/" + std::to_string(fd), length);
}

void beforeTruncate(const std::string& path, off_t length) {
    auto& state = model();
    if (!state.active()) return;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return;
    std::error_code error;
    const auto real = fs::canonical(path, error);
    if (!error) state.truncate(status, real.string(), real.string(), length);
}

void beforeTimes(int fd) {
    auto& state = model();
    if (!state.active()) return;
    const auto status = statOf(fd);
    if (const auto path = Model::pathOf(fd)) state.keepTimes(status, *path);
}

void beforeTimes(int at, const char* path) {
    auto& state = model();
    if (!state.active() || !path) return;
    const auto split = state.split(at, path);
    if (!split) return;
    const auto whole = split->first + "/" + split->second;
    struct stat status {};
    if (::stat(whole.c_str(), &status) == 0) state.keepTimes(status, whole);
}

void beforeNameChange(int at, const char* path) {
    auto& state = model();
    if (!state.active() || !path) return;
    if (const auto split = state.split(at, path)) state.nameChange(split->first, split->second);
}

void nameCreated(const char* path) {
    auto& state = model();
    if (!state.active() || !path) return;
    const auto split = state.split(AT_FDCWD, path);
    if (split && state.inside(split->first + "/" + split->second))
        state.folders[split->first].try_emplace(split->second);
}

void synced(int fd) {
    auto& state = model();
    if (state.active()) state.synced(fd);
}

void loseThePower() {
    auto& state = model();
    // Held until the end: no other thread writes after the power is gone.
    std::lock_guard held(state.lock);
    state.losing = true;
    state.revertNames();
    state.revertContents();
    state.revertTimes();
    std::error_code error;
    fs::remove_all(state.graveyard, error);
    state.report();
    std::raise(SIGKILL);
    std::abort();
}

}  // namespace PowerLoss
