/*
 * Assembles a working service from a folder and the host's optional parts. The store comes first
 * because the server side, the service and the hand-off all use it; the hand-off comes last
 * because it also needs the server side and the client. A failure on the way leaves by exception
 * before any service is returned.
 */
#include "ZorurAza/CapturePipeline/Service/CaptureService.h"

#include "ZorurAza/CaptureHandoff/CaptureHandoff.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/ServerNotes/ServerNotes.h"
#include "ZorurAza/Session/Session.h"
#include "ZorurAza/Session/TokenVault.h"

#include <filesystem>

namespace ZorurAza {

std::unique_ptr<CaptureService> CaptureService::open(const std::filesystem::path& directory, TranscriptionChain chain,
                                                     const std::optional<Endpoint>& endpoint,
                                                     std::shared_ptr<TokenVault> vault, std::optional<std::string> app,
                                                     std::shared_ptr<HandoffTransport> uploads, Host host) {
    // An existing folder is no error, so each launch can take this same path.
    std::filesystem::create_directories(directory);
    auto db = CaptureStore::openDatabase(directory / "notes.sqlite");
    auto captures = std::make_shared<CaptureStore>(std::move(db), directory / "audio");

    std::shared_ptr<SupabaseHTTP> http;
    std::shared_ptr<Session> session;
    if (endpoint) {
        // The phone and watch clients give up on a stalled request sooner
        // than the helper's own client does.
        http = std::make_shared<SupabaseHTTP>(*endpoint, nullptr, SupabaseHTTP::defaultRetryDelays, nullptr,
                                              captureRequestTimeout);
        if (vault) session = std::make_shared<Session>(http, std::move(vault));
    }

    // host.appVersion is copied here, before `host` is moved into the service.
    auto notes = std::make_unique<ServerNotes>(*captures, std::move(app), host.appVersion);
    // The private-notes key is read where the person's other apps keep it.
    notes->setKeychainGroup(host.keychainGroup);
    notes->adoptEarlierStore();
    // Taken before `notes` is moved: the object keeps its address when its owner changes, so the
    // hand-off can still refer to it.
    ServerNotes& server = *notes;

    auto service =
        std::make_unique<CaptureService>(std::move(notes), captures, std::move(chain), http, session, std::move(host));
    // A session is not required here, only transport and client.
    if (uploads && http) {
        service->attach(
            std::make_shared<CaptureHandoff>(*captures, server, *http, std::move(uploads), directory / "Handoff"));
    }
    return service;
}

}  // namespace ZorurAza
