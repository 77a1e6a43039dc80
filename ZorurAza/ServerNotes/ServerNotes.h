#pragma once

#include "Platform/Bytes.h"
#include "ZorurAza/Capture/CaptureNote.h"
#include "ZorurAza/Capture/CaptureRecord.h"
#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/Capture/Privacy.h"
#include "ZorurAza/Network/HTTPResponse.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/ServerNotes/Aside.h"
#include "ZorurAza/ServerNotes/CaptureNotes.h"
#include "ZorurAza/ServerNotes/CaptureUpload.h"
#include "ZorurAza/ServerNotes/LocalNote.h"
#include "ZorurAza/ServerNotes/ServerNotesRefused.h"
#include "ZorurAza/ServerNotes/SyncOutcome.h"
#include "ZorurAza/ServerNotes/TokenSource.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

namespace ZorurAza {

class NoteKeyring;
class Session;

// The server side of captures for the phone and watch clients: it writes
// captures into the person's notes through the capture endpoint, learns the
// privacy of their notes, keeps transit keys, adopts an earlier store and
// lists the notes captures became. Synchronous and thread-safe: requests go
// out one at a time on the calling thread; the privacy lock is held only
// around the two privacy collections, never across a request or a statement.
class ServerNotes : public CaptureNotes {
public:
    using Refused = ServerNotesRefused;
    using Aside = ZorurAza::Aside;
    using Clock = std::function<CaptureTime()>;
    // The private-notes key for sealing private captures; none: not held.
    using PersonKeySource = std::function<std::optional<Platform::Bytes>(Session&, const SupabaseHTTP&)>;
    // The background task descriptions "<capture id>|<kind>" in flight.
    using InFlightSource = std::function<std::set<std::string>()>;

    // What a standard capture's steps do next.
    enum class NoteStep : unsigned char { ask = 0, proceed = 1, wait = 2, setAside = 3 };
    // What a conflict answer makes forgetTransitKey forget.
    enum class Forget { keyOnly, keyAndMarkPrivate };

    static constexpr std::int64_t defaultPartBytes = 8388608;
    static constexpr std::size_t transitPoolSize = 8;
    static constexpr int listingLimit = 50;

    // `app` is the web origin of the capture endpoint (none: the build names
    // none); `appVersion` travels in the device report.
    ServerNotes(CaptureStore& captures, std::optional<std::string> app,
                std::optional<std::string> appVersion = std::nullopt);
    ServerNotes(const ServerNotes&) = delete;
    ServerNotes& operator=(const ServerNotes&) = delete;

    CaptureStore& captures() const { return captures_; }
    const std::optional<std::string>& app() const { return app_; }
    std::int64_t partBytes() const { return partBytes_; }
    CaptureTime now() const { return now_(); }
    void setClock(Clock now) { now_ = std::move(now); }

    // Settable at any time; the steps read them each time they run. Empty
    // until set.
    PersonKeySource personKey() const;
    void setPersonKey(PersonKeySource source);
    InFlightSource inFlight() const;
    void setInFlight(InFlightSource source);

    // A token source over a signed-in session.
    static TokenSource tokens(Session& session, std::stop_token stop = {});
    // "<web origin>/api/watch/capture"; Refused noApp without a web origin.
    std::string captureEndpoint() const;

    // --- Store-only requirements.
    std::optional<std::string> meta(const std::string& key) override;
    void setMeta(const std::string& key, const std::string& value) override;
    // Every finished capture without a note becomes the seed of its own note
    // in `org` (note id = capture id).
    void materialize(const std::string& org) override;
    // The privacy of the capture's note; unresolved reads private. Never fails.
    Privacy privacy(const CaptureRecord& record) override;
    void transcribed(const CaptureRecord&) override {}
    std::optional<CaptureNote> view(const CaptureRecord& record) override;
    std::optional<LocalNote> localNote(const CaptureRecord& record);
    // "<prefix>/<note or capture>/<capture>.wav", ".sealed" for a private
    // note. Throws WireError shape "bad path ..." for an id that cannot be
    // part of an object name.
    std::string audioPath(const CaptureRecord& record, const std::string& prefix);
    // The recording's size by stat(2); 0 when it cannot be read.
    std::int64_t audioSize(const CaptureRecord& record) const;
    // After a conflict answer; never fails.
    void forgetTransitKey(Forget what, const std::string& captureID, const std::string& noteID);

