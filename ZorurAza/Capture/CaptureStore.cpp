#include "ZorurAza/Capture/CaptureStore.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/OwnFile.h"
#include "Platform/Files/ReplacementFile.h"
#include "Platform/Files/UniqueFd.h"
#include "Platform/Http/HttpStatus.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/Log/Log.h"
#include "Platform/Text/Utf8Sequence.h"
#include "ZorurAza/Capture/CaptureRowDecoder.h"
#include "ZorurAza/Recording/TrimmedCopy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <system_error>

namespace ZorurAza {
namespace {

namespace fs = std::filesystem;

struct Migration {
    const char* column;
    std::vector<std::string> statements;
};

const std::vector<Migration>& captureMigrations() {
    static const std::vector<Migration> migrations{
        {"note_filled",
         {"alter table capture add column note_filled integer not null default 0",
          // Captures transcribed and attached to a note before this column
          // existed count as filled.
          "update capture set note_filled = 1 where state = 'transcribed' and note_id is not null"}},
        {"language", {"alter table capture add column language text"}},
        {"note_created", {"alter table capture add column note_created integer not null default 0"}},
        {"surface", {"alter table capture add column surface text"}},
        {"speech_end_ms", {"alter table capture add column speech_end_ms integer"}},
        {"heard_transcript", {"alter table capture add column heard_transcript text"}},
    };
    return migrations;
}

const std::vector<Migration>& captureNoteMigrations() {
    static const std::vector<Migration> migrations{
        {"line", {"alter table capture_note add column line text"}},
        {"plain_text", {"alter table capture_note add column plain_text text"}},
    };
    return migrations;
}

std::set<std::string> columnsOf(Database& db, const std::string& table) {
    std::set<std::string> columns;
    for (const auto& row : db.query("pragma table_info(" + table + ")")) {
        if (auto name = asString(row, "name")) columns.insert(*name);
    }
    return columns;
}

// The columns each table of the store has had from its first version; a
// table of the same name without them is someone else's.
struct TableColumns {
    const char* table;
    std::vector<const char*> columns;
};

const std::vector<TableColumns>& firstColumns() {
    static const std::vector<TableColumns> tables{
        {"capture",
         {"id", "state", "audio_file", "started_at", "duration_ms", "recovered", "note_id", "org_id", "raw_transcript",
          "transcribed_by", "attempts", "last_error", "audio_uploaded", "server_written"}},
        {"capture_meta", {"key", "value"}},
        {"capture_note", {"capture_id", "note_id", "privacy", "body", "deleted", "waiting", "version"}},
        {"transit_key", {"note_id", "key_id", "key", "taken"}},
    };
    return tables;
}

// Every column this version knows in `table`: its first ones and those the
// migrations add.
std::set<std::string> knownColumns(const TableColumns& table) {
    std::set<std::string> known(table.columns.begin(), table.columns.end());
    const std::string name = table.table;
    const auto* migrations = name == "capture"        ? &captureMigrations()
                             : name == "capture_note" ? &captureNoteMigrations()
                                                      : nullptr;
    if (migrations) {
        for (const auto& migration : *migrations)
            known.insert(migration.column);
    }
    return known;
}

// Throws NotACaptureStoreError when the file holds tables but no "capture"
// table, nor only an earlier store's (another program's database: ours are
// never written into it), or a table exists without one of its first
// columns; NewerCaptureStoreError when one has a column this version does not
// know or the file states a newer schema version. `tables` are the file's own
// tables; `columnsOf` answers a table's columns, empty when it is absent.
template <class ColumnsOf>
void checkTablesAreOurs(const std::string& file, const std::set<std::string>& tables, std::int64_t version,
                        ColumnsOf&& columnsOf) {
    // An earlier store's tables may hold a capture store's database before
    // its first capture table is made.
    static const std::set<std::string> earlierStore{"meta", "note", "outbox"};
    const bool earlier = std::all_of(tables.begin(), tables.end(),
                                     [](const std::string& table) { return earlierStore.count(table) > 0; });
    if (!tables.empty() && !tables.count("capture") && !earlier) throw NotACaptureStoreError(file, tables);
    std::optional<std::string> newer;
    for (const auto& table : firstColumns()) {
        const std::set<std::string> present = columnsOf(table.table);
        if (present.empty()) continue;
        for (const char* column : table.columns) {
            if (!present.count(column)) throw NotACaptureStoreError(file, table.table, column);
        }
        const auto known = knownColumns(table);
        for (const auto& column : present) {
            if (!newer && !known.count(column))
                newer = "its table \"" + std::string(table.table) + "\" has the column \"" + column +
                        "\", which this version does not know";
        }
    }
    if (newer) throw NewerCaptureStoreError(*newer);
    if (version > CaptureStore::schemaVersion)
        throw NewerCaptureStoreError("its schema version is " + std::to_string(version) + ", this version knows " +
                                     std::to_string(CaptureStore::schemaVersion));
}

constexpr const char* tablesQuery = "select name from sqlite_master where type = 'table' and name not like 'sqlite_%'";

std::set<std::string> tablesOf(Database& db) {
    std::set<std::string> tables;
    for (const auto& row : db.query(tablesQuery)) {
        if (auto name = asString(row, "name")) tables.insert(*name);
    }
    return tables;
}

// The schema version the file states.
std::int64_t schemaVersionOf(Database& db) {
    const auto rows = db.query("pragma user_version");
    return rows.empty() ? 0 : asInt(rows.front(), "user_version").value_or(0);
}

// Looks at an existing file without changing it (opening it as a Database
// would switch it to write-ahead logging first). A file SQLite cannot read
// here is left to the real opening, which reports it.
void checkFileBeforeOpening(const fs::path& file) {
    std::error_code error;
    if (fs::file_size(file, error) == 0 || error) return;
    sqlite3* handle = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(handle, &sqlite3_close);
    if (opened != SQLITE_OK) return;
    bool readable = true;
    std::set<std::string> tables;
    {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(owned.get(), tablesQuery, -1, &raw, nullptr) != SQLITE_OK) return;
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, &sqlite3_finalize);
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
            if (const auto* name = sqlite3_column_text(statement.get(), 0))
                tables.insert(reinterpret_cast<const char*>(name));
        }
        if (step != SQLITE_DONE) return;
    }
    std::int64_t version = 0;
    sqlite3_stmt* versionRaw = nullptr;
    if (sqlite3_prepare_v2(owned.get(), "pragma user_version", -1, &versionRaw, nullptr) == SQLITE_OK) {
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(versionRaw, &sqlite3_finalize);
        if (sqlite3_step(statement.get()) == SQLITE_ROW) version = sqlite3_column_int64(statement.get(), 0);
    }
    checkTablesAreOurs(file.string(), tables, version, [&](const std::string& table) {
        std::set<std::string> columns;
        if (!readable) return columns;
        sqlite3_stmt* raw = nullptr;
        const std::string sql = "pragma table_info(" + table + ")";
        if (sqlite3_prepare_v2(owned.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
            readable = false;
            return columns;
        }
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, &sqlite3_finalize);
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
            if (const auto* name = sqlite3_column_text(statement.get(), 1))
                columns.insert(reinterpret_cast<const char*>(name));
        }
        if (step != SQLITE_DONE) {
            readable = false;
            columns.clear();
        }
        return columns;
    });
}

