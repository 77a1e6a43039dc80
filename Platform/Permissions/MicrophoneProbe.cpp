/*
 * Opens a PulseAudio connection of its own, waits until it is ready, then lists the sources and
 * counts those that are not monitors. It all happens on the calling thread: the list callback runs
 * only while `turn` drives the main loop. One deadline covers connecting and listing together, and
 * only a list received to its end gives an answer other than refused.
 */
#include "Platform/Permissions/MicrophoneProbe.h"

#include <pulse/pulseaudio.h>

#include <memory>

namespace Platform {

namespace {

struct MainloopFree {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextEnd {
    void operator()(pa_context* context) const {
        // Cleared first, so that disconnecting cannot call back into a state handler.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
struct OperationUnref {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};

// Filled by the list callback; `listed` tells a complete but empty list from one that failed.
struct SourceCount {
    int sources = 0;
    bool listed = false;
};

}  // namespace

MicrophoneAccess probeMicrophone(std::chrono::milliseconds limit) {
    // Declared before the context so that it is freed after it: the context works through this
    // loop's API.
    std::unique_ptr<pa_mainloop, MainloopFree> loop(pa_mainloop_new());
    if (!loop) return MicrophoneAccess::refused;
    std::unique_ptr<pa_context, ContextEnd> context(pa_context_new(pa_mainloop_get_api(loop.get()), "tavo helper"));
    if (!context) return MicrophoneAccess::refused;
    // The flag keeps the probe from starting a sound server just to ask it.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return MicrophoneAccess::refused;

    const auto deadline = std::chrono::steady_clock::now() + limit;
    // One turn of the loop, never past the deadline; false once it has passed
    // or the loop failed.
    auto turn = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        // Stopping here also keeps a negative timeout from the poll, which would take it as
        // waiting without end.
        if (left.count() <= 0) return false;
        // The timeout is in microseconds: a limit of 500 ms gives at most 500000.
        if (pa_mainloop_prepare(loop.get(), static_cast<int>(left.count())) < 0) return false;
        if (pa_mainloop_poll(loop.get()) < 0) return false;
        return pa_mainloop_dispatch(loop.get()) >= 0;
    };

    for (;;) {
        const auto state = pa_context_get_state(context.get());
        if (state == PA_CONTEXT_READY) break;
        // A failed or terminated context never becomes ready, so waiting on would be pointless.
        if (!PA_CONTEXT_IS_GOOD(state) || !turn()) return MicrophoneAccess::refused;
    }

    SourceCount count;
    std::unique_ptr<pa_operation, OperationUnref> listing(pa_context_get_source_info_list(
        context.get(),
        [](pa_context*, const pa_source_info* info, int last, void* data) {
            auto* count = static_cast<SourceCount*>(data);
            // `last` is zero for each source, positive once at the end of the list and negative on
            // an error.
            if (last != 0) {
                count->listed = last > 0;
                return;
            }
            // A sink's monitor is what the computer plays, not a microphone.
            if (info && info->monitor_of_sink == PA_INVALID_INDEX) ++count->sources;
        },
        &count));
    if (!listing) return MicrophoneAccess::refused;
    while (pa_operation_get_state(listing.get()) == PA_OPERATION_RUNNING)
        if (!turn()) return MicrophoneAccess::refused;
    // An operation also stops running when it fails or is cancelled, so its state alone does not
    // prove a full list.
    if (!count.listed) return MicrophoneAccess::refused;
    return count.sources > 0 ? MicrophoneAccess::recordable : MicrophoneAccess::noSource;
}

}  // namespace Platform
