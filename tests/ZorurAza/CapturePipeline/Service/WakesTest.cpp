/*
 * Exercises CaptureWakes, which answers a wake by running a hand-off pass, counting what is still
 * owed, logging one line and asking for another wake if work remains. The test steps the wakes by
 * hand on a ManualExecutor, while the passes run on a pool of real threads. GatedTransport can
 * hold a pass at its first question, which makes overlapping wakes observable without sleeping.
 * The final test checks the rule for owed work on its own, without a service.
 */
#include "ServiceFixture.h"

#include "Platform/Async/ManualExecutor.h"
#include "Platform/Async/WorkerPool.h"
#include "ZorurAza/BackgroundUploads/HandoffTransport.h"
#include "ZorurAza/CaptureHandoff/CaptureHandoff.h"
#include "ZorurAza/CapturePipeline/Service/CaptureWakes.h"
#include "ZorurAza/ServerNotes/ServerNotes.h"

#include "tests/Support/RunTask.h"

#include <condition_variable>

namespace {

using ZorurAza::CaptureItem;
using ZorurAza::CaptureState;
using ZorurAza::CaptureWakes;

// A background session whose listing of tasks in flight, the first thing a
// hand-off pass asks, waits until the test lets it go.
class GatedTransport : public ZorurAza::HandoffTransport {
public:
    std::set<std::string> inFlight() override {
        std::unique_lock guard(lock);
        // Counted before the wait, so a test can tell that a pass has arrived while it is still
        // held. Waiting releases the lock, so a second pass could enter too and would raise
        // `mostAtOnce` to 2.
        ++calls;
        ++running;
        mostAtOnce = std::max(mostAtOnce, running);
        changed.notify_all();
        changed.wait(guard, [&] { return open; });
        --running;
        return {};
    }
    void upload(const Platform::HttpRequest&, const std::filesystem::path&, const std::string&) override {}
    void cancel(const std::string&) override {}

    void letGo() {
        std::lock_guard guard(lock);
        // The gate stays open from here on, so later passes go straight through.
        open = true;
        changed.notify_all();
    }
    int callCount() {
        std::lock_guard guard(lock);
        return calls;
    }
    void waitForCalls(int count) {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return calls >= count; });
    }

    std::mutex lock;
    std::condition_variable changed;
    // Open unless a test closes it, so the other tests are not held up.
    bool open = true;
    int calls = 0;
    int running = 0;
    int mostAtOnce = 0;
};

class Wakes : public TestSupport::ServiceFixture {
protected:
    ~Wakes() override {
        // The gate opens first: a pass still held in inFlight() would never return, and clearing
        // up could not finish.
        transport_->letGo();
        wakes.reset();  // its tasks end before the executor and the service go
    }

    CaptureWakes& makeWakes(bool withHandoff) {
        // The old object refers to the current service, so it has to go before that service is
        // replaced.
        wakes.reset();
        if (withHandoff) {
            auto server = std::make_unique<ZorurAza::ServerNotes>(*store, "http://web.invalid");
            // Taken before the pointer moves into the service. The object itself stays where it
            // is, so the hand-off can go on using the reference.
            auto& notesRef = *server;
            service =
                std::make_unique<ZorurAza::CaptureService>(std::move(server), store, ZorurAza::TranscriptionChain({}),
                                                           http, std::make_shared<ZorurAza::Session>(http, vault));
            service->attach(
                std::make_shared<ZorurAza::CaptureHandoff>(*store, notesRef, *http, transport_, folder / "Handoff"));
        } else {
            make();
        }
        wakes = std::make_unique<CaptureWakes>(
            executor, *service, [this] { ++schedules; },
            [this](const std::string& event, const nlohmann::json& fields) {
                logged.push_back({event, fields});
            },
            pool);
        return *wakes;
    }

    Platform::ManualExecutor executor;
    // Two workers are needed by the first test: one is held at the gate, the other must be free to
    // show whether a second pass gets through.
    Platform::WorkerPool pool{2};
    std::shared_ptr<GatedTransport> transport_ = std::make_shared<GatedTransport>();
    std::unique_ptr<CaptureWakes> wakes;
    int schedules = 0;
    std::vector<std::pair<std::string, nlohmann::json>> logged;
};

