/*
 * Answers questions about folders and notes from the Notes database. An id is first split into a
 * store UUID and a row key; then a connection is opened, its UUID is compared with the one in the
 * id, and only then is the row read. That order matters because a row key means something only
 * within its own store. Results are copied out of SQLite before the statement and the connection
 * close, and problems surface as a Failure, which the readability probe turns into false.
 */
#include "ZorurAzaImport/NoteStoreStyles.h"

#include "Platform/Sqlite/ForeignDatabase.h"

#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <variant>
#include <vector>

namespace ZorurAzaImport {

namespace {

using Failure = NoteStoreStyles::Failure;

// Lets a statement be released on every way out, exceptions included. Statements are declared
// after their connection, so they are finalized before it closes, as SQLite requires.
struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

// A column value as the questions need it: blobs and texts apart.
using Value = std::variant<std::monostate, Platform::Bytes, std::string>;

// One connection for the length of one question, read without writing
// anything beside Apple Notes' files.
class Connection {
public:
    enum class Use { answers, probe };

    explicit Connection(const NoteStoreStyles& store, Use use = Use::answers) : database_(open(store, use)) {}

    std::string message() const { return database_.message(); }

    Statement prepare(const char* sql) const {
        sqlite3_stmt* raw = nullptr;
        const int result = sqlite3_prepare_v2(database_.handle(), sql, -1, &raw, nullptr);
        // Takes ownership before the result is checked, so the throw below leaks nothing.
        Statement statement(raw);
        if (result != SQLITE_OK || !statement) throw Failure::unreadable(message());
        return statement;
    }

    // Column 0 of the first row; none without a row.
    Value singleValue(const char* sql, std::optional<std::int64_t> pk) const {
        Statement statement = prepare(sql);
        // A query without a placeholder passes no key, and nothing is bound.
        if (pk) sqlite3_bind_int64(statement.get(), 1, *pk);
        const int step = sqlite3_step(statement.get());
        // No row is an ordinary outcome here and gives the empty alternative; any other result
        // than a row is an error and throws.
        if (step == SQLITE_DONE) return {};
        if (step != SQLITE_ROW) throw Failure::unreadable(message());
        sqlite3_stmt* s = statement.get();
        switch (sqlite3_column_type(s, 0)) {
            case SQLITE_BLOB: {
                const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 0));
                const int size = sqlite3_column_bytes(s, 0);
                // SQLite gives a null pointer for a zero-length blob, so this becomes empty bytes,
                // still distinct from having no value.
                if (!bytes || size < 1) return Platform::Bytes{};
                return Platform::Bytes(bytes, bytes + size);
            }
            case SQLITE_TEXT: {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
                // The length comes from SQLite and not from a terminator, so text with an embedded
                // zero byte is kept whole. The copy is needed because the pointer dies with the
                // statement.
                return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
            }
            default:
                // Nulls and numbers end up here and look the same to the caller as a missing row.
                return {};
        }
    }

    // Column 0 of the first row read as an integer; none for no row, a null
    // or a failed step.
    std::optional<std::int64_t> integerValue(const char* sql, std::int64_t pk) const {
        Statement statement = prepare(sql);
        sqlite3_bind_int64(statement.get(), 1, pk);
        if (sqlite3_step(statement.get()) != SQLITE_ROW) return std::nullopt;
        // Without this check a null would be read as 0 and pass for a real value.
        if (sqlite3_column_type(statement.get(), 0) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_int64(statement.get(), 0);
    }

    std::optional<std::string> storeUUID() const {
        auto value = singleValue("select Z_UUID from Z_METADATA limit 1", std::nullopt);
        if (auto* text = std::get_if<std::string>(&value)) return *text;
        return std::nullopt;
    }

    // The folder questions take any missing or other UUID for another store.
    void checkFolderStore(const std::string& storeID) const {
        auto uuid = storeUUID();
        // Only a missing or different UUID ends here; a failed query has already thrown as
        // unreadable.
        if (!uuid || *uuid != storeID) throw Failure::otherStore();
    }

private:
    static Platform::ForeignDatabase open(const NoteStoreStyles& store, Use use) {
        try {
            // The probe runs every second while a permission is watched: it
            // reads the store's id from the file alone rather than copy it.
            if (use == Use::probe) return Platform::ForeignDatabase::openForProbe(store.path, *store.snapshots);
            return Platform::ForeignDatabase::open(store.path, *store.snapshots);
        } catch (const Platform::ForeignDatabase::OpenError& error) {
            throw Failure::unreadable(error.what());
        }
    }

    Platform::ForeignDatabase database_;
};

std::string describe(Failure::Kind kind, const std::string& message) {
    switch (kind) {
        case Failure::Kind::unreadable:
            return "note store unreadable: " + message;
        case Failure::Kind::otherStore:
            return "note store: another store";
        case Failure::Kind::noRow:
            return "note store: no row";
    }
    return "note store";
}

}  // namespace

NoteStoreStyles::Failure::Failure(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)), description_(describe(kind_, message_)) {}

