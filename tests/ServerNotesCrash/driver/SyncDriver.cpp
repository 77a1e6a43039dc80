// The process the crash test kills in the middle of a sync run:
//
//   servernotes-sync-driver BASE_URL ANON_KEY FOLDER
//
// One ServerNotes.sync over the capture store FOLDER/notes.sqlite (audio in
// FOLDER/audio), signed in with the tokens of FOLDER/tokens.json, with the
// person key SERVERNOTES_PERSON_KEY (base64). Prints "ready" before the run
// and "done" after it; exits 1 with the failure's description on standard
// error.
#include "Platform/Text/Base64.h"
#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/ServerNotes/ServerNotes.h"
#include "ZorurAza/Session/FileVault.h"
#include "ZorurAza/Session/Session.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

void sync(const std::string& base, const std::string& anonKey, const std::filesystem::path& folder) {
    const char* keyText = std::getenv("SERVERNOTES_PERSON_KEY");
    const auto personKey = keyText ? Platform::base64Decode(keyText) : std::nullopt;
    if (!personKey) throw std::runtime_error("SERVERNOTES_PERSON_KEY is missing or not base64");

    auto db = ZorurAza::CaptureStore::openDatabase(folder / "notes.sqlite");
    ZorurAza::CaptureStore store(db, folder / "audio");
    // Repeats happen at once: the test waits on events, never on the clock.
    const auto http = std::make_shared<ZorurAza::SupabaseHTTP>(ZorurAza::Endpoint{base, anonKey}, nullptr,
                                                               ZorurAza::SupabaseHTTP::defaultRetryDelays,
                                                               [](std::chrono::nanoseconds, std::stop_token) {});
    ZorurAza::Session session(http, std::make_shared<ZorurAza::FileVault>(folder / "tokens.json"));
    if (!session.isSignedIn()) throw std::runtime_error("no signed-in tokens in " + folder.string());

    ZorurAza::ServerNotes notes(store, base);
    notes.setPersonKey([&](ZorurAza::Session&, const ZorurAza::SupabaseHTTP&) { return personKey; });
    std::cout << "ready" << std::endl;
    const auto outcome = notes.sync(session, *http, nullptr);
    for (const auto& [capture, failure] : outcome.failures)
        std::cerr << capture << ": " << failure << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: servernotes-sync-driver BASE_URL ANON_KEY FOLDER\n";
        return 2;
    }
    try {
        sync(argv[1], argv[2], argv[3]);
        std::cout << "done" << std::endl;
        return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
