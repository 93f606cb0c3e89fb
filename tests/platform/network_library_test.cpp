#include "http/network_library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "platform/inet.h"
#include "platform/worker_thread.h"
#include "tests/fixtures/stalled_resolver.h"

namespace {

using namespace std::chrono_literals;

// Releasing libcurl under a worker that is still inside it would crash the exit: the stop must
// cancel abandoned workers and wait until they have ended.
TEST(NetworkLibrary, StopCancelsAbandonedWorkersAndWaitsForThemToEnd) {
    ASSERT_EQ(http::startNetworkLibrary(), 0);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto worker = platform::WorkerThread::start([ended](const std::atomic<bool>& cancel) {
        while (!cancel)
            std::this_thread::sleep_for(2ms);
        // Winding down takes a while after the cancel, as leaving a transfer does.
        std::this_thread::sleep_for(300ms);
        *ended = true;
    });
    ASSERT_NE(worker, nullptr);
    worker->abandon();

    http::stopNetworkLibrary();

    EXPECT_TRUE(*ended);
    EXPECT_EQ(platform::abandonedWorkerCount(), 0u);
}

// The end of the program must not wait for a name lookup that hangs: the abandoned worker
// leaves libcurl as soon as it is cancelled, and the lookup's own thread is left to finish
// whenever it does.
TEST(NetworkLibrary, StopDoesNotWaitForALookupThatHangs) {
    namespace inet = platform::inet;
    ASSERT_EQ(http::startNetworkLibrary(), 0);
    fixtures::StalledResolver resolver(30s);  // far beyond any wait here
    auto worker = platform::WorkerThread::start([](const std::atomic<bool>& cancel) {
        auto session = inet::Session::open("agent", inet::INTERNET_OPEN_TYPE_DIRECT, std::nullopt,
                                           std::nullopt);
        auto connection = inet::Connection::open(*session, "exit.stall.test", 80);
        auto request = inet::Request::open(*connection, "GET", "/", "HTTP/1.1", 0);
        request->setCancelFlag(&cancel);
        request->send("", "");
    });
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(resolver.waitForLookups(1, 10s));
    worker->abandon();

    http::stopNetworkLibrary();

    EXPECT_EQ(resolver.held(), 1) << "the stop waited for the lookup to return";
    EXPECT_EQ(platform::abandonedWorkerCount(), 0u);
}

}  // namespace