void logRemovalFailure(const fs::path& file, const std::error_code& error) {
    Platform::logFailure("capture store: removing a file",
                         std::make_exception_ptr(std::system_error(error, "cannot remove " + file.string())));
}

// The number of seconds since 1970 that a started_at holds: a real, or an
// integer; none for anything else.
std::optional<double> numberOf(const SQLValue& value) {
    if (auto real = value.asReal()) return real;
    if (value.kind() == SQLValue::Kind::integer) return static_cast<double>(*value.asInt());
    return std::nullopt;
}

// Through the file itself, never through a link in its place.
void tightenMode(const fs::path& file) {
    Platform::UniqueFd fd;
    try {
        fd = Platform::openOwnFile(file, O_RDONLY);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory) return;
        throw;
    }
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot make private " + file.string());
}

// SQLite opens the store's journal files itself, following links: anything
// but a regular file of ours in their place is refused before it does.
void checkJournalFiles(const fs::path& file) {
    for (const char* suffix : {"-wal", "-shm"}) {
        const fs::path journal = file.string() + suffix;
        struct stat status {};
        if (::lstat(journal.c_str(), &status) != 0) continue;
        if (!S_ISREG(status.st_mode))
            throw std::system_error(S_ISLNK(status.st_mode) ? ELOOP : EINVAL, std::generic_category(),
                                    "not a file of the store: " + journal.string());
    }
}

