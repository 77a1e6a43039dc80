/*
 * Keeps the state in one SQLite file: opening it creates whatever tables are absent, and one
 * shared connection then serves each call. SQL passes through prepare, which binds texts and nulls
 * by position; run steps a statement to its end, rows turns the results into JSON, and count reads
 * a single number. The key-value calls are small layers over run and rows, so their errors surface
 * as the same exceptions.
 */
#include "CoreStore.h"

#include <stdexcept>

namespace {
// Frees the statement on each way out, a throw included. An unfinalized statement would make
// sqlite3_close refuse to close the connection.
struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;
}  // namespace

CoreStore::CoreStore(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    sqlite3* db = nullptr;
    const auto file = folder / "tavo-helper-core.sqlite";
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        // SQLite may hand back a handle even when opening fails. The message lives in that handle,
        // so it is copied before the close.
        std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + file.string() + ": " + message);
    }
    // Owned only once it is open. If a later statement throws, the member's destructor still
    // closes the connection.
    db_.reset(db);
    run("PRAGMA journal_mode=WAL");
    run("CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    run("CREATE TABLE IF NOT EXISTS capture (id TEXT PRIMARY KEY, org TEXT, audio TEXT, started_at TEXT, "
        "attempts INTEGER, duration_ms INTEGER, language TEXT, transcript TEXT, by TEXT, note TEXT, synced INTEGER "
        "DEFAULT 0)");
    run("CREATE TABLE IF NOT EXISTS note (id TEXT PRIMARY KEY, org TEXT, body TEXT, synced INTEGER DEFAULT 0)");
    run("CREATE TABLE IF NOT EXISTS grant_ (id TEXT PRIMARY KEY, name TEXT, scopes TEXT, private INTEGER, "
        "last_used_at TEXT)");
    // What each account brought in from Apple Notes: the same note may come
    // to another account on this computer. The table of an older stand-in
    // named no account; what it held cannot be told apart, so it goes.
    run("DROP TABLE IF EXISTS imported");
    run("CREATE TABLE IF NOT EXISTS imported_note (person TEXT NOT NULL, id TEXT NOT NULL, org TEXT, modified TEXT, "
        "PRIMARY KEY (person, id))");
    run("CREATE TABLE IF NOT EXISTS found (position INTEGER PRIMARY KEY, source TEXT, kind TEXT, text TEXT, "
        "starts_at TEXT, all_day INTEGER)");
}

// Values go in as text, numbers too. The column's affinity turns them back: "1" bound for the
// INTEGER column "private" is stored as the integer 1, and rows then reads it as an integer.
static Statement prepare(sqlite3* db, const std::string& sql,
                         const std::vector<std::optional<std::string>>& parameters) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("sql: ") + sqlite3_errmsg(db));
    Statement statement(raw);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        // SQLite numbers its placeholders from 1, the vector from 0. SQLITE_TRANSIENT below makes
        // SQLite take its own copy of the text.
        const int index = static_cast<int>(i + 1);
        if (parameters[i])
            sqlite3_bind_text(raw, index, parameters[i]->c_str(), -1, SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(raw, index);
    }
    return statement;
}

void CoreStore::run(const std::string& sql, const std::vector<std::optional<std::string>>& parameters) {
    auto statement = prepare(db_.get(), sql, parameters);
    int result;
    while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
    }
    if (result != SQLITE_DONE) throw std::runtime_error(std::string("sql: ") + sqlite3_errmsg(db_.get()));
}

nlohmann::json CoreStore::rows(const std::string& sql, const std::vector<std::optional<std::string>>& parameters) {
    auto statement = prepare(db_.get(), sql, parameters);
    auto result = nlohmann::json::array();
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        nlohmann::json row = nlohmann::json::object();
        for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
            const std::string name = sqlite3_column_name(statement.get(), i);
            switch (sqlite3_column_type(statement.get(), i)) {
                case SQLITE_INTEGER:
                    row[name] = sqlite3_column_int64(statement.get(), i);
                    break;
                case SQLITE_NULL:
                    row[name] = nullptr;
                    break;
                default:
                    row[name] = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), i));
            }
        }
        result.push_back(std::move(row));
    }
    return result;
}

// A statement that yields no row counts as 0.
long long CoreStore::count(const std::string& sql, const std::vector<std::optional<std::string>>& parameters) {
    auto statement = prepare(db_.get(), sql, parameters);
    return sqlite3_step(statement.get()) == SQLITE_ROW ? sqlite3_column_int64(statement.get(), 0) : 0;
}

// A key that exists has its value replaced in place, so there is one row per key.
void CoreStore::setValue(const std::string& key, const std::string& value) {
    run("INSERT INTO kv (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        {key, value});
}

std::optional<std::string> CoreStore::value(const std::string& key) {
    auto found = rows("SELECT value FROM kv WHERE key = ?", {key});
    if (found.empty()) return std::nullopt;
    // The column is NOT NULL, so a row that is found holds a text. An empty text is a value,
    // unlike an absent key.
    return found[0]["value"].get<std::string>();
}

void CoreStore::removeValue(const std::string& key) { run("DELETE FROM kv WHERE key = ?", {key}); }
