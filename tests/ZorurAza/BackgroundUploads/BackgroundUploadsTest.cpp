/*
 * Drives the upload transport over a hand-operated background session, so each test decides when
 * the system's events happen. The fixture's start() uploads through the transport and returns the
 * task's number; receive, complete and finishEvents queue events for such tasks, and nothing
 * reaches the transport until deliver() runs them. Completions then land in a collector through
 * the attached callback, or are held if none is attached yet. The last tests use real threads:
 * each spins until waiting() counts its waiter, because an event or time-out that came sooner
 * would release nobody.
 */
#include "ZorurAza/BackgroundUploads/BackgroundUploads.h"

#include "Completions.h"
#include "tests/Support/ManualBackgroundSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

using Platform::HttpError;
using Platform::HttpErrorCode;
using TestSupport::ManualBackgroundSystem;
using ZorurAza::BackgroundUploads;

namespace {

const std::string identifier = "com.quillmere.notes.captures";

std::exception_ptr offline() {
    return std::make_exception_ptr(HttpError(HttpErrorCode::notConnectedToInternet, "offline"));
}

class BackgroundUploadsTest : public ::testing::Test {
protected:
    // Each call builds a new transport over the same system under the same identifier, so a second
    // one meets the tasks the first left behind.
    std::unique_ptr<BackgroundUploads> make() {
        return std::make_unique<BackgroundUploads>(BackgroundUploads::configuration(identifier), system.maker());
    }
    // The number is looked up by description after the upload; receive, complete and suspend
    // address a task by it.
    std::int64_t start(BackgroundUploads& uploads, const std::string& description) {
        Platform::HttpRequest request;
        request.method = "POST";
        request.url = "http://127.0.0.1:9/storage/v1/object/captures/" + description;
        uploads.upload(request, "/nonexistent-in-twin", description);
        return system.upload(description)->identifier;
    }

    // The system and the collector belong to the fixture and so outlive the transports, which are
    // locals of the test bodies. The attached callback points into the collector and needs that.
    ManualBackgroundSystem system;
    Completions completions;
};

TEST_F(BackgroundUploadsTest, ConfigurationAllowsEveryNetworkAndRelaunches) {
    auto configuration = BackgroundUploads::configuration(identifier);
    EXPECT_EQ(configuration.identifier, identifier);
    EXPECT_TRUE(configuration.allowsCellularAccess);
    EXPECT_TRUE(configuration.allowsExpensiveNetworkAccess);
    EXPECT_TRUE(configuration.allowsConstrainedNetworkAccess);
    EXPECT_FALSE(configuration.isDiscretionary);
    EXPECT_TRUE(configuration.sendsLaunchEvents);
}

TEST_F(BackgroundUploadsTest, AnswerChunksJoinInOrderAndEachTaskKeepsItsOwn) {
    auto uploads = make();
    uploads->attach(completions.callback());
    auto a = start(*uploads, "a|transit");
    auto b = start(*uploads, "b|transit");
    auto c = start(*uploads, "c|fill");
    // The chunks of a and b are interleaved on purpose: a's two pieces must join to {"Key":"x"}
    // with nothing of b's "other" between them.
    system.receive(a, "{\"Key\":");
    system.receive(b, "other");
    system.receive(a, "\"x\"}");
    system.complete(a, 200);
    system.complete(b, 409);
    system.complete(c, 204);
    system.deliver();

    auto all = completions.all();
    // An ASSERT, since the lines below index up to all[2] and a short vector must end the test
    // here.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].description, "a|transit");
    EXPECT_EQ(all[0].status, 200);
    EXPECT_EQ(all[0].body, "{\"Key\":\"x\"}");
    EXPECT_FALSE(all[0].error);
    EXPECT_EQ(all[1].body, "other");
    EXPECT_EQ(all[1].status, 409);
    EXPECT_EQ(all[2].description, "c|fill");
    EXPECT_EQ(all[2].body, "") << "a task that received nothing completes with empty bytes";
}

TEST_F(BackgroundUploadsTest, CompletionsBeforeAttachWaitForItWithTheirOwnValues) {
    auto uploads = make();
    auto a = start(*uploads, "a|transit");
    auto b = start(*uploads, "b|create");
    system.receive(a, "stored");
    system.complete(a, 200);
    // No status and an error: the task failed before the server said anything, and the two must
    // stay with b rather than mix with a's 200.
    system.complete(b, std::nullopt, offline());
    system.deliver();

    // Setting the field alone delivers nothing held.
    uploads->setOnComplete(completions.callback());
    EXPECT_TRUE(completions.all().empty());

    // A second collector tells the two callbacks apart: what was held must come here, while the
    // one set through the field stays empty.
    Completions attached;
    uploads->attach(attached.callback());
    auto all = attached.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].description, "a|transit");
    EXPECT_EQ(all[0].status, 200);
    EXPECT_EQ(all[0].body, "stored");
    EXPECT_EQ(all[1].description, "b|create");
    EXPECT_EQ(all[1].status, std::nullopt) << "failed before any answer";
    EXPECT_EQ(errorCode(all[1].error), HttpErrorCode::notConnectedToInternet);

    // Delivered once: a second attach has nothing left.
    Completions again;
    uploads->attach(again.callback());
    EXPECT_TRUE(again.all().empty());
}