    // --- Capture endpoint messages.
    // `body` with "report", the device report of now.
    nlohmann::json withReport(nlohmann::json body) const;
    static nlohmann::json asideBody(const CaptureRecord& record, const std::string& org, CaptureTime now);
    static nlohmann::json createBody(const CaptureRecord& record, const std::string& org, const std::string& note,
                                     const std::string& audioPath, const TransitKey& transitKey);
    // Whether the server applied an operation; throws AuthError signedOut
    // for 401 and Refused server for every other refusal.
    static bool appliedAnswer(const HTTPResponse& answer, const std::string& op);
    static std::optional<Aside> asideVerdict(const HTTPResponse& answer);
    static ConflictReason conflictReason(const HTTPResponse& answer);
    // The server's byte-array text ("\x..." or base64) as canonical base64.
    static std::optional<std::string> decodeBytea(std::string_view text);
    // A lost sign-in or an unreachable server: the pass ends.
    static bool isFatalSyncError(const std::exception& error);
    static bool isFatalSyncError(const std::exception_ptr& error);
    // The "error" text of a refusal's JSON object, else its body as text.
    static std::string refusalMessage(const HTTPResponse& answer);

    // --- Privacy and transit keys.
    void invalidatePrivacy();
    void refreshPrivacy(const TokenSource& token, const SupabaseHTTP& http, std::stop_token stop = {});
    void issueTransitKeys(const TokenSource& token, const SupabaseHTTP& http, std::stop_token stop = {});
    static bool needsTransitKey(const CaptureRecord& record);
    // Created, filled, audio uploaded and transcribed.
    static bool isFinished(const CaptureRecord& record);
    bool isUnresolved(const std::string& captureID) const;
    std::optional<std::string> privacyHead(const std::string& captureID) const;

    // --- Earlier store and kept notes.
    void adoptEarlierStore();
    bool hasEarlierNoteTables();
    void fetchKeptNotes(const std::string& address, const SupabaseHTTP& http, const TokenSource& token,
                        std::stop_token stop = {});

    // --- Audio uploads.
    // The recording sealed with the note's transit key, whole or in parts,
    // then the "audio" op; sets audio_uploaded. Throws Seal::Unreadable,
    // before any name is built, for a key id that is not 32 hex digits once
    // its dashes are gone.
    void uploadAudio(const CaptureRecord& record, const std::string& org, const std::string& note,
                     const TransitKey& transitKey, const std::string& address, const SupabaseHTTP& http,
                     const TokenSource& token, std::stop_token stop = {});
    // The recording of a private note sealed with the note key, whole or
    // part-wise with a manifest; sets audio_uploaded. No op is sent.
    void uploadPrivateAudio(const CaptureRecord& record, const std::string& org, const SupabaseHTTP& http,
                            const TokenSource& token, const std::optional<Platform::Bytes>& noteKey,
                            const std::optional<std::string>& keyID, std::stop_token stop = {});
    // One private piece under captureAudio(org, note or capture, "<capture>#<label>").
    static Platform::Bytes sealPiece(const std::string& label, Platform::BytesView bytes, Platform::BytesView noteKey,
                                     const std::optional<std::string>& keyID, const std::string& org,
                                     const CaptureRecord& record);
    // "<org>/<note>/<capture>.<key id hex>.transit", every part checked.
    static std::string transitObjectName(const std::string& org, const std::string& note, const std::string& captureID,
                                         const TransitKey& transitKey);

    // --- Private-note sealing.
    // A private capture's recording sealed with its note key and its
    // transcript sealed with the person key in a "seal" op.
    void sealPrivate(const CaptureRecord& record, const std::string& note, const std::string& org,
                     const std::string& address, const SupabaseHTTP& http, const TokenSource& token,
                     Platform::BytesView personKey, SyncOutcome& outcome, const std::set<std::string>& inFlight,
                     NoteKeyring* keys, std::stop_token stop = {});
    // The private-notes key held by this device's keychain; none when it
    // cannot be had. Never fails.
    // The keychain items are read under `keychainGroup` (none: the default
    // group).
    std::optional<Platform::Bytes> defaultPersonKey(Session& session, const SupabaseHTTP& http) const;
    void setKeychainGroup(std::optional<std::string> group) { keychainGroup_ = std::move(group); }

