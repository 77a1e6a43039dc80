/*
 * Reads recent rows of the Messages database into records, newest first as the query orders them.
 * A database that is absent, fails to open or rejects the query gives an empty list. The two
 * column helpers copy each value out of the current row before the next step makes SQLite's
 * pointers invalid.
 */
#include "Platform/Log/BestEffort.h"
#include "Platform/Sqlite/ForeignDatabase.h"
#include "Platform/Text/LossyUtf8.h"
#include "ZorurAzaMail/MailStores.h"
#include "ZorurAzaMail/MessagesQuery.h"
#include "ZorurAzaMail/ReferenceDate.h"

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

namespace ZorurAzaMail {
namespace {

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

std::optional<std::string> textColumn(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (text == nullptr) return std::string();
    // Up to the first NUL, as Messages' readers do; a malformed byte would
    // otherwise stop the whole scan from being written as JSON.
    return Platform::lossyUtf8(text);
}

// A value stored as anything but a blob, or an empty blob, counts as absent.
std::optional<Platform::Bytes> blobColumn(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) != SQLITE_BLOB) return std::nullopt;
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
    const int size = sqlite3_column_bytes(statement, column);
    if (bytes == nullptr || size <= 0) return std::nullopt;
    return Platform::Bytes(bytes, bytes + size);
}

}  // namespace

std::vector<MailStoreRecord> MailStores::messages(Platform::SystemTime since, std::int64_t limit) const {
    std::vector<MailStoreRecord> records;
    std::error_code missing;
    if (!std::filesystem::exists(messagesDatabase, missing)) return records;  // nothing to read
    std::optional<Platform::ForeignDatabase> db;
    try {
        db = snapshots ? Platform::ForeignDatabase::open(messagesDatabase, *snapshots)
                       : Platform::ForeignDatabase::open(messagesDatabase);
    } catch (const Platform::ForeignDatabase::OpenError&) {
        // Nothing read; the access probe tells the person so.
        Platform::logFailure("messages store", std::current_exception());
        return records;
    }
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(db->handle(), messagesQuery.data(), static_cast<int>(messagesQuery.size()), &prepared,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(prepared);
        return records;
    }
    // Declared after db, so the statement is finalized before the database object is destroyed.
    const Statement statement(prepared);
    const double s = secondsSinceReferenceDate(since);
    // Both bounds are the same moment in two units: 1000 seconds after the reference date binds
    // 1000000000000 here and 1000 below.
    sqlite3_bind_int64(prepared, 1, truncatedToInt64(s * 1'000'000'000.0));
    sqlite3_bind_int64(prepared, 2, truncatedToInt64(s));
    // SQLite takes a negative limit as no limit at all, so anything below zero becomes 0 and reads
    // no rows.
    sqlite3_bind_int64(prepared, 3, limit > 0 ? limit : 0);
    // Any result but a row ends the loop, an error included, and the records gathered so far are
    // still returned.
    while (sqlite3_step(prepared) == SQLITE_ROW) {
        // With a bound of 1000 seconds, a nanosecond row from second 999 holds 999000000000, which
        // passes the seconds test in the query; only the converted date shows it is too old.
        const Platform::SystemTime date = messagesDate(sqlite3_column_int64(prepared, 2));
        // The seconds bound lets older nanosecond rows through.
        if (date < since) continue;
        records.push_back(
            {MailStoreRecord::Kind::message, std::nullopt, textColumn(prepared, 0), blobColumn(prepared, 1), date});
    }
    return records;
}

}  // namespace ZorurAzaMail
