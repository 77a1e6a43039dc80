/*
 * Records from a PulseAudio source and hands the sound on in buffers of a set frame count.
 * PulseAudio's callbacks run on its loop thread under the loop's lock; they queue buffers and
 * configuration changes, and the capture thread takes these from the queue and calls the tap or
 * the observers. A caller installs a tap, then starts; a stream already open is kept, so a new
 * format needs a stop before the next start. A generation number, raised when a stream opens or
 * closes and when the tap is removed, tells the capture thread which queued buffers are out of
 * date.
 */
#include "Platform/Audio/PulseAudioInput.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioError.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/Log/Log.h"

namespace Platform {

namespace {

enum class ItemKind { data, configuration };

// One entry of the capture thread's queue. Both kinds share the queue, so a configuration change
// is told after the buffers queued before it. Configuration items carry generation 0, which is not
// compared with anything.
struct Item {
    ItemKind kind = ItemKind::data;
    std::uint64_t generation = 0;
    AudioFormat format;
    std::vector<float> samples;
    std::size_t frames = 0;
};

std::string errorText(pa_context* context) {
    return context ? pa_strerror(pa_context_errno(context)) : "no connection";
}

}  // namespace

// What the capture thread shares with the input. The thread keeps its own
// reference, so an input dropped from inside a tap call stays sound until the
// call has returned; any other drop waits for the thread to end.
struct PulseAudioInput::Shared {
    // Guards `items` and `quit`. It is held just long enough to move an item in or out, so a slow
    // tap does not hold up the sound server's thread in `post`.
    std::mutex queueMutex;
    std::condition_variable wake;
    std::deque<Item> items;
    bool quit = false;

    // Held for every tap call, so that removing the tap waits for one in
    // flight; recursive so that a tap may stop its own input.
    std::recursive_mutex callMutex;
    // Guards the tap only for a moment, never during a call: installing a
    // tap never waits for the capture thread.
    std::mutex tapMutex;
    Tap tap;
    // Buffers of an earlier stream or tap are dropped, never delivered.
    std::atomic<std::uint64_t> generation{1};

    // Guards the observers and the next ID; released before observers are called.
    std::mutex observersMutex;
    std::map<ObserverID, Observer> observers;
    ObserverID nextObserver = 1;

    void post(Item item) {
        {
            std::lock_guard lock(queueMutex);
            items.push_back(std::move(item));
        }
        wake.notify_one();
    }

    void run() {
        pthread_setname_np(pthread_self(), "tavo-capture");
        for (;;) {
            Item item;
            {
                std::unique_lock lock(queueMutex);
                wake.wait(lock, [&] { return quit || !items.empty(); });
                // Quitting goes before the queue: items still waiting are not delivered.
                if (quit) return;
                item = std::move(items.front());
                items.pop_front();
            }
            if (item.kind == ItemKind::data) {
                // Taken before the tap is looked up: otherwise a removal could finish between the
                // lookup and the call, and the tap would run after it. The order, `callMutex` and
                // then `tapMutex`, is the same in `removeTap` and the destructor.
                std::lock_guard calling(callMutex);
                Tap current;
                {
                    std::lock_guard lock(tapMutex);
                    // A copy, so the tap may be replaced while this call runs. An outdated buffer
                    // leaves `current` empty and is skipped.
                    if (item.generation == generation.load()) current = tap;
                }
                // The buffer is a view into `item`, which lives until the end of this turn of the
                // loop.
                if (current) current(AudioBuffer{item.format, item.samples, item.frames});
            } else {
                // Observers are copied out and called without the lock, so one may add or remove
                // observers from inside its call.
                std::vector<Observer> toCall;
                {
                    std::lock_guard lock(observersMutex);
                    for (auto& [id, observer] : observers)
                        toCall.push_back(observer);
                }
                for (auto& observer : toCall)
                    observer();
            }
        }
    }
};

// The PulseAudio side: a threaded main loop, its context and the record
// stream. Every member is touched under the main loop's lock.
struct PulseAudioInput::Server {
    std::string sourceName;
    std::shared_ptr<Shared> shared;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    // The last default source heard of, kept so that a server event that leaves the default as it
    // was is not passed on as a change.
    std::string defaultSource;
    // The index of the source the open stream records from, compared with the index in removal
    // events.
    std::uint32_t streamDevice = PA_INVALID_INDEX;
    bool tapInstalled = false;
    std::size_t bufferFrames = 4096;
    // What the tap asked for, used when the next stream opens. `streamFormat` is what the open
    // stream delivers, and stays as it is when a tap with another format is installed meanwhile.
    AudioFormat tapFormat;
    AudioFormat streamFormat;
    std::uint64_t streamGeneration = 0;
    // Samples received that do not yet fill a whole buffer.
    std::vector<float> pending;

