#pragma once

#include "ZorurAza/Devices/RelayMessage.h"

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace ZorurAza {

// The watch's folder of the phone's answers that nobody has taken yet: at
// most one per capture, "<capture id>.plist", the answer's dictionary as a
// binary property list, each written in one atomic replace. A capture id
// that is empty, "." or "..", or holds a "/" names no file and is ignored.
// None of the operations fails: file-system failures are logged and read as
// no answer.
class RelayInbox {
public:
    // The largest answer file read: a transcript is far smaller.
    static constexpr std::size_t maxAnswerBytes = 4 << 20;

    // Makes the folder (0700) and removes the temporaries of writes that a
    // killed process left, which would otherwise keep the inbox from ever
    // being empty again.
    explicit RelayInbox(std::filesystem::path directory);
    RelayInbox(const RelayInbox&) = delete;
    RelayInbox& operator=(const RelayInbox&) = delete;

    const std::filesystem::path& directory() const { return directory_; }

    // Keeps an answer (a request is ignored), replacing an earlier one of
    // the same capture. An answer a property list cannot carry whole (a text
    // or id holding U+0000 or not UTF-8) is refused and logged, never kept
    // changed.
    void put(const RelayMessage& message);
    // The kept answer of the capture; none for a file that is no answer of
    // this capture (too large, nested, another capture's).
    std::optional<RelayMessage> answer(const std::string& capture) const;
    void remove(const std::string& capture);
    // True when the folder holds no entry at all, or cannot be listed.
    bool isEmpty() const;

private:
    std::optional<std::filesystem::path> fileOf(const std::string& capture) const;

    std::filesystem::path directory_;
    mutable std::mutex lock_;
};

}  // namespace ZorurAza