std::filesystem::path NoteStoreStyles::defaultPath() {
    std::filesystem::path home;
    // An empty HOME is treated like an unset one.
    if (const char* value = std::getenv("HOME"); value && *value) {
        home = value;
    } else {
        // No HOME: the account's own home folder.
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        // The entry's strings point into the buffer, so the folder is copied into the path while
        // the buffer still exists.
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) home = found->pw_dir;
    }
    return home / "Library/Group Containers/group.com.apple.notes/NoteStore.sqlite";
}

std::optional<ObjectID> NoteStoreStyles::parseObjectID(std::string_view id, std::string_view entity) {
    constexpr std::string_view prefix = "x-coredata://";
    if (!id.starts_with(prefix)) return std::nullopt;
    id.remove_prefix(prefix.size());
    std::vector<std::string_view> pieces;
    while (!id.empty()) {
        const auto slash = id.find('/');
        const auto piece = id.substr(0, slash);
        // Empty pieces are dropped, so a doubled or trailing slash does not change the count.
        if (!piece.empty()) pieces.push_back(piece);
        // Needed to end the loop: npos + 1 wraps to 0, which would remove nothing and read the
        // last piece forever.
        if (slash == std::string_view::npos) break;
        id.remove_prefix(slash + 1);
    }
    if (pieces.size() != 3 || pieces[1] != entity) return std::nullopt;
    std::string_view key = pieces[2];
    // At least one character must follow the "p"; a bare "p" is no key.
    if (!key.starts_with('p') || key.size() < 2) return std::nullopt;
    key.remove_prefix(1);
    std::int64_t pk = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), pk);
    // The number has to fill the whole piece and fit 64 bits: "p12x" stops at the "x" and is
    // refused, as is a key that overflows.
    if (error != std::errc() || end != key.data() + key.size()) return std::nullopt;
    return ObjectID{std::string(pieces[0]), pk};
}

bool NoteStoreStyles::readable() const {
    try {
        // Opening the file is not enough; the UUID must also be there as text.
        return Connection(*this, Connection::Use::probe).storeUUID().has_value();
    } catch (const Failure&) {
        return false;
    }
}

bool NoteStoreStyles::isTrash(std::string_view folderID) const {
    auto parsed = parseObjectID(folderID, "ICFolder");
    // An id of another form fails here, before any database is opened.
    if (!parsed) throw Failure::noRow();
    return isTrash(*parsed);
}

bool NoteStoreStyles::isDefault(std::string_view folderID) const {
    auto parsed = parseObjectID(folderID, "ICFolder");
    if (!parsed) throw Failure::noRow();
    return isDefault(*parsed);
}

Platform::Bytes NoteStoreStyles::storedBody(std::string_view noteID) const {
    auto parsed = parseObjectID(noteID, "ICNote");
    if (!parsed) throw Failure::noRow();
    return storedBody(*parsed);
}

bool NoteStoreStyles::isTrash(const ObjectID& folder) const {
    Connection connection(*this);
    connection.checkFolderStore(folder.storeID);
    auto type = connection.integerValue("select ZFOLDERTYPE from ZICCLOUDSYNCINGOBJECT where Z_PK = ?", folder.pk);
    // A missing row, a null type and a failed step all arrive as no value and are reported alike.
    if (!type) throw Failure::noRow();
    return *type == 1;
}

bool NoteStoreStyles::isDefault(const ObjectID& folder) const {
    Connection connection(*this);
    connection.checkFolderStore(folder.storeID);
    Statement statement = connection.prepare("select ZIDENTIFIER from ZICCLOUDSYNCINGOBJECT where Z_PK = ?");
    sqlite3_bind_int64(statement.get(), 1, folder.pk);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) throw Failure::noRow();
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
    if (!text) throw Failure::noRow();
    // Only the beginning is compared, so an identifier with anything after this prefix counts too.
    // The text belongs to the statement, which lives until the result has been computed.
    return std::string_view(text).starts_with("DefaultFolder");
}

Platform::Bytes NoteStoreStyles::storedBody(const ObjectID& note) const {
    Connection connection(*this);
    auto uuid = connection.singleValue("select Z_UUID from Z_METADATA limit 1", std::nullopt);
    auto* text = std::get_if<std::string>(&uuid);
    // Unlike the folder questions, this one reports a missing UUID as an unreadable store and not
    // as another store.
    if (!text) throw Failure::unreadable(connection.message());
    if (*text != note.storeID) throw Failure::otherStore();
    auto data = connection.singleValue("select ZDATA from ZICNOTEDATA where ZNOTE = ?", note.pk);
    auto* bytes = std::get_if<Platform::Bytes>(&data);
    // Covers a missing row, a null, a value that is not a blob and an empty blob, so callers never
    // receive empty data.
    if (!bytes || bytes->empty()) throw Failure::noRow();
    // The bytes sit inside the local variant, so without the explicit move they would be copied.
    return std::move(*bytes);
}

}  // namespace ZorurAzaImport
