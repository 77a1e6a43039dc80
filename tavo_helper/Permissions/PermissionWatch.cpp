#include "tavo_helper/Permissions/PermissionWatch.h"

#include "Platform/Log/Log.h"

#include <string>
#include <utility>

namespace tavo_helper {

// What the poll and the activation jobs reach, weakly: the watch owns it, so
// a dropped watch leaves them nothing to act on.
struct PermissionWatch::State {
    State(Platform::Executor& main, Permission permission, Reader read, Report changed, ActivationSource activations)
        : main(main),
          permission(permission),
          read(std::move(read)),
          changed(std::move(changed)),
          activations(std::move(activations)) {}

    Platform::Executor& main;
    Permission permission;
    Reader read;
    Report changed;
    ActivationSource activations;

    std::optional<PermissionState> last;
    std::optional<Platform::Executor::TimerId> poll;
    Platform::Subscription activation;
    bool watching = false;
    // Each start begins a new run; a job of an earlier run does nothing.
    std::uint64_t run = 0;

    static void check(const std::shared_ptr<State>& state) {
        auto read = state->read;  // `changed` may drop the watch: keep what is used
        const auto now = read ? read(state->permission) : std::nullopt;
        if (!now || now == state->last) return;
        state->last = now;
        Platform::log(Platform::LogLevel::info, "permission: " + std::string(rawValue(state->permission)) + " now " +
                                                    std::string(rawValue(*now)));
        auto changed = state->changed;
        if (changed) changed(*now);
    }

    static void schedule(const std::shared_ptr<State>& state) {
        std::weak_ptr<State> weak = state;
        const auto run = state->run;
        state->poll = state->main.runAfter(interval, [weak, run] {
            auto state = weak.lock();
            if (!state || !state->watching || state->run != run) return;
            state->poll.reset();
            check(state);
            if (state->watching && state->run == run) schedule(state);
        });
    }
};

PermissionWatch::PermissionWatch(Platform::Executor& main, Permission permission, Reader read, Report changed,
                                 ActivationSource activations)
    : main_(main),
      state_(std::make_shared<State>(main, permission, std::move(read), std::move(changed), std::move(activations))) {}

PermissionWatch::~PermissionWatch() { stop(); }

void PermissionWatch::start() {
    stop();
    auto& state = *state_;
    ++state.run;
    state.watching = true;
    state.last = state.read ? state.read(state.permission) : std::nullopt;
    if (state.activations) {
        std::weak_ptr<State> weak = state_;
        const auto run = state.run;
        state.activation = state.activations([weak, run] {
            auto alive = weak.lock();
            if (!alive) return;
            // A job of its own, so a re-read never runs inside whoever told
            // of the activation, nor inside a poll.
            alive->main.post([weak, run] {
                auto state = weak.lock();
                if (state && state->watching && state->run == run) State::check(state);
            });
        });
    }
    State::schedule(state_);
}

void PermissionWatch::stop() {
    auto& state = *state_;
    state.watching = false;
    if (state.poll) {
        main_.cancelTimer(*state.poll);
        state.poll.reset();
    }
    state.activation.cancel();
}

bool PermissionWatch::watching() const { return state_->watching; }
Permission PermissionWatch::permission() const { return state_->permission; }
std::optional<PermissionState> PermissionWatch::last() const { return state_->last; }

}  // namespace tavo_helper
