/*
 * Builds the service from its parts and holds the settings that the passes in the other sources
 * use. The constructor connects cloud transcription to the store, client and session, and attach
 * later connects the hand-off to the server side. Hooks, locale and keyring can be changed from
 * any thread: each getter copies its value under settingsLock_, and callers use the copy after the
 * lock is released.
 */
#include "ZorurAza/CapturePipeline/Service/CaptureService.h"

#include "Platform/Info/InfoKeys.h"
#include "Platform/Log/BestEffort.h"
#include "ZorurAza/CaptureHandoff/CaptureHandoff.h"
#include "ZorurAza/Keys/PersonKeychain.h"
#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Seal/NoteKeyring.h"
#include "ZorurAza/ServerNotes/ServerNotes.h"
#include "ZorurAza/ServerNotes/ServerTranscriber.h"
#include "ZorurAza/Session/Session.h"
#include "ZorurAza/Transcription/CloudLeg.h"

#include <nlohmann/json.hpp>

namespace ZorurAza {

namespace {

// The voice timing of phone and watch recordings.
VoiceTiming serviceTiming() {
    // Fields ending in Ms are milliseconds: 120000 is two minutes, 900000 fifteen minutes.
    VoiceTiming timing;
    timing.silenceStopMs = 120000;
    timing.checkInMs = 900000;
    timing.trimKeepMs = 2000;
    timing.trimMinMs = 15000;
    timing.speechConfidence = 0.5;
    timing.unheardTailMs = 3000;
    return timing;
}

}  // namespace

CaptureService::Host CaptureService::Host::ofBuild() {
    const auto info = Platform::InfoKeys::besideExecutable();
    Host host;
    host.keychainGroup = PersonKeychain::sharedGroup(info);
    // A version that is absent or not text stays unset; get would throw on another type.
    if (auto version = info.find("CFBundleShortVersionString"); version != info.end() && version->is_string()) {
        host.appVersion = version->get<std::string>();
    }
    return host;
}

CaptureService::CaptureService(std::unique_ptr<CaptureNotes> notes, std::shared_ptr<CaptureStore> captures,
                               TranscriptionChain chain, std::shared_ptr<SupabaseHTTP> http,
                               std::shared_ptr<Session> session, Host host)
    : captures_(std::move(captures)),
      notes_(std::move(notes)),
      recorder_(CaptureRecorder::make(captures_, serviceTiming())),
      http_(std::move(http)),
      session_(std::move(session)),
      chain_(std::move(chain)),
      host_(std::move(host)),
      locale_(SystemLocale::current()) {
    // Without both a client and a session the cloud legs stay unattached.
    if (!http_ || !session_) return;
    // The cloud leg can only ask the server once it knows the store, the
    // client and whose token to send.
    for (const auto& leg : chain_.legs) {
        const auto* cloud = dynamic_cast<const CloudLeg*>(leg.get());
        if (cloud == nullptr) continue;
        if (auto transcriber = std::dynamic_pointer_cast<ServerTranscriber>(cloud->service)) {
            transcriber->attach(*captures_, http_, tokenProvider());
        }
    }
}

// Members are destroyed in reverse order of declaration, so the service lets go of the hand-off
// before the server side and the store that it works over.
CaptureService::~CaptureService() = default;

TokenSource CaptureService::tokenProvider() const {
    // The lambda shares ownership of the session and so does not depend on the service's lifetime.
    // A missing session throws when a token is asked for, not when the source is made.
    return [session = session_]() -> std::string {
        if (!session) throw AuthError::signedOut();
        return session->accessToken();
    };
}

std::shared_ptr<CaptureHandoff> CaptureService::handoff() const {
    std::lock_guard guard(settingsLock_);
    return handoff_;
}

void CaptureService::attach(std::shared_ptr<CaptureHandoff> handoff) {
    if (auto* server = dynamic_cast<ServerNotes*>(notes_.get()); server != nullptr && handoff) {
        // A weak pointer keeps the server side from prolonging the hand-off's life; once the
        // hand-off is gone, no jobs count as in flight.
        server->setInFlight([weak = std::weak_ptr<CaptureHandoff>(handoff)]() -> std::set<std::string> {
            if (auto kept = weak.lock()) return kept->transport()->inFlight();
            return {};
        });
    }
    std::lock_guard guard(settingsLock_);
    handoff_ = std::move(handoff);
}

SystemLocale CaptureService::locale() const {
    std::lock_guard guard(settingsLock_);
    return locale_;
}

void CaptureService::setLocale(SystemLocale locale) {
    std::lock_guard guard(settingsLock_);
    locale_ = std::move(locale);
}

CaptureService::ExpiringActivity CaptureService::expiringActivity() const {
    std::lock_guard guard(settingsLock_);
    return expiringActivity_;
}

void CaptureService::setExpiringActivity(ExpiringActivity hook) {
    std::lock_guard guard(settingsLock_);
    expiringActivity_ = std::move(hook);
}

CaptureService::Log CaptureService::log() const {
    std::lock_guard guard(settingsLock_);
    return log_;
}

void CaptureService::setLog(Log hook) {
    std::lock_guard guard(settingsLock_);
    log_ = std::move(hook);
}

std::shared_ptr<NoteKeyring> CaptureService::keys() const {
    std::lock_guard guard(settingsLock_);
    return keys_;
}

void CaptureService::setKeys(std::shared_ptr<NoteKeyring> keys) {
    std::lock_guard guard(settingsLock_);
    keys_ = std::move(keys);
}

void CaptureService::logEvent(const std::string& event, const nlohmann::json& fields) const {
    // The hook runs on a copy, outside settingsLock_, so it may itself call setLog or another
    // setter without deadlock.
    if (auto hook = log()) hook(event, fields);
}

std::optional<std::string> CaptureService::storedLanguage() const {
    // Stays empty when nothing is stored and also when the read does not complete.
    std::optional<std::string> stored;
    Platform::bestEffort("capture language read", [&] { stored = notes_->meta("capture_language"); });
    return stored;
}

CaptureLanguage CaptureService::language() const {
    const auto stored = storedLanguage();
    // The view points into `stored`, which therefore has to live until resolve returns.
    return CaptureLanguage::resolve(stored ? std::optional<std::string_view>(*stored) : std::nullopt, locale());
}

// Asks only whether some text is stored, not whether it names a usable language.
bool CaptureService::languageRead() const { return storedLanguage().has_value(); }

}  // namespace ZorurAza
