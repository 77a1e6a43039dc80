/*
 * Drives CaptureService::process() over the fixture's store, scripted legs and notes, and checks
 * how calls share cycles, how a cycle runs under a host's activity, and in which order it
 * transcribes and syncs. Tests steer a cycle from within: the notes->onSync hook runs during a
 * sync and can hold it, note its thread or choose its outcome. The hook sees notes->syncs with the
 * current sync already counted, so 1 means the first. The threaded tests order themselves with a
 * gate, a semaphore or the service's own counter, not with sleeps.
 */
#include "ServiceFixture.h"

#include <condition_variable>
#include <future>
#include <semaphore>
#include <thread>

namespace {

using TestSupport::ScriptedLeg;
using ZorurAza::LegOutcome;
using ZorurAza::SyncOutcome;

// A gate a test opens once.
class Gate {
public:
    // The flag changes under the lock, so a waiter cannot find it false and then miss the
    // notification. Nothing closes the gate again.
    void open() {
        std::lock_guard guard(lock_);
        open_ = true;
        changed_.notify_all();
    }
    // Returns at once if the gate is already open, so it does not matter whether open() or wait()
    // comes first. The predicate also absorbs spurious wake-ups.
    void wait() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return open_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

class WorkLoop : public TestSupport::ServiceFixture {
protected:
    WorkLoop() { store->setMeta("org", "org-1"); }
};

// The first cycle is held inside its sync while three more calls arrive. Those three share one
// further cycle, so the count goes 1, 2, and a call made when idle brings it to 3.
TEST_F(WorkLoop, CallsDuringACycleShareOneMoreCycleAndAllReturnAfterIt) {
    auto& service = make();
    Gate entered;
    Gate release;
    notes->onSync = [&] {
        // Holding the first sync keeps its cycle running for as long as the joiners need to
        // arrive.
        if (notes->syncs == 1) {
            entered.open();
            release.wait();
        }
        return SyncOutcome{};
    };
    auto first = std::async(std::launch::async, [&] { service.process(); });
    // Without this wait a joiner could reach the service before the first call does, and the
    // cycles would be shared out differently.
    entered.wait();
    std::vector<std::future<void>> joiners;
    for (int i = 0; i < 3; ++i)
        joiners.push_back(std::async(std::launch::async, [&] { service.process(); }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A launched task may not have reached process() yet, so the counter is polled. Opening the
    // gate sooner could let a late caller miss the shared cycle and start one of its own, making
    // more than two syncs.
    while (service.joinedCallers() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(service.joinedCallers(), 3u);

    release.open();
    first.get();
    for (auto& joiner : joiners)
        joiner.get();
    // One cycle each syncs once when nothing is recorded: the first cycle
    // and exactly one more.
    EXPECT_EQ(notes->syncs, 2);
    // The count falls back to zero once the callers that joined have returned.
    EXPECT_EQ(service.joinedCallers(), 0u);

    // Idle again: the next call starts a task of its own.
    service.process();
    EXPECT_EQ(notes->syncs, 3);
}

// The host calls the block with true before its own function has even returned. The work is still
// done, once, and on the thread that called process().
TEST_F(WorkLoop, AnActivityExpiredAtOnceLetsTheCycleRunWithoutIt) {
    auto& service = make();
    std::thread::id syncThread;
    notes->onSync = [&] {
        syncThread = std::this_thread::get_id();
        return SyncOutcome{};
    };
    std::vector<std::string> reasons;
    service.setExpiringActivity([&](const std::string& reason, const ZorurAza::CaptureService::ActivityBlock& block) {
        reasons.push_back(reason);
        block(true);
        // A later call (expired after the start) changes nothing.
        block(false);
    });
    service.process();
    EXPECT_EQ(reasons, std::vector<std::string>{"notes.transcribe"});
    EXPECT_EQ(notes->syncs, 1);
    EXPECT_EQ(syncThread, std::this_thread::get_id());
}

// The host keeps the block and calls it later from another thread. process() waits meanwhile, and
// the host's call to the block does not return before the cycle is over, which is why "sync" comes
// first in the order.
TEST_F(WorkLoop, AnActivityHeldByTheHostLastsAsLongAsTheCycle) {
    auto& service = make();
    std::binary_semaphore handedOver(0);
    ZorurAza::CaptureService::ActivityBlock block;
    service.setExpiringActivity([&](const std::string&, ZorurAza::CaptureService::ActivityBlock given) {
        // The block is stored before the semaphore is released, so the host thread started after
        // acquire() sees it complete.
        block = std::move(given);
        handedOver.release();
    });
    std::vector<std::string> order;
    std::mutex orderLock;
    std::thread::id syncThread;
    notes->onSync = [&] {
        std::lock_guard guard(orderLock);
        order.push_back("sync");
        syncThread = std::this_thread::get_id();
        return SyncOutcome{};
    };
    auto work = std::async(std::launch::async, [&] { service.process(); });
    handedOver.acquire();
    // The lock is taken after the block returns. The sync hook needs the same lock, so holding it
    // across the first call would deadlock.
    std::thread host([&] {
        block(false);
        std::lock_guard guard(orderLock);
        order.push_back("block returned");
        // Called again once the cycle is over: nothing runs.
        block(false);
    });
    work.get();
    host.join();
    EXPECT_EQ(order, (std::vector<std::string>{"sync", "block returned"}));
    EXPECT_EQ(notes->syncs, 1);
    // The body ran on a task of its own, neither the host's nor the caller's.
    EXPECT_NE(syncThread, host.get_id());
    EXPECT_NE(syncThread, std::this_thread::get_id());
}

// What the pump does with a store holding one recorded capture.
TEST_F(WorkLoop, SyncsFirstWhatATranscriptionLeftHalfDone) {
    // plant changes the recorded capture's state before the service is made. syncFirst says
    // whether a sync is then expected ahead of the transcription.
    struct Case {
        const char* name;
        std::function<void(ZorurAza::CaptureStore&)> plant;
        bool syncFirst;
    };
    const std::vector<Case> cases{
        {"fresh", [](ZorurAza::CaptureStore&) {}, false},
        {"attempted", [](ZorurAza::CaptureStore& s) { s.db()->run("update capture set attempts = 1 where id = 'c'"); },
         true},
        {"created",
         [](ZorurAza::CaptureStore& s) { s.db()->run("update capture set note_created = 1 where id = 'c'"); }, true},
        {"audio up", [](ZorurAza::CaptureStore& s) { s.markAudioUploaded("c"); }, true},
        {"begun", [](ZorurAza::CaptureStore& s) { s.markTranscriptionBegun("c"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases reuse the id "c" in one store. The marks of a begun transcription lie in
        // capture_meta, not in the capture's row, so both tables are cleared or one case would
        // colour the next.
        store->db()->run("delete from capture");
        store->db()->run("delete from capture_meta where key like 'transcription_begun:%'");
        events.clear();
        recorded("c", 5000);
        c.plant(*store);
        auto& service = make({ScriptedLeg::saying("device", LegOutcome::text("hello"))});
        service.process();
        std::vector<std::string> names;
        for (const auto& [event, fields] : events)
            names.push_back(event);
        const std::vector<std::string> expected =
            c.syncFirst ? std::vector<std::string>{"sync", "transcribe_begin", "transcribe_end", "sync"}
                        : std::vector<std::string>{"transcribe_begin", "transcribe_end", "sync"};
        EXPECT_EQ(names, expected);
    }
}

// With nothing uploaded the cycle is one transcription and one sync. With one upload reported by
// the first sync, both happen again, as the waiting capture may now be heard.
TEST_F(WorkLoop, AudioUploadedWithCapturesStillRecordedTranscribesAndSyncsAgain) {
    for (const std::int64_t uploaded : {0, 1}) {
        SCOPED_TRACE(uploaded);
        store->db()->run("delete from capture");
        store->db()->run("delete from capture_meta where key like 'transcription_begun:%'");
        recorded("waits", 5000);
        // Only the cloud leg could hear it, and it cannot until the audio is up.
        auto cloud = ScriptedLeg::saying("cloud", LegOutcome::unavailable("not_on_server_yet"));
        auto& service = make({cloud});
        notes->onSync = [&] {
            SyncOutcome outcome;
            // The later sync reports no upload; the leg stays unavailable, so another upload would
            // be a reason to go round again.
            if (notes->syncs == 1) outcome.audioUploaded = uploaded;
            return outcome;
        };
        service.process();
        // The capture's first attempt makes the second sync a sync-first one
        // only in the next cycle, not in this one.
        EXPECT_EQ(cloud->calls, uploaded ? 2 : 1);
        EXPECT_EQ(notes->syncs, uploaded ? 2 : 1);
        // An unavailable answer counts as an attempt too, so the attempts match the leg's calls.
        EXPECT_EQ(capture("waits").attempts, uploaded ? 2 : 1);
    }
}

// A missing session stops the sync before it reaches the notes, but not the transcription. The
// reason is left in lastSync() and process() does not throw.
TEST_F(WorkLoop, NothingInACycleFailsWithoutASession) {
    recorded("c", 5000);
    auto& service = make({ScriptedLeg::saying("device", LegOutcome::text("hello"))}, false);
    service.process();
    EXPECT_EQ(capture("c").rawTranscript, "hello");
    // An assertion, because the next line dereferences the result.
    ASSERT_TRUE(service.lastSync());
    EXPECT_EQ(service.lastSync()->error, "not signed in");
    EXPECT_EQ(notes->syncs, 0);
}

}  // namespace
