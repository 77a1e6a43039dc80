// The object storage bucket "captures": store an object whole, probe it, and
// the controls under "_control/storage/" that read or forget objects and choose the
// duplicate answer's form.
#include "standins/server/CaptureWorld.h"

#include "Platform/Text/Base64.h"

namespace standins {
namespace {

constexpr std::string_view storePrefix = "storage/v1/object/captures/";
constexpr std::string_view infoPrefix = "storage/v1/object/info/captures/";

// The object's organisation is its first path segment.
std::string orgOf(const std::string& path) { return path.substr(0, path.find('/')); }

Reply storeObject(StandinServer& server, CaptureWorld& world, const Request& request) {
    const std::string path = request.path.substr(storePrefix.size());
    if (auto refusal = refuseCaller(server, request.caller, orgOf(path))) return *refusal;
    std::lock_guard guard(world.lock);
    if (world.objects.contains(path)) {
        const nlohmann::json duplicate = {
            {"statusCode", "409"}, {"error", "Duplicate"}, {"message", "The resource already exists"}};
        return Reply::json(world.duplicateAs400 ? 400 : 409, duplicate);
    }
    // The body arrived whole (a cut or stalled call never gets here).
    world.objects[path] = request.body;
    return Reply::json(200, {{"Key", "captures/" + path}});
}

Reply objectInfo(StandinServer& server, CaptureWorld& world, const Request& request) {
    const std::string path = request.path.substr(infoPrefix.size());
    if (auto refusal = refuseCaller(server, request.caller, orgOf(path))) return *refusal;
    std::lock_guard guard(world.lock);
    auto found = world.objects.find(path);
    if (found == world.objects.end()) return Reply::json(404, {{"statusCode", "404"}, {"error", "not_found"}});
    return Reply::json(200, {{"name", path}, {"size", found->second.size()}});
}

}  // namespace

void addStorageRoutes(StandinServer& server, CaptureWorld& world) {
    StandinServer* s = &server;
    CaptureWorld* w = &world;
    server.addRoute("POST", std::string(storePrefix) + "*",
                    [s, w](const Request& r) { return storeObject(*s, *w, r); });
    server.addRoute("GET", std::string(infoPrefix) + "*", [s, w](const Request& r) { return objectInfo(*s, *w, r); });

    // {"path": p}: {"exists": bool, "data": base64 of the bytes}.
    server.addRoute("POST", "_control/storage/object", [w](const Request& r) {
        const std::string path = nlohmann::json::parse(r.body).at("path");
        std::lock_guard guard(w->lock);
        auto found = w->objects.find(path);
        if (found == w->objects.end()) return Reply::json(200, {{"exists", false}});
        return Reply::json(200, {{"exists", true}, {"data", Platform::base64Encode(Platform::asBytes(found->second))}});
    });
    // {"path": p}: the bytes themselves, or 404.
    server.addRoute("POST", "_control/storage/raw", [w](const Request& r) {
        const std::string path = nlohmann::json::parse(r.body).at("path");
        std::lock_guard guard(w->lock);
        auto found = w->objects.find(path);
        if (found == w->objects.end()) return Reply::error(404, "no such object");
        Reply reply{200, found->second, "application/octet-stream", {}};
        return reply;
    });
    // The names of every stored object, sorted.
    server.addRoute("POST", "_control/storage/objects", [w](const Request&) {
        std::lock_guard guard(w->lock);
        nlohmann::json names = nlohmann::json::array();
        for (const auto& [path, bytes] : w->objects)
            names.push_back(path);
        return Reply::json(200, names);
    });
    // Every stored object is forgotten, so the same uploads store anew.
    server.addRoute("POST", "_control/storage/forget", [w](const Request&) {
        std::lock_guard guard(w->lock);
        w->objects.clear();
        return Reply::empty();
    });
    // {"duplicate_status": 400 or 409}: the status of a taken name's answer.
    server.addRoute("POST", "_control/storage/duplicate", [w](const Request& r) {
        const int status = nlohmann::json::parse(r.body).at("duplicate_status");
        std::lock_guard guard(w->lock);
        w->duplicateAs400 = status == 400;
        return Reply::empty();
    });
}

}  // namespace standins
