#pragma once

#include "ZorurAza/Capture/CaptureRecord.h"
#include "ZorurAza/Capture/CaptureState.h"
#include "ZorurAza/Capture/KeptNote.h"
#include "ZorurAza/Keys/TransitKey.h"
#include "ZorurAza/Storage/Database.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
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

    // Opens the database at `file` for a store: the folder is made private
    // (0700) when it has to be created and the file is created 0600, since
    // it holds transit keys. Throws SQLiteError or std::system_error.
    static std::shared_ptr<Database> openDatabase(const std::filesystem::path& file);

    // Creates the tables, adds the columns an older store lacks (each
    // migration in its own transaction), keeps the database file private and
    // creates the audio folder. Throws the first failure unchanged.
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
    // Moves the capture to "transcribed" with its text and leg, removes its
    // speech copy and its "transcription_begun:" mark.
    void markTranscribed(const std::string& id, const std::string& text, const std::string& by,
                         const std::optional<std::string>& heard);
    // Deletes an abandoned capture that belongs to no note, with its
    // recording and speech copy. A capture that already has a note keeps its
    // row and its files.
    void discard(const std::string& id);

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
    void addTransitKeys(const std::vector<TransitKey>& keys, bool taken);
    // One issued note id that nothing has taken yet, now marked taken.
    std::optional<std::string> takeTransitNote();
    std::int64_t openTransitKeyCount();

    // Queue identity, refusals and the device report; none of these fails.
    std::string queueDevice();
    void recordQueueRefusal(int status, CaptureTime at);
    void clearQueueRefusal();
    static bool isTransient(int status) { return status == 408 || status == 429 || status >= 500; }
    // `appVersion` is the application's "CFBundleShortVersionString" when it
    // has one as text; the report then carries it as "app_version".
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
    void removeQuietly(const std::string& audioFile, bool recordingToo) const;

    std::shared_ptr<Database> db_;
    std::filesystem::path audioDir_;
};

}  // namespace ZorurAza
