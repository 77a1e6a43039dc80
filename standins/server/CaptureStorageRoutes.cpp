// Object storage of the bucket "captures": a signed-in caller stores an
// object once under its name; a taken name answers the storage service's
// duplicate refusal. Tests read what was stored through "_control/storage/".
#include "standins/server/Procedures.h"

#include <map>
#include <mutex>

namespace standins {

namespace {

struct StoredObject {
    std::string bytes;
};

struct CaptureObjects {
    std::mutex lock;
    std::map<std::string, StoredObject> byName;
    int duplicateStatus = 409;
};

constexpr std::string_view storePrefix = "storage/v1/object/captures/";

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
            int status = objects->duplicateStatus;
            return Reply::json(status, {{"statusCode", std::to_string(status)},
                                        {"error", "Duplicate"},
                                        {"message", "The resource already exists"}});
        }
        place->second.bytes = r.body;
        return Reply::json(200, {{"Key", "captures/" + name}});
    });

    // {"path": p}: the bytes themselves, or 404.
    server.addRoute("POST", "_control/storage/raw", [objects](const Request& r) {
        const std::string path = nlohmann::json::parse(r.body).at("path");
        std::lock_guard guard(objects->lock);
        auto found = objects->byName.find(path);
        if (found == objects->byName.end()) return Reply::error(404, "no such object");
        return Reply{200, found->second.bytes, "application/octet-stream", {}};
    });

    // The names of every stored object, sorted.
    server.addRoute("POST", "_control/storage/objects", [objects](const Request&) {
        std::lock_guard guard(objects->lock);
        nlohmann::json names = nlohmann::json::array();
        for (const auto& [name, object] : objects->byName)
            names.push_back(name);
        return Reply::json(200, names);
    });

    // {"duplicate_status": 400 or 409}: the status of a taken name's answer.
    server.addRoute("POST", "_control/storage/duplicate", [objects](const Request& r) {
        const int status = nlohmann::json::parse(r.body).at("duplicate_status");
        std::lock_guard guard(objects->lock);
        objects->duplicateStatus = status;
        return Reply::empty();
    });
}

}  // namespace standins