// The recordings in the audio folder, by name: regular files ending ".wav"
// whose names are text. A folder that is not ours is never looked into.
std::vector<fs::path> recordingsIn(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(folder, error))) return found;
    Platform::requireOwnFolder(folder);
    fs::directory_iterator entries(folder, error);
    if (error) return found;
    for (const auto& entry : entries) {
        const auto name = entry.path().filename().string();
        std::error_code kind;
        if (entry.path().extension() != ".wav" || name.front() == '.' || !entry.is_regular_file(kind) ||
            entry.is_symlink(kind))
            continue;
        if (!Platform::isWellFormedUtf8(name)) {
            Platform::log(Platform::LogLevel::info,
                          "capture store: skipping a file whose name is not text in " + folder.string());
            continue;
        }
        found.push_back(entry.path());
    }
    return found;
}

constexpr const char* keptUnnamedPrefix = "kept_unnamed:";

}  // namespace

const std::array<std::string, 5>& CaptureStore::createStatements() {
    static const std::array<std::string, 5> statements{
        "create table if not exists capture (\n"
        "  id text primary key, state text not null, audio_file text not null, started_at real not null,\n"
        "  duration_ms integer, recovered integer not null default 0, note_id text, org_id text,\n"
        "  raw_transcript text, transcribed_by text, attempts integer not null default 0, last_error text,\n"
        "  audio_uploaded integer not null default 0, server_written integer not null default 0\n"
        ")",
        "create index if not exists capture_state_idx on capture (state)",
        "create table if not exists capture_meta (key text primary key, value text not null)",
        "create table if not exists capture_note (\n"
        "  capture_id text primary key, note_id text not null, privacy text not null, body text,\n"
        "  deleted integer not null default 0, waiting integer not null default 0, version integer\n"
        ")",
        "create table if not exists transit_key (\n"
        "  note_id text primary key, key_id text not null, key text not null, taken integer not null default 0\n"
        ")",
    };
    return statements;
}

