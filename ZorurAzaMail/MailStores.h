#pragma once

#include "Platform/Sqlite/DatabaseSnapshots.h"
#include "Platform/Text/Iso8601.h"
#include "ZorurAzaMail/MailStoreRecord.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace ZorurAzaMail {

// Where the Mail and Messages apps keep their data, whether this process may
// read it, and the raw records of a recent period. Blocking: every call opens
// and closes what it uses, so calls may run on any thread. The copy of the
// Messages database that a "-wal" beside it calls for is shared by the
// copies of one MailStores while neither file changes. Nothing throws; a
// store that cannot be read gives fewer records or none.
struct MailStores {
    // `blocked`: the system refuses this process (EPERM or EACCES);
    // `absent`: nothing to read, or the store failed for another reason;
    // `cacheUnwritable`: the Messages database may be read, but the copy its
    // "-wal" calls for cannot be made in the helper's cache folder.
    enum class Access { readable, blocked, absent, cacheUnwritable };

    std::filesystem::path mailRoot;          // Mail's data folder
    std::filesystem::path messagesDatabase;  // Messages' SQLite database
    std::shared_ptr<Platform::DatabaseSnapshots> snapshots = std::make_shared<Platform::DatabaseSnapshots>();

    // The stores under `home`: Library/Mail and Library/Messages/chat.db.
    static MailStores inHome(const std::filesystem::path& home);

    // Blocked as soon as either store is refused (Messages first), a Messages
    // database that SQLite cannot read included; else cacheUnwritable when
    // the Messages database's copy cannot be made; else readable when at
    // least one store exists; else absent.
    Access access() const;

    // Messages rows at or after `since`, newest first, read without writing
    // anything beside the database (Platform::ForeignDatabase). At most `limit` rows
    // are read (none when it is 0 or below); rows the date check drops still
    // count toward it.
    std::vector<MailStoreRecord> messages(Platform::SystemTime since, std::int64_t limit) const;

    // The `limit` newest stored mail files (".emlx") changed at or after
    // `since`, each at most `maxBytes` long and read whole, newest first.
    std::vector<MailStoreRecord> mail(Platform::SystemTime since, std::int64_t limit, std::int64_t maxBytes) const;

    // Whether one path may be read: a folder by listing it, anything else by
    // opening it read-only without waiting (a FIFO answers at once).
    static Access probe(const std::filesystem::path& path);

    // The same stores, whatever copies each holds.
    bool operator==(const MailStores& other) const {
        return mailRoot == other.mailRoot && messagesDatabase == other.messagesDatabase;
    }
};

std::string_view rawValue(MailStores::Access access);
// None for a text that names no case.
std::optional<MailStores::Access> mailStoresAccess(std::string_view raw);

}  // namespace ZorurAzaMail