    // --- Sync run.
    // One run: earlier store, privacy, transit keys, the upload pass, a
    // report, each capture's steps oldest first, a report, the listing.
    SyncOutcome sync(Session& session, const SupabaseHTTP& http, NoteKeyring* keys, std::stop_token stop = {}) override;
    // The "report" op; never fails.
    void sendReport(const std::string& address, const SupabaseHTTP& http, Session& session,
                    std::stop_token stop = {}) const;
    // What the upload pass does with a capture: sealed with the note key
    // of a private note of an earlier store that reached the server, else wait.
    CaptureUpload::Disposition uploadDisposition(const CaptureRecord& record, NoteKeyring* keys,
                                                 std::stop_token stop = {});

    // --- Standard-note steps.
    // One sync run's work for one capture with a note and an org: the
    // private-note sealing, or the aside, audio, row, create and fill steps
    // that the capture still owes and no background job carries.
    void syncCapture(const CaptureRecord& record, const std::string& note, const std::string& org,
                     const std::string& address, Session& session, const SupabaseHTTP& http, const TokenSource& token,
                     SyncOutcome& outcome, const std::set<std::string>& inFlight, NoteKeyring* keys,
                     std::stop_token stop = {});

    // --- Fill step.
    // The transcript into the capture's created note: "fill" sealed with the
    // transit key, or the sealed fill for a private note. False when the
    // sealed fill found no person key (nothing sent).
    bool fill(const std::string& transcript, const std::string& address, const CaptureRecord& record,
              const std::string& org, const std::string& note, Session& session, const SupabaseHTTP& http,
              const TokenSource& token, std::stop_token stop = {});
    // personKey() when set, else defaultPersonKey.
    std::optional<Platform::Bytes> loadPersonKey(Session& session, const SupabaseHTTP& http) const;

    // --- Asides.
    std::optional<Aside> aside(const std::string& captureID);
    // The aside mark reads set_aside: the capture is retired, and the
    // privacy steps and the sync run's loop pass it over.
    bool isSetAside(const std::string& captureID);
    void recordAside(const std::string& captureID, Aside verdict);
    NoteStep noteStep(const CaptureRecord& record, CaptureTime now);
    // True when the note may go on.
    bool asideIfDue(const CaptureRecord& record, const std::string& org, const std::string& address,
                    const SupabaseHTTP& http, const TokenSource& token, std::stop_token stop = {});
    // True when the server set an unheard note's capture aside.
    bool sendAside(const CaptureRecord& record, const std::string& org, const std::string& address,
                   const SupabaseHTTP& http, const TokenSource& token, std::stop_token stop = {});
    static bool isStockOnly(const std::optional<std::string>& text, std::optional<std::int64_t> durationMs);
    static bool isAsideCandidate(const CaptureRecord& record);
    static bool waitForAside(const CaptureRecord& record, CaptureTime now);
    static bool heardNothing(const CaptureRecord& record, CaptureTime now);
    static bool heardNothingUntranscribed(const CaptureRecord& record, CaptureTime now);

private:
    void reconcileCaptureNotes();
    // localNote once the earlier tables are known to be there.
    std::optional<LocalNote> earlierNote(const std::string& noteID);
    void upsertMeta(const std::string& key, const std::string& value);
    Aside askAside(const CaptureRecord& record, const std::string& org, const std::string& address,
                   const SupabaseHTTP& http, const TokenSource& token, std::stop_token stop);
    void lookUpPrivacy(const CaptureRecord& record, const TokenSource& token, const SupabaseHTTP& http,
                       std::stop_token stop);

    CaptureStore& captures_;
    std::optional<std::string> app_;
    std::optional<std::string> appVersion_;
    Clock now_;
    std::int64_t partBytes_ = defaultPartBytes;
    std::optional<std::string> keychainGroup_;
    // Guards unresolvedPrivacy_ and privacyHeads_ only.
    mutable std::mutex privacyLock_;
    std::set<std::string> unresolvedPrivacy_;
    std::map<std::string, std::string> privacyHeads_;
    // Guards personKey_ and inFlight_ only.
    mutable std::mutex sourcesLock_;
    PersonKeySource personKey_;
    InFlightSource inFlight_;
    // One adoption at a time, so it happens once.
    std::mutex adoptLock_;
};

}  // namespace ZorurAza
