/*
 * Keeps shared items as one JSON file each in a folder, with no index or lock beside them. Adding
 * writes a dot name ending in .tmp and renames it to the item's .json name, the only ending the
 * listing looks at, so a half-written item is not listed. The id inside a file must match the
 * file's name, because removal finds the file by id alone.
 */
#include "ZorurAza/Devices/SharedInbox.h"

#include "Platform/Crypto/Uuid.h"
#include "Platform/Desktop/SupportFolder.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/SyncFolder.h"
#include "Platform/Files/WholeFile.h"
#include "Platform/Files/WriteAll.h"
#include "ZorurAza/Devices/DataFolders.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <regex>
#include <system_error>

namespace ZorurAza {
namespace {

// An item is what a person shared: a text and a link, seldom more than a
// page; a file larger than this is no item of ours.
constexpr std::size_t largestInboxItem = 16 << 20;

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Ids come from files other processes write: only a lower-case UUID names
// a file, so no id reaches outside the folder or names another item.
bool isItemID(const std::string& id) {
    static const std::regex pattern("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    return std::regex_match(id, pattern);
}

}  // namespace

std::optional<SharedInbox> SharedInbox::appGroup(const std::string& identifier) {
    return appGroup(identifier, Platform::processEnvironment());
}

std::optional<SharedInbox> SharedInbox::appGroup(const std::string& identifier,
                                                 const std::map<std::string, std::string>& environment) {
    auto container = appGroupContainer(identifier, environment);
    if (!container) return std::nullopt;
    return SharedInbox(*container / "Inbox");
}

InboxItem SharedInbox::add(const std::string& text, const std::optional<std::string>& url,
                           const std::optional<CaptureSurface>& surface, Platform::SystemTime at) const {
    Platform::createPrivateFolder(directory_);
    InboxItem item{Platform::newUuid(), text, at, url, surface};
    std::string bytes = item.json().dump();

    auto temporary = directory_ / ("." + item.id + ".tmp");
    // O_EXCL turns an existing file of that name into an error instead of writing over it.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throwErrno("cannot create " + temporary.string());
    // The bytes are synced before the rename, so that after a crash the final name does not stand
    // for contents that never reached the disk.
    bool written = Platform::writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    // close may change errno, so the value left by the failed write or sync is kept and put back
    // before throwing.
    int saved = errno;
    ::close(fd);
    if (!written) {
        errno = saved;
        throwErrno("cannot write " + temporary.string());
    }
    auto final = directory_ / (item.id + ".json");
    if (::rename(temporary.c_str(), final.c_str()) != 0) throwErrno("cannot rename " + temporary.string());
    // The new name is an entry of the folder, so the folder is synced as well as the file.
    Platform::syncFolder(directory_);
    return item;
}

std::vector<InboxItem> SharedInbox::items() const {
    std::vector<InboxItem> items;
    std::error_code error;
    std::filesystem::directory_iterator entries(directory_, error);
    // A folder that does not exist yet, or cannot be opened, reads as an empty inbox.
    if (error) return items;
    for (const auto& entry : entries) {
        auto name = entry.path().filename().string();
        if (!name.ends_with(".json")) continue;
        const auto bytes = Platform::readWholeFile(entry.path(), Platform::FollowLinks::no, largestInboxItem);
        if (!bytes) continue;
        // With exceptions off, broken JSON gives a discarded value instead of throwing, so one
        // damaged file does not end the listing.
        auto item = InboxItem::from(nlohmann::json::parse(*bytes, nullptr, false));
        // Without the name check, a copy of an item under another file name would be listed a
        // second time, and removing it by id would delete the other file.
        if (!item || !isItemID(item->id) || item->id + ".json" != name) continue;
        items.push_back(std::move(*item));
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const InboxItem& a, const InboxItem& b) { return a.createdAt < b.createdAt; });
    return items;
}

void SharedInbox::remove(const std::string& id) const {
    if (!isItemID(id)) return;
    auto file = directory_ / (id + ".json");
    // A file that is already gone counts as removed, so two processes may remove the same item.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) throwErrno("cannot remove " + file.string());
}

}  // namespace ZorurAza
