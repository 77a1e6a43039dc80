#include "FileMoves.h"

#include "PowerLoss.h"
#include "ZorurAza/Storage/Database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

void check(bool done, const std::string& what) {
    if (!done) throw std::runtime_error("cannot " + what);
}

void syncPath(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0 && ::fsync(fd) == 0, "sync " + path.string());
    ::close(fd);
}

// Writes `text` at `offset` (-1: replaces the whole file), synced or not.
void put(const fs::path& file, const std::string& text, bool sync, off_t offset = -1) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (offset < 0 ? O_TRUNC : 0), 0600);
    check(fd >= 0, "open " + file.string());
    check(::pwrite(fd, text.data(), text.size(), offset < 0 ? 0 : offset) == static_cast<ssize_t>(text.size()),
          "write " + file.string());
    if (sync) check(::fsync(fd) == 0, "sync " + file.string());
    ::close(fd);
}

void append(const fs::path& file, const std::string& text) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    check(fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()),
          "append to " + file.string());
    ::close(fd);
}

}  // namespace

void moveFilesAndLoseThePower(const fs::path& state) {
    const auto folder = state / "Notes Helper";
    check(::mkdir(folder.c_str(), 0700) == 0, "make " + folder.string());
    syncPath(state);
    const auto at = [&](const char* name) { return folder / name; };

    // Durable first: each synced, then its folder.
    put(at("appended"), "kept", true);
    put(at("overwritten"), std::string(8192, 'a'), true);
    put(at("cut"), std::string(5000, 'c'), true);
    put(at("replaced"), "old", true);
    put(at("removed"), "here", true);
    put(at("synced"), "first", true);
    put(at(".moved.tmp"), "moved", true);
    put(at("dated"), "dated", true);
    put(at("dated and synced"), "dated", true);
    {
        ZorurAza::Database full(at("full.sqlite").string());
        full.run("create table t (x)");
    }
    {
        ZorurAza::Database lowered(at("lowered.sqlite").string());
        lowered.run("create table t (x)");
    }
    syncPath(folder);

    // Then the changes the power loss must take back, or keep.
    append(at("appended"), " and lost");
    put(at("overwritten"), "bbbb", false, 4096);
    const int cut = ::open(at("cut").c_str(), O_WRONLY | O_CLOEXEC);
    check(cut >= 0 && ::ftruncate(cut, 10) == 0, "cut");
    ::close(cut);
    put(at(".replaced.tmp"), "new", false);  // no sync before the rename
    check(::rename(at(".replaced.tmp").c_str(), at("replaced").c_str()) == 0, "rename over replaced");
    put(at("synced"), "second", true);
    syncPath(folder);
    // A date set after the last sync is lost with the power; one set before it is not.
    const timespec longAgo[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    check(::utimensat(AT_FDCWD, at("dated").c_str(), longAgo, 0) == 0, "date");
    const int dated = ::open(at("dated and synced").c_str(), O_WRONLY | O_CLOEXEC);
    check(dated >= 0 && ::futimens(dated, longAgo) == 0 && ::fsync(dated) == 0, "date and sync");
    ::close(dated);

    // SQLite syncs the folder at its first commit to a new write-ahead log.
    ZorurAza::Database full(at("full.sqlite").string());
    full.run("insert into t values (1)");
    ZorurAza::Database lowered(at("lowered.sqlite").string());
    lowered.run("pragma synchronous = off");

    put(at("unnamed"), "made", true);  // its folder is not synced again
    check(::unlink(at("removed").c_str()) == 0, "remove");
    check(::rename(at(".moved.tmp").c_str(), at("moved").c_str()) == 0, "rename to moved");

    lowered.run("insert into t values (1)");

    PowerLoss::loseThePower();
}
