#pragma once

#include "ZorurAza/Capture/CaptureRecord.h"
#include "ZorurAza/Capture/CaptureState.h"
#include "ZorurAza/Capture/KeptNote.h"
#include "ZorurAza/Keys/TransitKey.h"
#include "ZorurAza/Storage/Database.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ZorurAza {

// A capture row names a recording that is not a plain file name inside the
// audio folder (empty, ".", "..", a separator or ".." in it). Such a name is
// never opened, repaired or removed.
class CaptureFileNameError : public std::exception {
public:
    explicit CaptureFileNameError(std::string name)
        : name_(std::move(name)), description_("not a plain file name: " + name_) {}
    const std::string& name() const { return name_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string name_;
    std::string description_;
};

// The file holds a table of the store's name that lacks the store's columns,
// or only tables of its own: it belongs to another program and is left as it
// was.
class NotACaptureStoreError : public std::exception {
public:
    NotACaptureStoreError(const std::string& file, const std::string& table, const std::string& column)
        : description_("not a capture store: " + shown(file) + " has a table \"" + table + "\" without the column \"" +
                       column + "\"") {}
    NotACaptureStoreError(const std::string& file, const std::set<std::string>& tables)
        : description_("not a capture store: " + shown(file) + " holds another program's tables (" + listed(tables) +
                       ")") {}
    const char* what() const noexcept override { return description_.c_str(); }

private:
    static std::string shown(const std::string& file) { return file.empty() ? std::string("the database") : file; }
    static std::string listed(const std::set<std::string>& tables) {
        std::string text;
        for (const auto& table : tables)
            text += (text.empty() ? "\"" : ", \"") + table + "\"";
        return text;
    }
    std::string description_;
};

// The file was written by a newer version of the helper: a table of the
// store has a column this version does not know, or the file states a
// schema version above this one's. It is left as it was: migrating or
// writing it could break what the newer version keeps there.
class NewerCaptureStoreError : public std::exception {
public:
    explicit NewerCaptureStoreError(const std::string& why)
        : description_("the capture store was made by a newer tavo helper: " + why) {}
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

// Every voice capture of this device: one row per recording in "capture"
// (with the key/value table, the kept notes and the transit keys beside it)
// and the recording itself as a WAV file in the audio folder. No lock of its
// own: each statement runs under the Database's lock. Operations throw the
// SQLiteError of a failing statement; the bookkeeping for the server (device
// report, queue identity, refusals, the transcription mark, speech-copy
// removal) never fails.
class CaptureStore {
public:
    using KeptNote = ZorurAza::KeptNote;
    using TransitKey = ZorurAza::TransitKey;

    // The tables and index, created in this order.
    static const std::array<std::string, 5>& createStatements();

    // The schema version this helper knows ("pragma user_version"), which
    // it leaves as it is: the columns themselves record each migration. A
    // file stating a higher one was written by a newer helper.
    static constexpr std::int64_t schemaVersion = 0;

    // Opens the database at `file` for a store: the folder is made private
    // (0700) when it has to be created and the file is created 0600, since
    // it holds transit keys. A folder that is not this user's own (a link
    // included), or a link, FIFO or device in the place of the file or its
    // journal files throws std::system_error; a file whose "capture" table
    // is not ours, or that holds only another program's tables, throws
    // NotACaptureStoreError, one a newer helper wrote NewerCaptureStoreError,
    // all before anything in it changes. Throws SQLiteError or
    // std::system_error.
    static std::shared_ptr<Database> openDatabase(const std::filesystem::path& file);

    // Creates the tables, adds the columns an older store lacks (each
    // migration in its own transaction), keeps the database file private and
    // creates the audio folder, then removes the temporary files that a
    // speech copy cut off half-way left behind. A store made here keeps the
    // recordings already in the audio folder from removeUnnamedRecordings
    // for good (and logs so): it never knew them. Throws std::system_error
    // when the audio folder is not this user's own folder. Throws NotACaptureStoreError
    // before changing anything when the "capture" table is not ours,
    // NewerCaptureStoreError when a newer helper wrote the store, else the
    // first failure unchanged.
    CaptureStore(std::shared_ptr<Database> db, std::filesystem::path audioDir);

    const std::shared_ptr<Database>& db() const { return db_; }
    const std::filesystem::path& audioDir() const { return audioDir_; }

    // Key/value entries.
    std::optional<std::string> meta(const std::string& key);
    void setMeta(const std::string& key, const std::string& value);
    void markTranscriptionBegun(const std::string& id);