TEST_F(Wakes, TwoWakesInQuickSuccessionRunTheirPassesOneAfterTheOther) {
    auto& coordinator = makeWakes(true);
    // Closed before the wakes are started, so the first pass is sure to be caught.
    transport_->open = false;
    auto first = Platform::spawn(executor, coordinator.woke("upload-done", nlohmann::json::object()));
    auto second = Platform::spawn(executor, coordinator.woke("refresh", nlohmann::json::object()));
    executor.runReady();
    transport_->waitForCalls(1);
    // Gives the second wake its chance to go as far as it can while the first pass is held.
    executor.runReady();
    // One worker is free. A second pass that did not wait for the first
    // would be queued on it ahead of this probe and stop at the gate, so the
    // probe runs only when the second pass waits as it should.
    auto probed = std::make_shared<bool>(false);
    // Both pointers are copied, so the probe can still run after the test function has left early.
    // It sets its flag under the transport's lock because the wait below reads it under that lock.
    pool.submit([transport = transport_, probed] {
        std::lock_guard guard(transport->lock);
        *probed = true;
        transport->changed.notify_all();
    });
    {
        std::unique_lock guard(transport_->lock);
        // Ends on either result, the probe having run or a second pass reaching the gate, so a
        // fault shows up as a failed check below instead of a hang.
        transport_->changed.wait(guard, [&] { return *probed || transport_->calls >= 2; });
    }
    EXPECT_EQ(transport_->callCount(), 1);
    EXPECT_FALSE(first.isDone());

    transport_->letGo();
    ASSERT_TRUE(executor.runUntil([&] { return first.isDone() && second.isDone(); }));
    EXPECT_EQ(transport_->callCount(), 2);
    // Two passes ran, but never at the same time.
    EXPECT_EQ(transport_->mostAtOnce, 1);
    ASSERT_EQ(logged.size(), 2u);
    // Each wake counts what is owed off the main thread after its pass, so
    // the two lines may come in either order.
    std::set<std::string> triggers{logged[0].second["trigger"], logged[1].second["trigger"]};
    EXPECT_EQ(triggers, (std::set<std::string>{"upload-done", "refresh"}));
    // An empty report, nothing owed and no wake asked for. The report is present because a pass
    // did run.
    const CaptureWakes::Outcome nothingOwed{ZorurAza::HandoffJobs::Report{}, 0, false};
    EXPECT_EQ(first.result(), nothingOwed);
    EXPECT_EQ(second.result(), nothingOwed);
    EXPECT_EQ(schedules, 0);
}

TEST_F(Wakes, ASignedOutServiceRunsNoPassButStillAsksForAWakeWhileWorkIsOwed) {
    recorded("waiting", 4000);
    // Emptied before the service is built, so its session starts without tokens.
    vault->clear();
    auto& coordinator = makeWakes(true);
    // The caller's "owed" and "trigger" collide with fields the wake writes itself. Its own values
    // win: 99 becomes 1 and the trigger is "refresh", while "battery" passes through untouched.
    const auto outcome = TestSupport::runToEnd(
        executor, coordinator.woke("refresh", {{"owed", 99}, {"battery", 0.5}, {"trigger", "caller's"}}));
    // No report, because no pass ran. The one recorded capture is still owed, and so a wake is
    // asked for.
    EXPECT_EQ(outcome, (CaptureWakes::Outcome{std::nullopt, 1, true}));
    EXPECT_EQ(schedules, 1);
    EXPECT_EQ(transport_->callCount(), 0);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].first, "handoff_pass");
    const nlohmann::json expected = {{"battery", 0.5},   {"trigger", "refresh"}, {"signed_in", false},
                                     {"started", 0},     {"in_flight", 0},       {"owed", 1},
                                     {"scheduled", true}};
    EXPECT_EQ(logged[0].second, expected);
}

TEST_F(Wakes, TheFirstWakeOfTheProcessRunsOnce) {
    auto& coordinator = makeWakes(true);
    const auto first = TestSupport::runToEnd(executor, coordinator.processStarted("launch", nlohmann::json::object()));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->report, ZorurAza::HandoffJobs::Report{});
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].second["process_start"], true);

    // The second call gives no outcome, adds no log line and starts no pass.
    EXPECT_EQ(TestSupport::runToEnd(executor, coordinator.processStarted("launch", nlohmann::json::object())),
              std::nullopt);
    EXPECT_EQ(logged.size(), 1u);
    EXPECT_EQ(transport_->callCount(), 1);

    // A caller's own "process_start" stays.
    auto& other = makeWakes(true);
    TestSupport::runToEnd(executor, other.processStarted("launch", {{"process_start", "restored"}}));
    EXPECT_EQ(logged.back().second["process_start"], "restored");
}

TEST_F(Wakes, WhatAnItemOwes) {
    // An empty `synced` builds an item with no note at all, as distinct from a note that is not
    // synced.
    auto item = [](CaptureState state, bool audioUploaded, std::optional<bool> synced) {
        CaptureItem made;
        made.capture.id = "c";
        made.capture.state = state;
        made.capture.audioUploaded = audioUploaded;
        if (synced) {
            made.note = ZorurAza::CaptureNote{};
            made.note->synced = *synced;
        }
        return made;
    };
    struct Case {
        const char* name;
        CaptureItem item;
        bool owed;
    };
    // A capture still being recorded owes nothing yet, whatever else is missing. A recorded one
    // owes its transcription even with audio and note in place. A transcribed one is settled only
    // when its audio is up and its note exists and is synced; the last three cases each lack one
    // of these.
    const std::vector<Case> cases{
        {"still recording", item(CaptureState::recording, false, std::nullopt), false},
        {"recorded", item(CaptureState::recorded, true, true), true},
        {"written out", item(CaptureState::transcribed, true, true), false},
        {"audio not up", item(CaptureState::transcribed, false, true), true},
        {"no note", item(CaptureState::transcribed, true, std::nullopt), true},
        {"note not synced", item(CaptureState::transcribed, true, false), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaptureWakes::owed(c.item), c.owed) << c.name;
}

}  // namespace