    // Holds the loop's lock for a scope. `pa_threaded_mainloop_wait` gives the lock up while it
    // sleeps, which is what lets the callbacks run and signal.
    struct Lock {
        explicit Lock(pa_threaded_mainloop* loop) : loop(loop) { pa_threaded_mainloop_lock(loop); }
        ~Lock() { pa_threaded_mainloop_unlock(loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        pa_threaded_mainloop* loop;
    };

    ~Server() {
        if (!loop) return;
        {
            Lock lock(loop);
            closeStream();
            if (context) {
                // The callbacks go first, so that disconnecting does not call into an object being
                // destroyed.
                pa_context_set_state_callback(context, nullptr, nullptr);
                pa_context_set_subscribe_callback(context, nullptr, nullptr);
                pa_context_disconnect(context);
                pa_context_unref(context);
                context = nullptr;
            }
        }
        // Stopping joins the loop's thread, which may need the lock to finish, so the lock is
        // released before this.
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    void signal() { pa_threaded_mainloop_signal(loop, 0); }

    // Sleeps until the operation is done and releases it. Call it with the loop locked, from
    // another thread than the loop's; the operation's callback must signal, or the sleep may not
    // end. A null operation, one that could not be sent, returns at once and leaves the caller's
    // result at its default.
    void wait(pa_operation* operation) {
        if (!operation) return;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_threaded_mainloop_wait(loop);
        pa_operation_unref(operation);
    }

    void configurationChanged() { shared->post(Item{ItemKind::configuration, 0, {}, {}, 0}); }

    // Reaches the server once; a context that failed later is made anew.
    void connect() {
        if (!loop) {
            loop = pa_threaded_mainloop_new();
            if (!loop || pa_threaded_mainloop_start(loop) < 0) throw AudioError("the sound server's loop cannot start");
        }
        Lock lock(loop);
        if (context && pa_context_get_state(context) == PA_CONTEXT_READY) return;
        // A context that is not ready, be it from a lost server or an earlier attempt that threw,
        // is taken down with its stream, since the stream belongs to it.
        if (context) {
            closeStream();
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "tavo helper");
        if (!context) throw AudioError("the sound server cannot be reached");
        pa_context_set_state_callback(
            context, [](pa_context*, void* self) { static_cast<Server*>(self)->signal(); }, this);
        // With this flag no server is launched when none is running; the attempt fails instead.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            throw AudioError("the sound server cannot be reached: " + errorText(context));
        }
        for (;;) {
            auto state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state))
                throw AudioError("the sound server cannot be reached: " + errorText(context));
            pa_threaded_mainloop_wait(loop);
        }
        // Read before events are listened to, so that the first server event has a name to be
        // compared with.
        defaultSource = fetchDefaultSource();
        pa_context_set_subscribe_callback(context, &Server::onEvent, this);
        auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE);
        // The result is not awaited; releasing the reference does not cancel the request.
        if (auto* operation = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(operation);
    }