    // Reading captures.
    std::vector<CaptureRecord> all();  // newest start first
    std::optional<CaptureRecord> capture(const std::string& id);
    std::optional<CaptureRecord> captureForAudioFile(const std::string& fileName);
    std::vector<CaptureRecord> inState(CaptureState state);  // oldest start first

    // Changing captures.
    void markFilled(const std::string& id);
    void markAudioUploaded(const std::string& id);
    void markServerWritten(const std::string& id);
    void attachNote(const std::string& id, const std::string& note, const std::string& org);
    void markHeld(const std::string& id, const std::string& reason);
    // The recorder's row: inserted "recording" when a recording starts, and
    // moved to "recorded" (only from "recording") when it stops or is
    // recovered after a crash.
    void insertRecording(const std::string& id, const std::string& audioFile, CaptureTime startedAt,
                         const std::optional<CaptureLanguage>& language, const std::optional<CaptureSurface>& surface);
    enum class RecordingEnd { stopped, recovered };
    void closeRecording(const std::string& id, std::int64_t durationMs, RecordingEnd end,
                        std::optional<std::int64_t> speechEndMs);
    // Moves the capture to "transcribed" with its text and leg, removes its
    // speech copy and its "transcription_begun:" mark.
    void markTranscribed(const std::string& id, const std::string& text, const std::string& by,
                         const std::optional<std::string>& heard);
    // Deletes an abandoned capture that belongs to no note, with its
    // recording and speech copy. A capture that already has a note keeps its
    // row and its files. The row goes first, so a crash part way never
    // brings a discarded capture back; at worst its files stay behind for
    // removeUnnamedRecordings.
    void discard(const std::string& id);
    // Removes the recordings and speech copies that no capture row names
    // (what a discard cut off by a crash left), except `keep`, the recording
    // in progress, and the recordings that were there before the store was
    // made. Only regular files are removed; a folder that is not ours is not
    // looked into. Each failure is logged and skipped.
    void removeUnnamedRecordings(const std::optional<std::string>& keep);

    // Recording files. Both throw CaptureFileNameError for a name that is not
    // a plain file name.
    std::filesystem::path audioURL(const CaptureRecord& record) const;
    // The speech copy when one exists, otherwise the recording.
    std::filesystem::path transcriptionURL(const CaptureRecord& record) const;
    // Writes the speech copy of the capture's recording, cut at `untilMs`;
    // nothing for an unknown id. Throws SQLiteError, CaptureFileNameError or
    // std::system_error.
    void writeSpeechCopy(const std::string& id, std::int64_t untilMs);

    // Kept notes. A private note's body, line and text are never written.
    std::optional<KeptNote> kept(const std::string& captureID);
    void keepNote(const std::string& captureID, const KeptNote& note);

    // Transit keys.
    std::optional<TransitKey> transitKey(const std::string& noteID);
    // All or none, in one transaction; `taken` never goes back from 1 to 0.
    enum class Taken { no, yes };
    void addTransitKeys(const std::vector<TransitKey>& keys, Taken taken);
    // One issued note id that nothing has taken yet, now marked taken.
    std::optional<std::string> takeTransitNote();
    std::int64_t openTransitKeyCount();

    // Queue identity, refusals and the device report; none of these fails.
    std::string queueDevice();
    void recordQueueRefusal(int status, CaptureTime at);
    void clearQueueRefusal();
    // 408, 429 and every status from 500: tried again later, not a refusal.
    static bool isTransient(int status);
    // `appVersion` is the application's "CFBundleShortVersionString" when it
    // has one as text; the report then carries it as "app_version". A stored
    // text that is not well-formed UTF-8 reads as absent, so the report can
    // always be written out as JSON.
    nlohmann::json queueReport(CaptureTime now, const std::optional<std::string>& appVersion = std::nullopt);

    // Whether a row's file name may become a path inside the audio folder.
    static bool isPlainFileName(std::string_view name);

    // Row decoders; a transit key row with an unusable key reads as none.
    static CaptureRecord decodeCapture(const SQLRow& row);
    static KeptNote decodeKeptNote(const SQLRow& row);
    static std::optional<TransitKey> decodeTransitKey(const SQLRow& row);

private:
    void migrate();
    std::filesystem::path speechURL(const std::string& audioFile) const;
    std::vector<CaptureRecord> captures(const std::string& sql, const std::vector<SQLValue>& args);
    enum class Removal { speechCopyOnly, recordingToo };
    void removeQuietly(const std::string& audioFile, Removal removal) const;
    void removeSpeechLeftovers() const;

    std::shared_ptr<Database> db_;
    std::filesystem::path audioDir_;
};

}  // namespace ZorurAza
