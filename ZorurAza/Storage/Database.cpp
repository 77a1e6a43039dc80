#include "ZorurAza/Storage/Database.h"

#include "Platform/Log/BestEffort.h"

#include <sqlite3.h>

namespace ZorurAza {

namespace {

struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

SQLiteError connectionError(sqlite3* handle) { return SQLiteError(sqlite3_errcode(handle), sqlite3_errmsg(handle)); }

void bind(sqlite3_stmt* statement, int position, const SQLValue& value) {
    // Bind results are not checked: a surplus argument has no placeholder and
    // a placeholder without an argument stays NULL.
    switch (value.kind()) {
        case SQLValue::Kind::integer:
            sqlite3_bind_int64(statement, position, *value.asInt());
            break;
        case SQLValue::Kind::real:
            sqlite3_bind_double(statement, position, *value.asReal());
            break;
        case SQLValue::Kind::text:
            sqlite3_bind_text(statement, position, value.asString()->c_str(), -1, SQLITE_TRANSIENT);
            break;
        case SQLValue::Kind::null:
            sqlite3_bind_null(statement, position);
            break;
    }
}

SQLValue column(sqlite3_stmt* statement, int index) {
    switch (sqlite3_column_type(statement, index)) {
        case SQLITE_INTEGER:
            return SQLValue::integer(sqlite3_column_int64(statement, index));
        case SQLITE_FLOAT:
            return SQLValue::real(sqlite3_column_double(statement, index));
        case SQLITE_NULL:
            return SQLValue::null();
        default: {
            // A zero-length blob (or a conversion that ran out of memory) gives
            // no pointer at all: that reads as the empty text.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
            return SQLValue::text(text ? std::string(text) : std::string());
        }
    }
}

}  // namespace

void Database::Closer::operator()(sqlite3* handle) const { sqlite3_close(handle); }

Database::Database(const std::optional<std::string>& path) {
    sqlite3* handle = nullptr;
    // A link in the database's place is refused: the helper's stores are never links.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
    const int result = sqlite3_open_v2(path ? path->c_str() : ":memory:", &handle, flags, nullptr);
    // Owned at once, so the handle is closed exactly once on every path.
    std::unique_ptr<sqlite3, Closer> owned(handle);
    if (result != SQLITE_OK) {
        throw SQLiteError(-1, owned ? sqlite3_errmsg(owned.get()) : "open failed");
    }
    db_ = std::move(owned);
    // A failing pragma throws from here, and db_ closes the connection.
    run("pragma journal_mode = wal");
    run("pragma synchronous = full");
    run("pragma foreign_keys = on");
}

Database::~Database() = default;

int SQLCursor::columnCount() const { return sqlite3_column_count(statement_); }

int SQLCursor::columnIndex(std::string_view name) const {
    for (int index = columnCount() - 1; index >= 0; --index) {
        const char* found = sqlite3_column_name(statement_, index);
        if (found && name == found) return index;
    }
    return -1;
}

SQLValue::Kind SQLCursor::kind(int index) const {
    if (index < 0 || index >= columnCount()) return SQLValue::Kind::null;
    switch (sqlite3_column_type(statement_, index)) {
        case SQLITE_INTEGER:
            return SQLValue::Kind::integer;
        case SQLITE_FLOAT:
            return SQLValue::Kind::real;
        case SQLITE_NULL:
            return SQLValue::Kind::null;
        default:
            return SQLValue::Kind::text;
    }
}

SQLValue SQLCursor::value(int index) const {
    if (index < 0 || index >= columnCount()) return SQLValue::null();
    return column(statement_, index);
}

std::optional<std::int64_t> SQLCursor::integer(int index) const {
    switch (kind(index)) {
        case SQLValue::Kind::integer:
            return sqlite3_column_int64(statement_, index);
        case SQLValue::Kind::real:
            return SQLValue::real(sqlite3_column_double(statement_, index)).asInt();
        default:
            return std::nullopt;
    }
}

std::optional<double> SQLCursor::real(int index) const {
    if (kind(index) != SQLValue::Kind::real) return std::nullopt;
    return sqlite3_column_double(statement_, index);
}

std::optional<std::string> SQLCursor::text(int index) const {
    if (kind(index) != SQLValue::Kind::text) return std::nullopt;
    return column(statement_, index).asString();
}

void Database::each(const std::string& sql, const std::vector<SQLValue>& args,
                    const std::function<void(const SQLCursor&)>& visit) {
    std::lock_guard guard(lock_);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        Statement owned(raw);
        throw connectionError(db_.get());
    }
    Statement statement(raw);
    if (!statement) return;
    for (std::size_t index = 0; index < args.size(); ++index) {
        bind(statement.get(), static_cast<int>(index + 1), args[index]);
    }
    const SQLCursor cursor(statement.get());
    for (;;) {
        const int result = sqlite3_step(statement.get());
        if (result == SQLITE_DONE) return;
        if (result != SQLITE_ROW) throw connectionError(db_.get());
        visit(cursor);
    }
}

std::vector<SQLRow> Database::query(const std::string& sql, const std::vector<SQLValue>& args) {
    std::lock_guard guard(lock_);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        Statement owned(raw);
        throw connectionError(db_.get());
    }
    Statement statement(raw);
    // A text of only white space or comments holds no statement to run.
    if (!statement) return {};
    for (std::size_t index = 0; index < args.size(); ++index) {
        bind(statement.get(), static_cast<int>(index + 1), args[index]);
    }
    std::vector<SQLRow> rows;
    for (;;) {
        const int result = sqlite3_step(statement.get());
        if (result == SQLITE_DONE) return rows;
        // The connection's code and message are taken before the statement
        // is finalized; the rows read so far are dropped.
        if (result != SQLITE_ROW) throw connectionError(db_.get());
        SQLRow row;
        const int count = sqlite3_column_count(statement.get());
        for (int index = 0; index < count; ++index) {
            const char* name = sqlite3_column_name(statement.get(), index);
            row.insert_or_assign(name ? std::string(name) : std::string(), column(statement.get(), index));
        }
        rows.push_back(std::move(row));
    }
}

void Database::run(const std::string& sql, const std::vector<SQLValue>& args) { query(sql, args); }

int Database::depth() const {
    std::lock_guard guard(lock_);
    return depth_;
}

Database::Savepoint::Savepoint(Database& database)
    : database_(database), name_("sp" + std::to_string(database.depth_)) {
    // A savepoint that cannot begin throws before anything changes.
    database_.run("savepoint " + name_);
    ++database_.depth_;
}

void Database::Savepoint::release() {
    --database_.depth_;
    lowered_ = true;
    database_.run("release " + name_);
    released_ = true;
}

Database::Savepoint::~Savepoint() {
    if (released_) return;
    if (!lowered_) --database_.depth_;
    // Failures here are ignored so that the error that undid the transaction
    // is the one the caller sees.
    Platform::bestEffort("database: rolling back " + name_, [&] { database_.run("rollback to " + name_); });
    Platform::bestEffort("database: releasing " + name_, [&] { database_.run("release " + name_); });
}

}  // namespace ZorurAza
