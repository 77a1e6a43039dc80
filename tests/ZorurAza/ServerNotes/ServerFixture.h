#pragma once

#include "NotesFixture.h"

#include "ZorurAza/Session/MemoryVault.h"
#include "ZorurAza/Session/Session.h"
#include "standins/server/ServerProcess.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace TestSupport {

// The server side over a store, against the stand-in notes server, with a
// signed-in person whose organisation is `org`.
class ServerFixture : public NotesFixture {
protected:
    ServerFixture() {
        session.requestCode(email);
        session.verify(email, server.emailedCode(email).value());
        org = session.personalOrg();
        token = ZorurAza::ServerNotes::tokens(session);
        notes = std::make_unique<ZorurAza::ServerNotes>(*store, server.baseURL());
        notes->setClock([this] { return atSeconds(clockNow); });
    }

    nlohmann::json received() { return server.control("capture/received"); }
    // The ops the stand-in received during `work`, "report" left out.
    template <typename Work>
    std::vector<std::string> opsOf(Work&& work) {
        // Requests made before `work` are skipped by position, which relies on the received list
        // growing at its end.
        const auto before = received().size();
        work();
        std::vector<std::string> ops;
        const auto all = received();
        for (std::size_t i = before; i < all.size(); ++i)
            if (all[i]["op"] != "report") ops.push_back(all[i]["op"]);
        return ops;
    }
    void addNote(const std::string& id, const std::string& noteOrg, const std::string& privacy,
                 const nlohmann::json& ciphertext = nullptr) {
        server.control("capture/notes",
                       {{"notes", {{{"id", id}, {"org", noteOrg}, {"privacy", privacy}, {"ciphertext", ciphertext}}}}});
    }

    // Declared before `http`, whose initialiser reads the address and key from it; `session` in
    // turn takes `http`. Members are initialised in this order.
    standins::ServerProcess server;
    // Retries happen at once.
    std::shared_ptr<ZorurAza::SupabaseHTTP> http = std::make_shared<ZorurAza::SupabaseHTTP>(
        ZorurAza::Endpoint{server.baseURL(), server.anonKey()}, nullptr, ZorurAza::SupabaseHTTP::defaultRetryDelays,
        [](std::chrono::nanoseconds, std::stop_token) {});
    ZorurAza::Session session{http, std::make_shared<ZorurAza::MemoryVault>()};
    std::string email = "ana@example.com";
    std::string org;
    ZorurAza::TokenSource token;
};

}  // namespace TestSupport