TEST_F(BackgroundUploadsTest, ATaskWithoutDescriptionIsDroppedWithItsBytes) {
    auto uploads = make();
    uploads->attach(completions.callback());
    (void)uploads->session();
    // Started on the system itself, because the fixture's start() always gives a description.
    auto bare = system.start(identifier, std::nullopt);
    system.receive(bare, "lost");
    system.complete(bare, 200);
    // A described task after the bare one: its empty body shows that "lost" was not carried over
    // to the next completion.
    auto named = start(*uploads, "a|admit");
    system.complete(named, 200);
    system.deliver();
    auto all = completions.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].description, "a|admit");
    EXPECT_EQ(all[0].body, "");
}

TEST_F(BackgroundUploadsTest, InFlightKeepsRunningAndSuspendedTasksWithADescription) {
    auto uploads = make();
    uploads->attach(completions.callback());
    start(*uploads, "running|transit");
    auto suspended = start(*uploads, "suspended|transit");
    system.suspend(suspended);
    auto done = start(*uploads, "done|transit");
    // deliver() is never called in this test, so the finished and the cancelled task must leave
    // the in-flight set before their completions reach the callback.
    system.complete(done, 200);
    start(*uploads, "cancelled|transit");
    uploads->cancel("cancelled|transit");
    (void)system.start(identifier, std::nullopt);
    // A task of another session, with a description that would be listed if sessions were not kept
    // apart.
    system.start("another.session", "elsewhere|transit");

    // Six tasks were started; the finished, the cancelled, the undescribed and the foreign one
    // drop out, which leaves two.
    EXPECT_EQ(uploads->inFlight(), (std::set<std::string>{"running|transit", "suspended|transit"}));
}

TEST_F(BackgroundUploadsTest, CancelEndsEveryTaskOfThatDescriptionAndNoOther) {
    auto uploads = make();
    uploads->attach(completions.callback());
    start(*uploads, "a|transit");
    // The same description twice: cancel works by text, so it has to reach both tasks and not stop
    // at the first match.
    start(*uploads, "a|transit");
    start(*uploads, "b|transit");
    uploads->cancel("nobody|transit");
    EXPECT_EQ(system.queued(), 0u) << "a text no task carries does nothing";

    uploads->cancel("a|transit");
    system.deliver();
    auto all = completions.all();
    // One completion for each cancelled task, even though the two share a description.
    ASSERT_EQ(all.size(), 2u);
    for (const auto& one : all) {
        EXPECT_EQ(one.description, "a|transit");
        EXPECT_EQ(one.status, std::nullopt);
        EXPECT_EQ(errorCode(one.error), HttpErrorCode::cancelled);
    }
    EXPECT_EQ(uploads->inFlight(), (std::set<std::string>{"b|transit"}));
}

