// The list look-ahead's threads: always joined, and a list request in flight is stopped when the
// look-ahead goes, so that nothing that uses libcurl outlives it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "download/lists_ahead.h"
#include "http/fetch.h"
#include "tests/fixtures/loopback_server.h"

namespace {

using namespace std::chrono_literals;

TEST(ListsAheadTest, GoingAwayStopsTheRequestsInFlightAndJoinsItsThreads) {
    fixtures::LoopbackServer silent(
        [](fixtures::Connection& connection, fixtures::LoopbackServer& server) {
            connection.readRequest();
            server.waitForStop(60s);
        });
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    const auto start = std::chrono::steady_clock::now();
    {
        download::ListsAhead<int> lists(3, [&](std::size_t, platform::EventPump& stop) {
            ++started;
            http::Request request;
            request.url = silent.url("/list");
            const http::Result<http::Reply> reply =
                http::fetch(request, http::NetworkSettings{}, &stop);
            if (!reply && reply.error().kind == http::Failure::stopped)
                ++stopped;
            return 0;
        });
        while (started < 2 && std::chrono::steady_clock::now() - start < 5s)
            std::this_thread::sleep_for(10ms);
    }
    // The destructor returned: both threads have ended, their requests stopped at once.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(started.load(), 2);
    EXPECT_EQ(stopped.load(), 2);
}

TEST(ListsAheadTest, ListsArriveInAnyOrderAndAreTakenByIndex) {
    download::ListsAhead<int> lists(
        5, [](std::size_t index, platform::EventPump&) { return static_cast<int>(index) * 10; });
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(lists.take(i, 5s), std::optional<int>(static_cast<int>(i) * 10));
}

}  // namespace
