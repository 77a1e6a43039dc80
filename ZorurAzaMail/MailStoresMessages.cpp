#include "Platform/Text/LossyUtf8.h"
#include "ZorurAzaMail/MailStores.h"
#include "ZorurAzaMail/MessagesQuery.h"
#include "ZorurAzaMail/ReferenceDate.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

namespace ZorurAzaMail {
namespace {

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

bool allowedInPath(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr && c != '\0';
}

Connection openReadOnly(const std::filesystem::path& path) {
    // SQLite would wait on a FIFO or read a device: only a regular file is
    // a database worth opening.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    sqlite3* handle = nullptr;
    const int result = sqlite3_open_v2(readOnlyDatabaseUri(path.native()).c_str(), &handle,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    Connection db(handle);  // closed whether or not the open succeeded
    if (result != SQLITE_OK) return nullptr;
    return db;
}

std::optional<std::string> textColumn(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (text == nullptr) return std::string();
    // Up to the first NUL, as Messages' readers do; a malformed byte would
    // otherwise stop the whole scan from being written as JSON.
    return Platform::lossyUtf8(text);
}

std::optional<Platform::Bytes> blobColumn(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) != SQLITE_BLOB) return std::nullopt;
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
    const int size = sqlite3_column_bytes(statement, column);
    if (bytes == nullptr || size <= 0) return std::nullopt;
    return Platform::Bytes(bytes, bytes + size);
}

}  // namespace

std::string readOnlyDatabaseUri(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    uri.reserve(uri.size() + path.size() + 8);
    for (const char raw : path) {
        const auto c = static_cast<unsigned char>(raw);
        if (allowedInPath(c)) {
            uri += raw;
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xF];
        }
    }
    uri += "?mode=ro";
    return uri;
}

std::vector<MailStoreRecord> MailStores::messages(Platform::SystemTime since, std::int64_t limit) const {
    std::vector<MailStoreRecord> records;
    const Connection db = openReadOnly(messagesDatabase);
    if (!db) return records;
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(db.get(), messagesQuery.data(), static_cast<int>(messagesQuery.size()), &prepared,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(prepared);
        return records;
    }
    const Statement statement(prepared);
    const double s = secondsSinceReferenceDate(since);
    sqlite3_bind_int64(prepared, 1, truncatedToInt64(s * 1'000'000'000.0));
    sqlite3_bind_int64(prepared, 2, truncatedToInt64(s));
    sqlite3_bind_int64(prepared, 3, limit > 0 ? limit : 0);
    while (sqlite3_step(prepared) == SQLITE_ROW) {
        const Platform::SystemTime date = messagesDate(sqlite3_column_int64(prepared, 2));
        // The seconds bound lets older nanosecond rows through.
        if (date < since) continue;
        records.push_back(
            {MailStoreRecord::Kind::message, std::nullopt, textColumn(prepared, 0), blobColumn(prepared, 1), date});
    }
    return records;
}

}  // namespace ZorurAzaMail