TEST_F(BackgroundUploadsTest, ARelaunchedTransportGetsWhatFinishedWhileNoOneWasThere) {
    {
        // Only the transport lives in this scope. The system belongs to the fixture and keeps both
        // tasks once the transport is destroyed.
        auto before = make();
        start(*before, "a|transit");
        start(*before, "b|transit");
    }  // the process ends; the system keeps the tasks
    auto a = system.upload("a|transit")->identifier;
    system.receive(a, "ok");
    system.complete(a, 200);
    system.finishEvents(identifier);
    // The zero means the queued events were not used up: they wait for a session with this
    // identifier.
    EXPECT_EQ(system.deliver(), 0u) << "no session to deliver to";

    auto after = make();
    // Task a has finished, so it is no longer in flight even though its completion is still
    // undelivered.
    EXPECT_EQ(after->inFlight(), (std::set<std::string>{"b|transit"}));
    // deliverEvents blocks, so it needs a thread of its own. With an hour as time-out, the join
    // below returns promptly only if the end of events releases it.
    std::jthread waiter([&] { after->deliverEvents(3600); });
    while (after->waiting() < 1)
        std::this_thread::yield();
    // Three events were kept: a's bytes, a's completion and the end of the session's events.
    EXPECT_EQ(system.deliver(), 3u);
    waiter.join();  // released by the end of the session's events

    // Attached only after delivery, so a's completion has to be held across the relaunch as well.
    after->attach(completions.callback());
    auto all = completions.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].description, "a|transit");
    EXPECT_EQ(all[0].body, "ok");
}

TEST_F(BackgroundUploadsTest, TheEndOfEventsResumesEveryWaiter) {
    auto uploads = make();
    {
        std::jthread first([&] { uploads->deliverEvents(3600); });
        std::jthread second([&] { uploads->deliverEvents(3600); });
        // Both must be counted before the event is queued; a thread that began to wait afterwards
        // would sit out its hour.
        while (uploads->waiting() < 2)
            std::this_thread::yield();
        system.finishEvents(identifier);
        EXPECT_EQ(system.deliver(), 1u);
    }  // both joined: one event released both
    EXPECT_EQ(uploads->waiting(), 0u);
}

TEST_F(BackgroundUploadsTest, TheEarlierTimeOutResumesTheLaterWaiterToo) {
    auto uploads = make();
    // Atomic because the waiting thread writes it while the test thread may read it.
    std::atomic<bool> longOneBack{false};
    std::jthread longOne([&] {
        uploads->deliverEvents(3600);
        longOneBack = true;
    });
    while (uploads->waiting() < 1)
        std::this_thread::yield();
    // Without events, the short time-out releases everyone waiting, the
    // waiter of an hour included; the join would hang otherwise.
    uploads->deliverEvents(0.2);
    longOne.join();
    EXPECT_TRUE(longOneBack);
}

// A time-out longer than the clock can count waits for ever: it must not
// wrap round into one that is already over and release every waiter.
TEST_F(BackgroundUploadsTest, ATimeOutPastTheClocksRangeWaitsForTheEvents) {
    // Counted in nanoseconds, 1e10 s is 1e19, past the 9.22e18 a signed 64-bit count holds; 1e19 s
    // is past it even in whole seconds. The last two exceed any 64-bit count.
    for (double seconds : {1e10, 1e19, 1e300, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(seconds);
        auto uploads = make();
        std::atomic<bool> back{false};
        std::jthread waiter([&] {
            uploads->deliverEvents(seconds);
            back = true;
        });
        // Without the check of back, a wait that returned at once might never be seen in
        // waiting(), and this loop would spin for ever instead of letting the test fail below.
        while (uploads->waiting() < 1 && !back)
            std::this_thread::yield();
        EXPECT_FALSE(back);
        system.finishEvents(identifier);
        EXPECT_EQ(system.deliver(), 1u);
        waiter.join();
        EXPECT_TRUE(back);
    }
}

}  // namespace