    std::string fetchDefaultSource() {
        std::string name;
        struct Call {
            Server* server;
            std::string* name;
        } call{this, &name};
        wait(pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* call = static_cast<Call*>(data);
                // On failure `info` is null and the name stays empty.
                if (info && info->default_source_name) *call->name = info->default_source_name;
                call->server->signal();
            },
            &call));
        return name;
    }

    // The source to record from (see the class); empty when there is none.
    std::string chooseSource() {
        if (!sourceName.empty()) return sourceName;
        struct Call {
            Server* server;
            std::string defaultName;
            std::string firstInput;
            bool defaultIsInput = false;
        } call{this, fetchDefaultSource(), {}};
        wait(pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                auto* call = static_cast<Call*>(data);
                if (eol != 0) {
                    call->server->signal();
                    return;
                }
                // A source that belongs to a sink is a monitor and counts neither as the first
                // input nor as the default one.
                if (!info || !info->name || info->monitor_of_sink != PA_INVALID_INDEX) return;
                if (call->firstInput.empty()) call->firstInput = info->name;
                if (call->defaultName == info->name) call->defaultIsInput = true;
            },
            &call));
        // With a default of `a.monitor` and the sources `a.monitor`, `mic1`, `mic2`, the default
        // is skipped as a monitor and `mic1` is chosen. With `mic2` as default, `mic2` is chosen.
        return call.defaultIsInput ? call.defaultName : call.firstInput;
    }

    // An unknown source leaves the format at rate 0, which callers read as no usable input. The
    // list callback signals at its end marker, after any entry has been copied.
    AudioFormat formatOf(const std::string& name) {
        AudioFormat format;
        struct Call {
            Server* server;
            AudioFormat* format;
        } call{this, &format};
        wait(pa_context_get_source_info_by_name(
            context, name.c_str(),
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                auto* call = static_cast<Call*>(data);
                if (eol == 0 && info) *call->format = {double(info->sample_spec.rate), info->sample_spec.channels};
                if (eol != 0) call->server->signal();
            },
            &call));
        return format;
    }

    // Runs on the loop's thread, where waiting for an answer would block the very thread that
    // brings it; so the follow-up query handles its answer in its own callback.
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* data) {
        auto* self = static_cast<Server*>(data);
        auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER && kind == PA_SUBSCRIPTION_EVENT_CHANGE) {
            // The person may have picked another input; look without waiting.
            if (auto* operation = pa_context_get_server_info(
                    context,
                    [](pa_context*, const pa_server_info* info, void* data) {
                        auto* self = static_cast<Server*>(data);
                        std::string now = info && info->default_source_name ? info->default_source_name : "";
                        if (now != self->defaultSource) {
                            self->defaultSource = now;
                            // A source fixed by name does not follow the default, so a new default
                            // is then no change.
                            if (self->sourceName.empty()) self->configurationChanged();
                        }
                    },
                    self)) {
                pa_operation_unref(operation);
            }
        } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE && self->stream &&
                   index == self->streamDevice) {
            self->configurationChanged();
        }
    }

    void openStream() {
        // An open stream is kept, even one that has failed, so after a failure of the stream alone
        // `stop` must come before `start`.
        if (stream || !tapInstalled) return;
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(tapFormat.sampleRate),
                            static_cast<std::uint8_t>(tapFormat.channels)};
        // The channel count is checked before narrowing: 258 would become 2 in eight bits and pass
        // as valid.
        if (tapFormat.sampleRate <= 0 || tapFormat.channels <= 0 ||
            tapFormat.channels > static_cast<int>(PA_CHANNELS_MAX) || !pa_sample_spec_valid(&spec)) {
            throw AudioError("the sound input cannot take this format");
        }
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream = pa_stream_new(context, "voice note", &spec, &map);
        if (!stream) throw AudioError("the sound input cannot start: " + errorText(context));
        pa_stream_set_state_callback(
            stream, [](pa_stream*, void* self) { static_cast<Server*>(self)->signal(); }, this);
        pa_stream_set_read_callback(stream, &Server::onReadable, this);
        pa_stream_set_moved_callback(
            stream,
            [](pa_stream* stream, void* data) {
                auto* self = static_cast<Server*>(data);
                self->streamDevice = pa_stream_get_device_index(stream);
                self->configurationChanged();
            },
            this);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = static_cast<std::uint32_t>(-1);
        attributes.prebuf = static_cast<std::uint32_t>(-1);
        attributes.minreq = static_cast<std::uint32_t>(-1);
        // The fragment size is in bytes: 4096 frames of two float channels are 4096 × 8 = 32768.
        // It is a request to the server, so `onReadable` still cuts the buffers to size itself.
        attributes.fragsize = static_cast<std::uint32_t>(bufferFrames * pa_frame_size(&spec));
        // Named, never left to the server: its default may be a monitor.
        const auto device = chooseSource();
        if (device.empty()) {
            closeStream();
            throw AudioError("the sound input cannot start: there is no input to record from");
        }
        if (pa_stream_connect_record(stream, device.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
            // The text is taken first, because closing the stream makes more calls on the context
            // and may change its last error.
            auto message = errorText(context);
            closeStream();
            throw AudioError("the sound input cannot start: " + message);
        }
        // The state callback set above signals at each change of state, which wakes this wait.
        for (;;) {
            auto state = pa_stream_get_state(stream);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) {
                auto message = errorText(context);
                closeStream();
                throw AudioError("the sound input cannot start: " + message);
            }
            pa_threaded_mainloop_wait(loop);
        }
        streamDevice = pa_stream_get_device_index(stream);
        streamFormat = tapFormat;
        // Marks the buffers of this stream. Starting from 1, a first start gives 2, a stop makes
        // it 3 and the next start 4, so buffers still queued with 2 are dropped.
        streamGeneration = ++shared->generation;
        pending.clear();
        // A stream that fails later (its source gone, the server ended) is
        // a change of configuration too.
        pa_stream_set_state_callback(
            stream,
            [](pa_stream* stream, void* data) {
                auto* self = static_cast<Server*>(data);
                self->signal();
                if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->configurationChanged();
            },
            this);
    }

    // Safe to repeat. The callbacks are removed before disconnecting, so a wanted stop is not
    // reported as a configuration change; raising the generation makes the capture thread skip the
    // buffers still queued.
    void closeStream() {
        if (!stream) return;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_moved_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
        streamDevice = PA_INVALID_INDEX;
        pending.clear();
        ++shared->generation;
    }

    // Takes what the server has ready, then posts as many whole buffers as that makes. For two
    // channels and 4096 frames a buffer is 8192 samples: with 10000 pending, one is posted and
    // 1808 stay for the next call.
    static void onReadable(pa_stream* stream, std::size_t, void* data) {
        auto* self = static_cast<Server*>(data);
        for (;;) {
            const void* bytes = nullptr;
            std::size_t length = 0;
            if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0) break;
            auto count = length / sizeof(float);
            if (bytes) {
                auto* samples = static_cast<const float*>(bytes);
                self->pending.insert(self->pending.end(), samples, samples + count);
            } else {
                self->pending.insert(self->pending.end(), count, 0.0f);  // a hole in the stream
            }
            // A hole must be dropped like data, or the next peek would return it again.
            pa_stream_drop(stream);
        }
        auto channels = static_cast<std::size_t>(self->streamFormat.channels);
        auto chunk = self->bufferFrames * channels;
        std::size_t offset = 0;
        while (self->pending.size() - offset >= chunk) {
            Item item{ItemKind::data, self->streamGeneration, self->streamFormat,
                      std::vector<float>(self->pending.begin() + offset, self->pending.begin() + offset + chunk),
                      self->bufferFrames};
            self->shared->post(std::move(item));
            offset += chunk;
        }
        // Removed in one go after the loop, so the remainder is moved to the front once rather
        // than once per buffer.
        self->pending.erase(self->pending.begin(), self->pending.begin() + offset);
    }
};

