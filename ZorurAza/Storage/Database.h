#pragma once

#include "ZorurAza/Storage/SQLValue.h"
#include "ZorurAza/Storage/SQLiteError.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ZorurAza {

// The library's one SQLite connection: write-ahead logging, full synchronous
// commits and foreign keys on. Statements run one at a time under a recursive
// lock; transactions nest as savepoints. Shared by every store that works on
// the file (hold it in a std::shared_ptr); the connection closes with it.
// The row a statement stands on while Database::each visits it, read by
// column position: nothing is copied until asked for. Good only inside the
// visit that receives it. Readings match SQLValue's; an index outside the
// row reads as NULL.
class SQLCursor {
public:
    int columnCount() const;
    // The position of the column named `name` (the last of that name, as an
    // SQLRow keeps it), or -1 when there is none.
    int columnIndex(std::string_view name) const;
    SQLValue::Kind kind(int index) const;
    SQLValue value(int index) const;
    std::optional<std::int64_t> integer(int index) const;  // SQLValue::asInt
    std::optional<double> real(int index) const;           // SQLValue::asReal
    std::optional<std::string> text(int index) const;      // SQLValue::asString

private:
    friend class Database;
    explicit SQLCursor(sqlite3_stmt* statement) : statement_(statement) {}
    sqlite3_stmt* statement_;
};

class Database {
public:
    // Opens the file at `path`, or a private in-memory database when there is
    // none. Throws SQLiteError (code -1 when the open itself failed).
    explicit Database(const std::optional<std::string>& path = std::nullopt);
    static std::shared_ptr<Database> open(const std::optional<std::string>& path = std::nullopt) {
        return std::make_shared<Database>(path);
    }
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs the first statement of `sql` with `args` bound by position and
    // returns every row. Throws SQLiteError; rows read before a failure are
    // dropped.
    std::vector<SQLRow> query(const std::string& sql, const std::vector<SQLValue>& args = {});
    // Runs the first statement of `sql` like query() and hands each row to
    // `visit` as it is stepped, under the connection's lock, without making
    // a name-to-value map of it. Throws SQLiteError, or what `visit` throws
    // (the statement then ends there).
    void each(const std::string& sql, const std::vector<SQLValue>& args,
              const std::function<void(const SQLCursor&)>& visit);
    // query() for statements whose rows nobody reads.
    void run(const std::string& sql, const std::vector<SQLValue>& args = {});

    // Runs `body` inside a savepoint and returns its value. Nested calls on
    // the same thread open inner savepoints; other threads wait until the
    // outermost transaction ends. A body that throws leaves none of its writes
    // behind and its error reaches the caller.
    template <class Body>
    std::invoke_result_t<Body&> transaction(Body&& body);

    // Savepoints open around the running transaction's body; 0 outside one.
    int depth() const;

private:
    struct Closer {
        void operator()(sqlite3* handle) const;
    };

    // One open savepoint of a running transaction, taken with the lock held.
    // Unless released, it is rolled back and released when it goes, so the
    // body's error (or the release's) leaves none of its writes behind.
    class Savepoint {
    public:
        explicit Savepoint(Database& database);
        ~Savepoint();
        Savepoint(const Savepoint&) = delete;
        Savepoint& operator=(const Savepoint&) = delete;

        void release();

    private:
        Database& database_;
        std::string name_;
        // depth_ is lowered exactly once, however the transaction ends.
        bool lowered_ = false;
        bool released_ = false;
    };

    mutable std::recursive_mutex lock_;
    std::unique_ptr<sqlite3, Closer> db_;
    int depth_ = 0;
};

template <class Body>
std::invoke_result_t<Body&> Database::transaction(Body&& body) {
    using Result = std::invoke_result_t<Body&>;
    std::lock_guard guard(lock_);
    Savepoint savepoint(*this);
    if constexpr (std::is_void_v<Result>) {
        std::invoke(body);
        savepoint.release();
    } else {
        Result result = std::invoke(body);
        savepoint.release();
        return std::forward<Result>(result);
    }
}

}  // namespace ZorurAza
