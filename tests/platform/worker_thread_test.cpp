/*
 * Tests a worker that starts its work on its own thread at once and a wait that ends in one of
 * three ways. The wait returns WAIT_OBJECT_0 when the work has ended, WAIT_TIMEOUT at its limit,
 * and WAIT_EVENTS_ARRIVED when a Qt event comes in through a given pump. Work receives a cancel
 * flag. Abandoning a worker, or destroying one that has not finished, passes it to a process-wide
 * set that abandonedWorkerCount counts and finishAbandonedWorkers drains within a time limit.
 */
#include "platform/worker_thread.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/qt_event_pump.h"
#include "tests/fixtures/core_application_scope.h"

namespace {

using namespace std::chrono_literals;
using platform::WorkerThread;
using Clock = std::chrono::steady_clock;

// A flag the test sets to let a worker end; shared so that an abandoned worker never reaches
// into a finished test's stack.
using Release = std::shared_ptr<std::atomic<bool>>;

// Starts false; blockUntil's loop and the tests' own work end only once a test stores true here.
Release makeRelease() {
    return std::make_shared<std::atomic<bool>>(false);
}

// Work that ends only when released (or, with `honourCancel`, when cancelled).
WorkerThread::Work blockUntil(Release release, bool honourCancel = false) {
    // The lambda holds its own copy of the shared pointer, so the flag outlives the test that made
    // it. With honourCancel false, setting the cancel flag cannot end the work.
    return [release, honourCancel](const std::atomic<bool>& cancel) {
        while (!*release && !(honourCancel && cancel))
            std::this_thread::sleep_for(2ms);
    };
}

// Whole milliseconds since start, truncated by duration_cast; the tests use it both for time
// bounds and for polling loops.
std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST(WorkerThread, StartsAtOnceAndTheWaitReportsItsEnd) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto worker = WorkerThread::start([ran](const std::atomic<bool>&) { *ran = true; });
    ASSERT_NE(worker, nullptr);
    // Polls for up to 10 s before calling wait, so a pass shows the work ran without anyone
    // waiting for it.
    auto start = Clock::now();
    while (!*ran && since(start) < 10s)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(*ran) << "the work did not run before anybody waited";
    EXPECT_EQ(worker->wait(10000), platform::WAIT_OBJECT_0);
    EXPECT_TRUE(worker->finished());
}

TEST(WorkerThread, WithoutAnEventLoopTheWaitEndsAtItsLimit) {
    Release release = makeRelease();
    auto worker = WorkerThread::start(blockUntil(release));
    auto start = Clock::now();
    EXPECT_EQ(worker->wait(300), platform::WAIT_TIMEOUT);
    // The 10 ms margin below the 300 ms limit leaves room for clock granularity.
    EXPECT_GE(since(start), 290ms);
    EXPECT_LT(since(start), 5s);
    *release = true;
    EXPECT_EQ(worker->wait(10000), platform::WAIT_OBJECT_0);
}

TEST(WorkerThread, ALimitOfZeroOrLessOnlyLooks) {
    Release release = makeRelease();
    auto running = WorkerThread::start(blockUntil(release));
    auto ended = WorkerThread::start([](const std::atomic<bool>&) {});
    // Waiting first makes sure this worker has finished before the zero-limit checks look at it.
    ASSERT_EQ(ended->wait(10000), platform::WAIT_OBJECT_0);
    // At 0, -1 and -60000 alike, wait only reports the current state: the running worker returns
    // WAIT_TIMEOUT in under 1 s, and the ended one returns WAIT_OBJECT_0.
    for (std::int64_t limit : {0, -1, -60000}) {
        auto start = Clock::now();
        EXPECT_EQ(running->wait(limit), platform::WAIT_TIMEOUT) << limit;
        EXPECT_LT(since(start), 1s) << limit;
        EXPECT_EQ(ended->wait(limit), platform::WAIT_OBJECT_0) << limit;
    }
    *release = true;
}

TEST(WorkerThread, AnAbandonedWorkerIsCancelledAndKeepsItsDataUntilItEnds) {
    Release release = makeRelease();
    auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    auto data = std::make_shared<int>(7);
    // The lambda owns the only other reference, so watch expires exactly when the work object is
    // destroyed.
    std::weak_ptr<int> watch = data;
    auto worker = WorkerThread::start(
        [release, sawCancel, data = std::move(data)](const std::atomic<bool>& cancel) {
            while (!cancel)
                std::this_thread::sleep_for(2ms);
            *sawCancel = true;
            while (!*release)
                std::this_thread::sleep_for(2ms);
            EXPECT_EQ(*data, 7);
        });
    // Abandoning and then dropping the handle must set the cancel flag, while the work, and with
    // it data, stays alive until release lets it return.
    worker->abandon();
    worker.reset();
    auto start = Clock::now();
    while (!*sawCancel && since(start) < 10s)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(*sawCancel);
    EXPECT_FALSE(watch.expired()) << "the work's data went away while it still ran";
    // At least one, since workers abandoned by other tests may still be counted.
    EXPECT_GE(platform::abandonedWorkerCount(), 1u);

    *release = true;
    EXPECT_TRUE(platform::finishAbandonedWorkers(10s));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(platform::abandonedWorkerCount(), 0u);
}