PulseAudioInput::PulseAudioInput(std::string sourceName)
    : shared_(std::make_shared<Shared>()), server_(std::make_unique<Server>()) {
    server_->sourceName = std::move(sourceName);
    server_->shared = shared_;
    // The thread captures the shared state and not `this`, which is what allows the destructor to
    // detach it.
    capture_ = std::thread([shared = shared_] { shared->run(); });
}

PulseAudioInput::~PulseAudioInput() {
    {
        // Waits for a tap call in flight on another thread; inside a tap the recursive mutex lets
        // the same thread through.
        std::lock_guard calling(shared_->callMutex);
        std::lock_guard lock(shared_->tapMutex);
        shared_->tap = nullptr;
        ++shared_->generation;
    }
    // Ends the loop's thread, and with it the source of new items, before the queue is cleared and
    // the capture thread told to quit.
    server_.reset();
    {
        std::lock_guard lock(shared_->queueMutex);
        shared_->quit = true;
        shared_->items.clear();
    }
    shared_->wake.notify_one();
    if (capture_.get_id() != std::this_thread::get_id()) {
        capture_.join();
    } else {
        // Dropped from a tap or an observer: the capture thread cannot wait
        // for itself. It holds only the shared state, which it releases as
        // it returns from that call, and nothing else of this input.
        capture_.detach();
    }
}

