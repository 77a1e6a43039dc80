#pragma once

#include "Platform/Http/ScriptedTransport.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/CapturePipeline/Service/CaptureService.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/Recorder/AudioSource.h"
#include "ZorurAza/Session/MemoryVault.h"
#include "ZorurAza/Session/Session.h"
#include "ZorurAza/Transcription/TranscriptionLeg.h"

#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

// The server side as a test scripts it: meta entries live in the store, so
// what the service writes there is what it reads back.
class FakeNotes : public ZorurAza::CaptureNotes {
public:
    // Only a reference is kept, so the store must outlive the fake.
    explicit FakeNotes(ZorurAza::CaptureStore& store) : store_(store) {}

    std::optional<std::string> meta(const std::string& key) override {
        std::lock_guard guard(lock);
        metaReads.push_back(key);
        return store_.meta(key);
    }
    void setMeta(const std::string& key, const std::string& value) override { store_.setMeta(key, value); }
    void materialize(const std::string& org) override {
        {
            // The lock covers just the list; it is released before the store is walked and
            // written.
            std::lock_guard guard(lock);
            materialized.push_back(org);
        }
        for (const auto& capture : store_.all()) {
            // A capture still being recorded gets no note, and an existing note is never replaced.
            // The new note reuses the capture's id, so capture "done" gets note "done".
            if (!capture.noteID && capture.state != ZorurAza::CaptureState::recording)
                store_.attachNote(capture.id, capture.id, org);
        }
    }
    ZorurAza::Privacy privacy(const ZorurAza::CaptureRecord& record) override {
        std::lock_guard guard(lock);
        auto found = privacies.find(record.id);
        // A capture the test said nothing about counts as standard; only exceptions need an entry
        // in `privacies`.
        if (found == privacies.end()) return ZorurAza::Privacy::standard;
        return found->second;
    }
    void transcribed(const ZorurAza::CaptureRecord& record) override {
        std::lock_guard guard(lock);
        told.push_back(record.id);
    }
    std::optional<ZorurAza::CaptureNote> view(const ZorurAza::CaptureRecord& record) override {
        if (!record.noteID) return std::nullopt;
        ZorurAza::CaptureNote note;
        note.id = *record.noteID;
        // The note counts as synced as soon as the row says it was created on the server.
        note.synced = record.noteCreated;
        return note;
    }
    ZorurAza::SyncOutcome sync(ZorurAza::Session&, const ZorurAza::SupabaseHTTP&, ZorurAza::NoteKeyring* keys,
                               std::stop_token) override {
        // The callback is copied out under the lock and called after its release. It may therefore
        // take `lock` itself or run for long; calling it while holding this non-recursive mutex
        // would rule that out.
        std::function<ZorurAza::SyncOutcome()> run;
        {
            std::lock_guard guard(lock);
            ++syncs;
            keyrings.push_back(keys);
            run = onSync;
        }
        // Without a script the sync succeeds with an empty outcome. A script that throws makes the
        // sync fail with that exception.
        return run ? run() : ZorurAza::SyncOutcome{};
    }

    // Guards the lists, `privacies` and `onSync` while the service calls in. Tests touch them
    // without it, which holds only as long as no pass is running at that moment.
    std::mutex lock;
    std::vector<std::string> metaReads;
    std::vector<std::string> materialized;
    std::map<std::string, ZorurAza::Privacy, std::less<>> privacies;
    std::vector<std::string> told;
    std::atomic<int> syncs = 0;
    // Pointers as they were passed in, null when no keyring was given; nothing here owns them.
    std::vector<ZorurAza::NoteKeyring*> keyrings;
    std::function<ZorurAza::SyncOutcome()> onSync;

private:
    ZorurAza::CaptureStore& store_;
};

// A leg that answers what the test says, counting its calls.
class ScriptedLeg : public ZorurAza::TranscriptionLeg {
public:
    using Answer = std::function<ZorurAza::LegOutcome(ZorurAza::Privacy)>;
    ScriptedLeg(std::string name, Answer answer) : name_(std::move(name)), answer_(std::move(answer)) {}
    static std::shared_ptr<ScriptedLeg> saying(std::string name, ZorurAza::LegOutcome outcome) {
        // The lambda holds its own copy of the outcome and ignores the privacy, so every call
        // gives the same answer.
        return std::make_shared<ScriptedLeg>(std::move(name), [outcome](ZorurAza::Privacy) { return outcome; });
    }

    std::string name() const override { return name_; }
    // The path is not opened, so the rows of a test need no readable audio behind them.
    ZorurAza::LegOutcome transcribe(const std::filesystem::path&, ZorurAza::Privacy privacy,
                                    const ZorurAza::CaptureLanguage&, std::stop_token) const override {
        ++calls;
        return answer_(privacy);
    }

    // Mutable because transcribe() is const, and atomic so that a test can read it without a lock.
    mutable std::atomic<int> calls = 0;

private:
    std::string name_;
    Answer answer_;
};

