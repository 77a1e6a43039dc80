#pragma once

#include "ZorurAza/Devices/InboxItem.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ZorurAza {

// A folder in an app-group container through which the processes of one
// client leave items for each other, one small JSON file each. Files are the
// only shared state: an item is written under a hidden temporary name and
// then renamed, so a reader sees no file or a whole one.
class SharedInbox {
public:
    explicit SharedInbox(std::filesystem::path directory) : directory_(std::move(directory)) {}

    // "Inbox" in the app group's container; none when there is no container
    // for that identifier. The inbox folder itself is made by the first add.
    static std::optional<SharedInbox> appGroup(const std::string& identifier);
    static std::optional<SharedInbox> appGroup(const std::string& identifier,
                                               const std::map<std::string, std::string>& environment);

    const std::filesystem::path& directory() const { return directory_; }

    // Writes a new item (0600 in a 0700 folder) and returns it. Throws
    // std::system_error.
    InboxItem add(const std::string& text, const std::optional<std::string>& url,
                  const std::optional<CaptureSurface>& surface, Platform::SystemTime at) const;
    // The readable items, oldest first (equal dates keep the listing's
    // order). A file that cannot be read, does not decode, or whose id is not
    // a lower-case UUID equal to its name is skipped and left in place.
    std::vector<InboxItem> items() const;
    // Deletes the item of that id when its file exists; an id that is not a
    // lower-case UUID names no item. Throws std::system_error when the
    // deletion fails.
    void remove(const std::string& id) const;

private:
    std::filesystem::path directory_;
};

}  // namespace ZorurAza