AudioFormat PulseAudioInput::inputFormat() {
    try {
        server_->connect();
    } catch (const AudioError&) {
        // Without a server there is no format; the reason goes to the log.
        logFailure("the sound input has no format", std::current_exception());
        return {};
    }
    // `connect` has released its own lock by now; the two queries below need it held while they
    // wait.
    Server::Lock lock(server_->loop);
    const auto name = server_->chooseSource();
    if (name.empty()) {
        log(LogLevel::info, "the sound input has no format: no input to record from, monitors at most");
        return {};
    }
    return server_->formatOf(name);
}

void PulseAudioInput::installTap(std::size_t bufferFrames, AudioFormat format, Tap tap) {
    {
        // The loop's lock is not held here, so a capture thread that looks up the tap does not
        // depend on the sound server.
        std::lock_guard lock(shared_->tapMutex);
        shared_->tap = std::move(tap);
    }
    server_->connect();
    Server::Lock lock(server_->loop);
    // A size of 0 would make empty buffers without end in `onReadable`, so it becomes 4096.
    server_->bufferFrames = bufferFrames > 0 ? bufferFrames : 4096;
    server_->tapFormat = format;
    server_->tapInstalled = true;
}

// The open stream goes on with its old generation, so its buffers reach no tap until `stop` and
// `start` open a new one.
void PulseAudioInput::removeTap() {
    {
        // Both locks are released before the loop's lock is taken. Waiting for a tap with the loop
        // locked would deadlock if that tap called `stop`.
        std::lock_guard calling(shared_->callMutex);
        std::lock_guard lock(shared_->tapMutex);
        shared_->tap = nullptr;
        ++shared_->generation;
    }
    // Without a loop the server was never reached, so there is no installed tap to unmark.
    if (!server_->loop) return;
    Server::Lock lock(server_->loop);
    server_->tapInstalled = false;
}

void PulseAudioInput::start() {
    // If the context had failed, this also closes its stream, and `openStream` then makes a new
    // one. Without an installed tap nothing is opened and nothing is thrown.
    server_->connect();
    Server::Lock lock(server_->loop);
    server_->openStream();
}

// Does not wait for a tap call in flight; `removeTap` does. That is why a tap may call it, and why
// one last call may still be running when it returns.
void PulseAudioInput::stop() {
    if (!server_->loop) return;
    Server::Lock lock(server_->loop);
    server_->closeStream();
}

AudioInput::ObserverID PulseAudioInput::addConfigurationObserver(Observer observer) {
    std::lock_guard lock(shared_->observersMutex);
    // IDs count up from 1 and are not reused. The map is ordered by ID, so observers are called in
    // the order they were added.
    auto id = shared_->nextObserver++;
    shared_->observers.emplace(id, std::move(observer));
    return id;
}

// An unknown ID does nothing. An observer the capture thread has already copied for a change under
// way may still be called once after this returns.
void PulseAudioInput::removeConfigurationObserver(ObserverID id) {
    std::lock_guard lock(shared_->observersMutex);
    shared_->observers.erase(id);
}

}  // namespace Platform
