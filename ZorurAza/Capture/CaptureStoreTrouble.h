#pragma once

#include <cstdint>
#include <exception>
#include <optional>

namespace ZorurAza {

// Why a capture store cannot open, as far as a person can act on it: the
// disk it lives on is full, its file is damaged (not SQLite, cut short),
// a newer helper made it, its tables are another program's, or something
// else went wrong.
enum class CaptureStoreTrouble { diskFull, damaged, newer, notOurs, other };

// The store's failure read as a trouble. `availableBytes` is the room left
// on the store's file system, when known: a full disk often shows only as
// SQLite's "disk I/O error" or as a file that cannot be created.
CaptureStoreTrouble captureStoreTrouble(const std::exception_ptr& failure,
                                        std::optional<std::uintmax_t> availableBytes);

// Below this much room SQLite cannot write its journal and shared memory.
inline constexpr std::uintmax_t storeRoomBytes = 1024 * 1024;

}  // namespace ZorurAza
