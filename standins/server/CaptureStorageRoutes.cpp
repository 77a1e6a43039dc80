// Object storage of the bucket "captures": a signed-in caller stores an
// object once under its name; a taken name answers the storage service's
// duplicate refusal. Tests read what was stored through "_control/objects".
#include "Platform/Crypto/Sha256.h"
#include "Platform/Text/Hex.h"
#include "standins/server/Procedures.h"

#include <map>
#include <mutex>

namespace standins {

namespace {

struct StoredObject {
    std::string bytes;
    int refusedRepeats = 0;  // later stores of the same name, refused as duplicates
};

struct CaptureObjects {
    std::mutex lock;
    std::map<std::string, StoredObject> byName;
    int duplicateStatus = 409;
};

constexpr std::string_view storePrefix = "storage/v1/object/captures/";
constexpr std::string_view controlPrefix = "_control/objects/";

}  // namespace

void addCaptureStorageRoutes(StandinServer& server) {
    auto objects = std::make_shared<CaptureObjects>();
    server.addRoute("POST", std::string(storePrefix) + "*", [objects](const Request& r) {
        if (!r.caller.userID) return Reply::error(401, "invalid bearer token");
        std::string name = r.path.substr(storePrefix.size());
        if (name.empty()) return Reply::error(400, "an object name is needed");
        std::lock_guard guard(objects->lock);
        auto [place, added] = objects->byName.try_emplace(name);
        if (!added) {
            ++place->second.refusedRepeats;
            int status = objects->duplicateStatus;
            return Reply::json(status, {{"statusCode", std::to_string(status)},
                                        {"error", "Duplicate"},
                                        {"message", "The resource already exists"}});
        }
        place->second.bytes = r.body;
        return Reply::json(200, {{"Key", "captures/" + name}});
    });

    // {"size", "sha256" (hex), "repeats"} of one stored object; 404 when none.
    server.addRoute("POST", std::string(controlPrefix) + "*", [objects](const Request& r) {
        std::string name = r.path.substr(controlPrefix.size());
        std::lock_guard guard(objects->lock);
        auto found = objects->byName.find(name);
        if (found == objects->byName.end()) return Reply::error(404, "no such object");
        const auto& object = found->second;
        return Reply::json(200, {{"size", object.bytes.size()},
                                 {"sha256", Platform::hexEncode(Platform::sha256(Platform::asBytes(object.bytes)))},
                                 {"repeats", object.refusedRepeats}});
    });

    // The names of every stored object.
    server.addRoute("POST", "_control/objects", [objects](const Request&) {
        std::lock_guard guard(objects->lock);
        nlohmann::json names = nlohmann::json::array();
        for (const auto& [name, object] : objects->byName)
            names.push_back(name);
        return Reply::json(200, {{"names", names}});
    });

    // {"status": 400} answers a taken name with the 400 form; 409 is the default.
    server.addRoute("POST", "_control/objects-duplicate-status", [objects](const Request& r) {
        auto body = nlohmann::json::parse(r.body);
        std::lock_guard guard(objects->lock);
        objects->duplicateStatus = body.at("status").get<int>();
        return Reply::empty();
    });
}

}  // namespace standins
