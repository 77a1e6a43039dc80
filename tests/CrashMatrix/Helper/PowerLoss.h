#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <string>

// A simulated power loss over one folder (see PowerLoss.cpp for what it
// takes back). The interposed calls (KillPoints.cpp) and the SQLite shim
// (SQLiteShim.cpp) tell it of each change to a file or a folder just before
// they make it, holding guard() until the change is done, and of each sync
// once it is done; loseThePower() then undoes whatever no sync made durable.
namespace PowerLoss {

// Reads TAVO_CRASH_POWER (the folder whose files a power loss may touch;
// unset: no power loss, and the calls below do nothing) and
// TAVO_CRASH_POWER_JOURNAL (a file the loss appends "power lost" to, then
// "on disk <path> <bytes>" for each file it left in the folder) and forgets
// every change. Call it with no other thread running.
void arm();
bool armed();

std::unique_lock<std::recursive_mutex> guard();

// `fd` is about to be written `length` bytes at `offset` (-1: at its
// position, or at its end when it appends).
void beforeWrite(int fd, off_t offset, std::size_t length);
void beforeWrite(const std::string& path, off_t offset, std::size_t length);
// The file is about to be cut (or grown) to `length`.
void beforeTruncate(int fd, off_t length);
void beforeTruncate(const std::string& path, off_t length);
// The file's times are about to be set.
void beforeTimes(int fd);
void beforeTimes(int at, const char* path);
// `path` (in folder `at`, AT_FDCWD for the working folder) is about to
// change: be created, replaced, removed, or renamed away.
void beforeNameChange(int at, const char* path);
// `path` was just created under a name of its own choosing (mkostemp).
void nameCreated(const char* path);
// A file or a folder was pushed to disk.
void synced(int fd);

// Undoes every change not made durable, then ends the process with SIGKILL.
[[noreturn]] void loseThePower();

}  // namespace PowerLoss
