// The child the crash tests kill part-way:
//
//   servernotes-upload-child upload BASE_URL ANON_KEY FILE ORG NOTE CAPTURE
//       AudioParts.uploadSealed of FILE into ORG/NOTE as CAPTURE.sealed,
//       sealed with the transit key in SERVERNOTES_KEY_ID and
//       SERVERNOTES_KEY (base64), bearer SERVERNOTES_TOKEN.
//   servernotes-upload-child adopt STORE_FILE AUDIO_FOLDER
//       ServerNotes.adoptEarlierStore on that store.
//
// Prints "ready" before the work and "done" after it; exits 1 with the
// failure's description on standard error.
#include "Platform/Text/Base64.h"
#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/Seal/Seal.h"
#include "ZorurAza/ServerNotes/AudioParts.h"
#include "ZorurAza/ServerNotes/ObjectPath.h"
#include "ZorurAza/ServerNotes/ServerNotes.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) throw std::runtime_error(std::string("missing ") + name);
    return value;
}

void upload(char** argv) {
    const std::string base = argv[2];
    const std::string anonKey = argv[3];
    const std::string file = argv[4];
    const std::string org = argv[5];
    const std::string note = argv[6];
    const std::string capture = argv[7];
    const auto keyBytes = Platform::base64Decode(environment("SERVERNOTES_KEY"));
    if (!keyBytes) throw std::runtime_error("SERVERNOTES_KEY is not base64");
    const ZorurAza::TransitKey key{note, environment("SERVERNOTES_KEY_ID"), *keyBytes};
    const std::string token = environment("SERVERNOTES_TOKEN");
    // No retries: a cut call fails at once, as a kill would leave it.
    const ZorurAza::SupabaseHTTP http(ZorurAza::Endpoint{base, anonKey}, nullptr, {});
    const std::string label = capture + ".sealed";
    std::cout << "ready" << std::endl;
    ZorurAza::AudioParts::uploadSealed(
        file, ZorurAza::ObjectPath::folder(org, note), label, "audio/wav", ZorurAza::AudioParts::partBytes, nullptr,
        http, [&] { return token; },
        [&](const std::string& pieceLabel, Platform::Bytes bytes) {
            return ZorurAza::Seal::sealTransit(key, org, note, pieceLabel, bytes);
        },
        label);
}

void adopt(char** argv) {
    auto db = ZorurAza::CaptureStore::openDatabase(argv[2]);
    ZorurAza::CaptureStore store(db, argv[3]);
    ZorurAza::ServerNotes notes(store, std::nullopt);
    std::cout << "ready" << std::endl;
    notes.adoptEarlierStore();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "upload" && argc == 8) {
            upload(argv);
        } else if (mode == "adopt" && argc == 4) {
            adopt(argv);
        } else {
            std::cerr << "usage: servernotes-upload-child upload|adopt ...\n";
            return 2;
        }
        std::cout << "done" << std::endl;
        return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