// A source that delivers nothing by itself; the test feeds its sink.
class QuietSource : public ZorurAza::AudioSource {
public:
    // The parameter hides the member of the same name, hence `this->`.
    void start(ZorurAza::AudioSink sink) override { this->sink = std::move(sink); }
    void stop() override { sink = nullptr; }
    ZorurAza::AudioSink sink;
};

// Tokens that stay valid for a day unless told otherwise; a negative `fromNow` gives tokens that
// have already expired.
inline ZorurAza::Tokens signedInTokens(std::chrono::hours fromNow = std::chrono::hours(24)) {
    ZorurAza::Tokens tokens;
    tokens.access = "access-token";
    tokens.refresh = "refresh-token";
    tokens.expiresAt =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now() + fromNow);
    tokens.userID = "person";
    return tokens;
}

// A service over a fresh store and a scripted server side; the client
// answers through a scripted transport.
class ServiceFixture : public ::testing::Test {
protected:
    ServiceFixture() {
        // The virtual call happens when a request arrives, not in this constructor, so the
        // override of a derived fixture is the one that answers.
        transport->respondWith([this](const Platform::HttpRequest& request) { return respond(request); });
    }

    // The service; `signedIn` gives it a client and a session with tokens.
    ZorurAza::CaptureService& make(std::vector<std::shared_ptr<const ZorurAza::TranscriptionLeg>> legs = {},
                                   bool signedIn = true) {
        // The raw pointer is taken before ownership moves into the service. It is valid until the
        // next make() replaces that service, so scripts set on `notes` must be set after make()
        // and again after a further one.
        auto fake = std::make_unique<FakeNotes>(*store);
        notes = fake.get();
        // Both stay null for a signed-out service: it gets neither a client nor a session, which
        // is different from a session over an emptied vault.
        std::shared_ptr<ZorurAza::SupabaseHTTP> client;
        std::shared_ptr<ZorurAza::Session> session;
        if (signedIn) {
            client = http;
            session = std::make_shared<ZorurAza::Session>(http, vault);
        }
        ZorurAza::CaptureService::Host host;
        host.keychain = keychain;
        service = std::make_unique<ZorurAza::CaptureService>(
            std::move(fake), store, ZorurAza::TranscriptionChain(std::move(legs)), client, session, host);
        service->setLog([this](const std::string& event, const nlohmann::json& fields) {
            std::lock_guard guard(eventsLock);
            events.push_back({event, fields});
        });
        return *service;
    }

    // A recorded capture of `durationMs`, started `startedAt` seconds after 1970.
    void recorded(const std::string& id, std::int64_t durationMs, double startedAt = 1000) {
        // The row is inserted and closed at once, which leaves it in the recorded state with its
        // duration. It names "<id>.wav", but no audio is written here. The cast drops fractions of
        // a second: 1000.7 becomes 1000.
        store->insertRecording(id, id + ".wav",
                               ZorurAza::CaptureTime(std::chrono::seconds(static_cast<long>(startedAt))), std::nullopt,
                               std::nullopt);
        store->closeRecording(id, durationMs, ZorurAza::CaptureStore::RecordingEnd::stopped, std::nullopt);
    }
    ZorurAza::CaptureRecord capture(const std::string& id) { return store->capture(id).value(); }

    std::vector<nlohmann::json> eventsNamed(const std::string& name) {
        std::lock_guard guard(eventsLock);
        // Copies are returned, so the result can be examined after the lock is released.
        std::vector<nlohmann::json> found;
        for (const auto& [event, fields] : events)
            if (event == name) found.push_back(fields);
        return found;
    }

    // What the scripted server answers; by default 200 with null.
    virtual Platform::HttpResponse respond(const Platform::HttpRequest&) { return {200, {}, {}}; }

    // Declared first because the store opens its database inside it; that also makes it the last
    // of these members to be destroyed.
    TemporaryFolder folder;
    std::shared_ptr<ZorurAza::CaptureStore> store = std::make_shared<ZorurAza::CaptureStore>(
        ZorurAza::CaptureStore::openDatabase(folder / "notes.sqlite"), folder / "audio");
    std::shared_ptr<Platform::ScriptedTransport> transport = std::make_shared<Platform::ScriptedTransport>();
    std::shared_ptr<ZorurAza::SupabaseHTTP> http = std::make_shared<ZorurAza::SupabaseHTTP>(
        ZorurAza::Endpoint{"http://server.invalid/", "anon"}, transport, std::vector<double>{});
    // Starts out signed in; a test signs out by clearing it before building the service.
    std::shared_ptr<ZorurAza::MemoryVault> vault = std::make_shared<ZorurAza::MemoryVault>(signedInTokens());
    std::shared_ptr<Platform::MemoryKeychain> keychain = std::make_shared<Platform::MemoryKeychain>();
    // Set by make() only, and owned by the service.
    FakeNotes* notes = nullptr;
    std::unique_ptr<ZorurAza::CaptureService> service;
    std::mutex eventsLock;
    std::vector<std::pair<std::string, nlohmann::json>> events;
};

}  // namespace TestSupport
