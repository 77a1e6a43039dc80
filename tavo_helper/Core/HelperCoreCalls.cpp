// Calls from the core: each is answered once, in a main-thread task of its
// own, with one JSON line on the core's input.
#include "Platform/Async/Offload.h"
#include "Platform/Log/BestEffort.h"
#include "tavo_helper/Core/HelperCore.h"
#include "tavo_helper/Core/HelperCoreState.h"

namespace tavo_helper {

using Platform::Task;
using Json = HelperCore::Json;

// The JSON of the answers is built outside the coroutine below: braced JSON
// initialisers inside coroutine bodies trip the compiler.
namespace {
std::string textOrEmpty(const Json& call, const char* key) {
    return call.contains(key) && call[key].is_string() ? call[key].get<std::string>() : "";
}

Json single(const char* key, Json value) {
    Json object = Json::object();
    object[key] = std::move(value);
    return object;
}

Json pathList(const std::vector<std::optional<std::string>>& paths) {
    Json list = Json::array();
    for (const auto& path : paths)
        list.push_back(path ? Json(*path) : Json(nullptr));
    return list;
}

Json availabilityResult(ZorurAzaOrganize::OnDeviceAvailability availability) {
    if (availability == ZorurAzaOrganize::OnDeviceAvailability::available) return single("available", true);
    Json result = single("available", false);
    result["reason"] = std::string(ZorurAzaOrganize::rawText(availability));
    return result;
}

Json success(const Json& number, Json result) {
    Json answer = single("call", number);
    answer["ok"] = true;
    answer["result"] = std::move(result);
    return answer;
}

Json failure(const Json& number, const std::exception_ptr& error) {
    Json answer = single("call", number);
    answer["ok"] = false;
    answer["error"] = describe(error);
    try {
        std::rethrow_exception(error);
    } catch (const ZorurAzaOrganize::OnDeviceModelError& modelError) {
        answer["code"] = modelError.code();
    } catch (...) {
        // Any other failure is answered with its description alone.
    }
    return answer;
}
}  // namespace

Task<void> HelperCore::answerCall(std::weak_ptr<HelperCore> weak, std::uint64_t generation, Json number, std::string op,
                                  Json call) {
    const std::string instructions = textOrEmpty(call, "instructions");
    const std::string prompt = textOrEmpty(call, "prompt");
    // What the call needs is taken from the bridge before any wait, so the
    // task never keeps the bridge alive.
    FreshAccessToken token;
    SaveAttachments save;
    std::optional<ZorurAzaOrganize::OnDeviceModel> model;
    {
        auto self = weak.lock();
        if (!self) co_return;
        token = self->freshAccessToken;
        save = self->saveAttachments;
        model = self->model_;
    }
    Json answer;
    try {
        Json result;
        if (op == "session.accessToken") {
            if (!token) throw Failure("this side keeps no session to refresh");
            std::string fresh = co_await token();
            result = single("accessToken", std::move(fresh));
        } else if (op == "notes.saveAttachments") {
            if (!call.contains("note") || !call["note"].is_string() || !save) throw Failure("no import is running");
            const auto paths = co_await save(call["note"].get<std::string>());
            result = pathList(paths);
        } else if (op == "model.availability") {
            result = availabilityResult(model->availability());
        } else if (op == "model.respond" || op == "model.respondText") {
            const bool guided = op == "model.respond";
            // The awaiter is named: a lambda temporary inside the co_await
            // expression is destroyed twice by this compiler.
            auto work = Platform::offload([model = *model, instructions, prompt, guided] {
                return guided ? model.respond(instructions, prompt) : model.respondText(instructions, prompt);
            });
            std::string text = co_await work;
            result = single("text", std::move(text));
        } else {
            throw Failure("no such call: " + op);
        }
        answer = success(number, std::move(result));
    } catch (...) {
        answer = failure(number, std::current_exception());  // every failure becomes the answer
    }

    auto self = weak.lock();
    if (!self) co_return;
    // The core that asked has ended: a newer process would take the answer
    // for a call of its own with the same number.
    if (self->generation_ != generation || !self->process_) co_return;
    Platform::bestEffort("core: answer to call", [&] {
        self->state_->outgoing += answer.dump(-1, ' ', false, Json::error_handler_t::replace);
        self->state_->outgoing += '\n';
        self->queue(std::nullopt);
    });
}

}  // namespace tavo_helper