std::shared_ptr<Database> CaptureStore::openDatabase(const fs::path& file) {
    if (file.has_parent_path()) {
        Platform::createPrivateFolder(file.parent_path());
        Platform::requireOwnFolder(file.parent_path());
    }
    // A link, a FIFO or a device in the store's place is refused here,
    // before SQLite would open (and write into) what it leads to.
    Platform::UniqueFd created = Platform::openOwnFile(file, O_RDWR | O_CREAT, S_IRUSR | S_IWUSR);
    checkJournalFiles(file);
    checkFileBeforeOpening(file);
    if (::fchmod(created.get(), S_IRUSR | S_IWUSR) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot make private " + file.string());
    created.reset();
    return Database::open(file.string());
}

CaptureStore::CaptureStore(std::shared_ptr<Database> db, fs::path audioDir)
    : db_(std::move(db)), audioDir_(std::move(audioDir)) {
    std::string file;
    for (const auto& row : db_->query("pragma database_list")) {
        if (asString(row, "name") == "main") file = asString(row, "file").value_or("");
    }
    const auto tables = tablesOf(*db_);
    checkTablesAreOurs(file, tables, schemaVersionOf(*db_),
                       [&](const std::string& table) { return columnsOf(*db_, table); });
    // A store made here (none was there, its file was empty) names none of
    // the recordings already in the folder: they are the person's words,
    // kept where they are and never removed as unnamed.
    const bool made = !tables.count("capture");
    std::error_code absent;
    if (fs::exists(fs::symlink_status(audioDir_, absent))) Platform::requireOwnFolder(audioDir_);
    const auto waiting = made ? recordingsIn(audioDir_) : std::vector<fs::path>{};
    db_->transaction([&] {
        for (const auto& statement : createStatements())
            db_->run(statement);
        for (const auto& recording : waiting)
            setMeta(keptUnnamedPrefix + recording.filename().string(), "1");
    });
    if (!waiting.empty())
        Platform::log(Platform::LogLevel::info, "capture store: made anew beside " + std::to_string(waiting.size()) +
                                                    " recordings it does not name; they are left where they are in " +
                                                    audioDir_.string());
    migrate();
    // The file holds transit keys: only its owner may read it. SQLite gives
    // its journal files the mode of the database file.
    if (!file.empty()) {
        for (const char* suffix : {"", "-wal", "-shm"})
            tightenMode(file + suffix);
    }
    Platform::createPrivateFolder(audioDir_);
    Platform::requireOwnFolder(audioDir_);
    removeSpeechLeftovers();
}

bool CaptureStore::isTransient(int status) { return Platform::isTryLaterStatus(status); }

void CaptureStore::migrate() {
    const std::pair<const char*, const std::vector<Migration>*> tables[] = {{"capture", &captureMigrations()},
                                                                            {"capture_note", &captureNoteMigrations()}};
    for (const auto& [table, migrations] : tables) {
        const auto columns = columnsOf(*db_, table);
        for (const auto& migration : *migrations) {
            if (columns.count(migration.column)) continue;
            // One transaction per column: a failure leaves neither the column
            // nor its follow-up; the next opening tries again.
            db_->transaction([&] {
                for (const auto& statement : migration.statements)
                    db_->run(statement);
            });
        }
    }
}

bool CaptureStore::isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

CaptureRecord CaptureStore::decodeCapture(const SQLRow& row) {
    struct Named {
        const SQLRow& row;
        std::optional<std::string> text(CaptureColumn column) const { return asString(row, name(column)); }
        std::optional<std::int64_t> integer(CaptureColumn column) const { return asInt(row, name(column)); }
        std::optional<double> number(CaptureColumn column) const {
            const auto found = row.find(name(column));
            return found == row.end() ? std::nullopt : numberOf(found->second);
        }
        static std::string name(CaptureColumn column) { return std::string(captureColumnName(column)); }
    };
    return decodeCaptureRow(Named{row});
}

std::optional<std::string> CaptureStore::meta(const std::string& key) {
    const auto rows = db_->query("select value from capture_meta where key = ?", {key});
    if (rows.empty()) return std::nullopt;
    return asString(rows.front(), "value");
}

void CaptureStore::setMeta(const std::string& key, const std::string& value) {
    db_->run(
        "insert into capture_meta (key, value) values (?, ?) on conflict (key) do update set value = excluded.value",
        {key, value});
}

void CaptureStore::markTranscriptionBegun(const std::string& id) {
    // Only a hint for the next start; losing it costs a sync at most.
    Platform::bestEffort("capture store: marking a transcription begun",
                         [&] { setMeta("transcription_begun:" + id, "1"); });
}

std::vector<CaptureRecord> CaptureStore::captures(const std::string& sql, const std::vector<SQLValue>& args) {
    // Reads each row by position, the positions looked up once per statement.
    struct Indexed {
        const SQLCursor& row;
        const std::array<int, captureColumnCount>& at;
        int index(CaptureColumn column) const { return at[static_cast<std::size_t>(column)]; }
        std::optional<std::string> text(CaptureColumn column) const { return row.text(index(column)); }
        std::optional<std::int64_t> integer(CaptureColumn column) const { return row.integer(index(column)); }
        std::optional<double> number(CaptureColumn column) const {
            switch (row.kind(index(column))) {
                case SQLValue::Kind::real:
                    return row.real(index(column));
                case SQLValue::Kind::integer:
                    return static_cast<double>(*row.integer(index(column)));
                default:
                    return std::nullopt;
            }
        }
    };
    std::vector<CaptureRecord> records;
    // Counted first: a vector grown row by row touches fresh memory at
    // every doubling, which costs more than the count.
    if (const auto counted = db_->query("select count(*) as n from (" + sql + ")", args); !counted.empty())
        records.reserve(static_cast<std::size_t>(std::max<std::int64_t>(asInt(counted.front(), "n").value_or(0), 0)));
    std::optional<std::array<int, captureColumnCount>> positions;
    db_->each(sql, args, [&](const SQLCursor& row) {
        if (!positions) {
            positions.emplace();
            for (std::size_t column = 0; column < captureColumnCount; ++column)
                (*positions)[column] = row.columnIndex(captureColumnNames[column]);
        }
        records.push_back(decodeCaptureRow(Indexed{row, *positions}));
    });
    return records;
}

std::vector<CaptureRecord> CaptureStore::all() {
    return captures("select * from capture order by started_at desc", {});
}

std::optional<CaptureRecord> CaptureStore::capture(const std::string& id) {
    auto rows = captures("select * from capture where id = ?", {id});
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

std::optional<CaptureRecord> CaptureStore::captureForAudioFile(const std::string& fileName) {
    auto rows = captures("select * from capture where audio_file = ?", {fileName});
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

std::vector<CaptureRecord> CaptureStore::inState(CaptureState state) {
    return captures("select * from capture where state = ? order by started_at", {state.rawValue()});
}

void CaptureStore::markFilled(const std::string& id) {
    db_->run("update capture set note_filled = 1 where id = ?", {id});
}

void CaptureStore::markAudioUploaded(const std::string& id) {
    db_->run("update capture set audio_uploaded = 1 where id = ?", {id});
}

void CaptureStore::markServerWritten(const std::string& id) {
    db_->run("update capture set server_written = 1 where id = ?", {id});
}

void CaptureStore::attachNote(const std::string& id, const std::string& note, const std::string& org) {
    db_->run("update capture set note_id = ?, org_id = ? where id = ?", {note, org, id});
}

void CaptureStore::markHeld(const std::string& id, const std::string& reason) {
    db_->run("update capture set attempts = attempts + 1, last_error = ? where id = ?", {reason, id});
}

void CaptureStore::insertRecording(const std::string& id, const std::string& audioFile, CaptureTime startedAt,
                                   const std::optional<CaptureLanguage>& language,
                                   const std::optional<CaptureSurface>& surface) {
    db_->run(
        "insert into capture (id, state, audio_file, started_at, language, surface) values (?, 'recording', ?, ?, ?, "
        "?)",
        {id, audioFile, secondsSince1970(startedAt), language ? SQLValue(language->stored()) : SQLValue(),
         surface ? SQLValue(surface->rawValue()) : SQLValue()});
}

void CaptureStore::closeRecording(const std::string& id, std::int64_t durationMs, RecordingEnd end,
                                  std::optional<std::int64_t> speechEndMs) {
    db_->run(
        "update capture set state = 'recorded', duration_ms = ?, recovered = ?, speech_end_ms = ? where id = ? and "
        "state = 'recording'",
        {durationMs, end == RecordingEnd::recovered ? 1 : 0, speechEndMs ? SQLValue(*speechEndMs) : SQLValue(), id});
}

void CaptureStore::markTranscribed(const std::string& id, const std::string& text, const std::string& by,
                                   const std::optional<std::string>& heard) {
    db_->run(
        "update capture set state = 'transcribed', raw_transcript = ?, transcribed_by = ?, heard_transcript = ?, "
        "last_error = null where id = ?",
        {text, by, heard ? SQLValue(*heard) : SQLValue::null(), id});
    if (const auto record = capture(id)) removeQuietly(record->audioFile, Removal::speechCopyOnly);
    // A stale mark only makes the pipeline sync once more.
    Platform::bestEffort("capture store: clearing a transcription mark",
                         [&] { db_->run("delete from capture_meta where key = ?", {"transcription_begun:" + id}); });
}

void CaptureStore::discard(const std::string& id) {
    const auto record = capture(id);
    if (!record) return;
    // Whether this delete removed the row decides whether the files go: a
    // capture that already belongs to a note keeps its row and its recording.
    const bool deleted = db_->transaction([&] {
        db_->run("delete from capture where id = ? and note_id is null", {id});
        const auto rows = db_->query("select changes() as n");
        return !rows.empty() && asInt(rows.front(), "n").value_or(0) > 0;
    });
    if (deleted) removeQuietly(record->audioFile, Removal::recordingToo);
}

void CaptureStore::removeQuietly(const std::string& audioFile, Removal removal) const {
    if (!isPlainFileName(audioFile)) return;
    std::vector<fs::path> files{speechURL(audioFile)};
    if (removal == Removal::recordingToo) files.insert(files.begin(), audioDir_ / audioFile);
    for (const auto& file : files) {
        std::error_code error;
        // A file that is not there is what removal wants.
        if (!fs::remove(file, error) && error) logRemovalFailure(file, error);
    }
}

void CaptureStore::removeUnnamedRecordings(const std::optional<std::string>& keep) {
    // The folders are listed before the rows are read: a recording's row is
    // inserted before its file is made, so a file seen here whose row is not
    // read below truly has none. Only regular files are candidates: a link
    // or anything else in the folders is not the helper's to remove.
    std::vector<fs::path> candidates;
    for (const auto& folder : {audioDir_, audioDir_ / "speech"}) {
        const auto found = recordingsIn(folder);
        candidates.insert(candidates.end(), found.begin(), found.end());
    }
    if (candidates.empty()) return;
    // A speech copy serves only a transcription still to come: once its
    // capture is transcribed, a copy a crash kept from going is unnamed too.
    std::set<std::string> named;
    std::set<std::string> copied;
    for (const auto& row : db_->query("select audio_file, state from capture")) {
        auto name = asString(row, "audio_file");
        if (!name) continue;
        if (asString(row, "state") != "transcribed") copied.insert(*name);
        named.insert(std::move(*name));
    }
    if (keep) {
        named.insert(*keep);
        copied.insert(*keep);
    }
    // What was there before the store was made stays, though no row names it.
    const std::string_view prefix = keptUnnamedPrefix;
    for (const auto& row : db_->query("select key from capture_meta where substr(key, 1, ?) = ?",
                                      {static_cast<std::int64_t>(prefix.size()), std::string(prefix)})) {
        if (auto key = asString(row, "key")) named.insert(key->substr(prefix.size()));
    }
    for (const auto& file : candidates) {
        const auto& names = file.parent_path() == audioDir_ / "speech" ? copied : named;
        if (names.count(file.filename().string())) continue;
        std::error_code error;
        if (!fs::remove(file, error) && error) logRemovalFailure(file, error);
    }
}

// A speech copy is written to ".<name>.XXXXXX" beside it and renamed; a crash
// in between leaves that file, which nothing else would ever remove.
void CaptureStore::removeSpeechLeftovers() const {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(audioDir_ / "speech", error))) return;
    // Only our own folder is looked into: a link would lead the removal out.
    Platform::requireOwnFolder(audioDir_ / "speech");
    fs::directory_iterator entries(audioDir_ / "speech", error);
    if (error) return;
    for (const auto& entry : entries) {
        const auto name = entry.path().filename().string();
        const auto destination = Platform::ReplacementFile::destinationOf(name);
        if (!destination || !destination->ends_with(".wav")) continue;
        if (!fs::remove(entry.path(), error) && error) logRemovalFailure(entry.path(), error);
    }
}

fs::path CaptureStore::speechURL(const std::string& audioFile) const { return audioDir_ / "speech" / audioFile; }

fs::path CaptureStore::audioURL(const CaptureRecord& record) const {
    if (!isPlainFileName(record.audioFile)) throw CaptureFileNameError(record.audioFile);
    return audioDir_ / record.audioFile;
}

fs::path CaptureStore::transcriptionURL(const CaptureRecord& record) const {
    const auto recording = audioURL(record);
    const auto copy = speechURL(record.audioFile);
    std::error_code error;
    if (fs::exists(copy, error)) return copy;
    return recording;
}

void CaptureStore::writeSpeechCopy(const std::string& id, std::int64_t untilMs) {
    const auto record = capture(id);
    if (!record) return;
    const auto recording = audioURL(*record);
    Platform::createPrivateFolder(audioDir_ / "speech");
    Platform::requireOwnFolder(audioDir_ / "speech");
    trimmedCopy(recording, untilMs, speechURL(record->audioFile));
}

}  // namespace ZorurAza
