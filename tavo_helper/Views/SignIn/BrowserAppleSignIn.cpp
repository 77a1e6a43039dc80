#include "tavo_helper/Views/SignIn/BrowserAppleSignIn.h"

#include "Platform/Async/Offload.h"
#include "Platform/Log/Log.h"
#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Session/ProofKey.h"
#include "ZorurAza/Session/Session.h"
#include "tavo_helper/Views/SignIn/CallbackQuery.h"

namespace tavo_helper {

using Platform::Task;

namespace {

ZorurAza::AuthError refused(std::string text) { return ZorurAza::AuthError::rejected("apple", 0, std::move(text)); }

// The value of the first item named one of `names`, when it has one.
std::optional<std::string> firstValue(const std::vector<QueryItem>& items,
                                      std::initializer_list<std::string_view> names) {
    for (const auto& item : items) {
        for (auto name : names)
            if (item.name == name) {
                if (item.value && !item.value->empty()) return item.value;
                return std::nullopt;
            }
    }
    return std::nullopt;
}

}  // namespace

BrowserAppleSignIn::BrowserAppleSignIn(std::shared_ptr<Platform::Workspace> workspace)
    : workspace_(std::move(workspace)) {
    handlerSubscription_ = handler.subscribe([this](Platform::CallbackHandlerState state) {
        if (state == Platform::CallbackHandlerState::unavailable) cancel();
    });
}

void BrowserAppleSignIn::followHandler(Platform::Observable<Platform::CallbackHandlerState>& state) {
    handler.set(state.get());
    followed_ = state.subscribe([this](Platform::CallbackHandlerState now) { handler.set(now); });
}

Task<bool> BrowserAppleSignIn::run(std::shared_ptr<ZorurAza::Session> session) {
    // The browser's answer could never come back: the person is told so
    // where the choices are, and the e-mailed code offered.
    if (handler.get() == Platform::CallbackHandlerState::unavailable)
        throw refused("the desktop does not hand the browser's answer back to tavo helper");
    const auto pair = ZorurAza::ProofKey::newPair();
    const auto address = session->authorizeURL(provider, redirect, pair.challenge);
    if (!address) throw ZorurAza::AuthError::rejected("authorize", 0, "no authorize address");

    // A sign-in asked for again while one waits replaces it: the older one
    // ends as closed, and only the newest one's verifier is ever used.
    cancel();
    auto sheet = std::make_shared<Platform::Completion<Answer>>();
    sheet_ = sheet;
    running.set(true);
    struct Clear {
        BrowserAppleSignIn& owner;
        std::shared_ptr<Platform::Completion<Answer>> sheet;
        ~Clear() { owner.finish(sheet); }
    } clear{*this, sheet};

    auto workspace = workspace_;
    auto open = [workspace, target = *address] { return workspace && workspace->open(target); };
    if (!co_await Platform::offload(std::move(open))) throw refused("the sign-in sheet could not open");

    const Answer answer = co_await sheet->wait();
    finish(sheet);
    if (!answer) co_return false;

    const auto items = callbackQueryItems(*answer).value_or(std::vector<QueryItem>{});
    // The text goes into the failure's description, which is logged.
    if (auto error = firstValue(items, {"error_description", "error"})) throw refused(withoutControls(*error));
    const auto code = firstValue(items, {"code"});
    if (!code) throw refused("no code came back");

    auto exchange = [session, code = *code, verifier = pair.verifier] { session->exchange(code, verifier); };
    co_await Platform::offload(std::move(exchange));
    co_return true;
}

void BrowserAppleSignIn::deliver(std::string address) {
    if (!sheet_) {
        Platform::log(Platform::LogLevel::info, "sign-in: a tavo-helper address came while no sign-in runs; ignored");
        return;
    }
    // The first answer ends the wait; a second one finds none running.
    auto sheet = sheet_;
    sheet->resolve(std::move(address));
    finish(sheet);
}

void BrowserAppleSignIn::cancel() {
    if (!sheet_) return;
    auto sheet = sheet_;
    sheet->resolve(std::nullopt);
    finish(sheet);
}

void BrowserAppleSignIn::finish(const std::shared_ptr<Platform::Completion<Answer>>& sheet) {
    if (sheet_ != sheet) return;
    sheet_.reset();
    running.set(false);
}

}  // namespace tavo_helper