TEST(WorkerThread, DestroyingAnUnfinishedWorkerNeitherBlocksNorEndsTheProcess) {
    Release never = makeRelease();
    // honourCancel lets the cancel flag set on destruction end the work, so the later finish call
    // can drain it.
    auto worker = WorkerThread::start(blockUntil(never, /*honourCancel=*/true));
    auto start = Clock::now();
    worker.reset();
    EXPECT_LT(since(start), 1s);
    EXPECT_TRUE(platform::finishAbandonedWorkers(10s));
}

TEST(WorkerThread, FinishingGivesUpOnAWorkerThatIgnoresItsCancelFlag) {
    Release release = makeRelease();
    // This work ignores its cancel flag, so a 100 ms finish gives up and returns false while the
    // worker stays counted.
    WorkerThread::start(blockUntil(release))->abandon();
    EXPECT_FALSE(platform::finishAbandonedWorkers(100ms));
    EXPECT_GE(platform::abandonedWorkerCount(), 1u);
    *release = true;
    EXPECT_TRUE(platform::finishAbandonedWorkers(10s));
}

// On a thread that serves Qt events, as the window thread does. What the application posted to
// itself at its creation is served first, as the program's start-up does.
class WorkerThreadWithEvents : public testing::Test {
  protected:
    // Serves what the application posted to itself at creation, so those events cannot end a
    // test's first wait early.
    void SetUp() override { events_.processPending(); }
    CoreApplicationScope app_;
    platform::QtEventPump events_;
};

TEST_F(WorkerThreadWithEvents, AnArrivingEventEndsTheWaitAndIsServed) {
    Release release = makeRelease();
    auto worker = WorkerThread::start(blockUntil(release));
    bool fired = false;
    // A 50 ms timer that fires during the wait proves the pump both ended the wait and ran the
    // handler.
    QTimer::singleShot(50, [&] { fired = true; });
    auto start = Clock::now();
    EXPECT_EQ(worker->wait(20000, &events_), platform::WAIT_EVENTS_ARRIVED);
    EXPECT_LT(since(start), 5s);
    EXPECT_TRUE(fired);
    *release = true;
    EXPECT_EQ(worker->wait(20000, &events_), platform::WAIT_OBJECT_0);
}

TEST_F(WorkerThreadWithEvents, TheWorkersEndWakesAWaitThatHasNoEvents) {
    auto worker =
        WorkerThread::start([](const std::atomic<bool>&) { std::this_thread::sleep_for(200ms); });
    auto start = Clock::now();
    EXPECT_EQ(worker->wait(30000, &events_), platform::WAIT_OBJECT_0);
    EXPECT_LT(since(start), 10s);
}

TEST_F(WorkerThreadWithEvents, TheLimitEndsAWaitThatHasNoEvents) {
    Release release = makeRelease();
    auto worker = WorkerThread::start(blockUntil(release));
    auto start = Clock::now();
    EXPECT_EQ(worker->wait(300, &events_), platform::WAIT_TIMEOUT);
    EXPECT_GE(since(start), 290ms);
    EXPECT_LT(since(start), 5s);
    *release = true;
}

// A worker abandoned after a wait, ending only once the application (and its event dispatcher)
// is gone, must not reach for the dispatcher that its waiter used.
TEST(WorkerThreadAfterTheApplication, AnAbandonedWorkerEndingLaterTouchesNoQt) {
    Release release = makeRelease();
    {
        CoreApplicationScope app;
        // The test needs to own the only application, because the point is what happens after it
        // has been destroyed.
        if (!app.owns())
            GTEST_SKIP() << "another test keeps an application alive";
        platform::QtEventPump events;
        events.processPending();
        auto worker = WorkerThread::start(blockUntil(release));
        // The wait uses the pump before the worker is abandoned. Release comes only after the
        // application's scope has closed.
        EXPECT_EQ(worker->wait(50, &events), platform::WAIT_TIMEOUT);
        worker->abandon();
    }
    *release = true;
    EXPECT_TRUE(platform::finishAbandonedWorkers(10s));
}

}  // namespace
