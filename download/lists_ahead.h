// Asks for the photo lists of a run's albums ahead of the album the run takes next, on threads
// of its own, so that no album waits for its list while photos are in flight and the thread
// that drives the run (a window's, a terminal's) is never held up by a list request. At most
// `depth` lists are asked for beyond the album taken last, so memory stays bounded however many
// albums the run has. Its threads are always joined: a list request in flight is asked to stop
// when this object goes, so no thread outlives it (nor, with it, the network library).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/event_pump.h"

namespace download {

template <typename List>
class ListsAhead {
  public:
    // `fetch(i, stop)` asks for the list of album i on a thread of this object. It hands `stop`
    // to its requests as their event pump: when this object goes, the pump asks for a stop, and
    // the request in flight ends at once.
    using Fetch = std::function<List(std::size_t index, platform::EventPump& stop)>;

    ListsAhead(std::size_t count, Fetch fetch, int threads = 2, std::size_t depth = 4)
        : shared_(std::make_shared<Shared>(count, std::move(fetch), depth)) {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([shared = shared_] { shared->fetchAll(); });
    }

    ~ListsAhead() {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->abandoned = true;
            shared_->stop.stopping = true;
            shared_->changed.notify_all();
        }
        for (std::thread& thread : threads_)
            thread.join();
    }
    ListsAhead(const ListsAhead&) = delete;
    ListsAhead& operator=(const ListsAhead&) = delete;

    // The list of album `index` once it is there; waits at most `wait` for it. Taking album
    // `index` lets the lists up to `index + depth` be asked for.
    std::optional<List> take(std::size_t index, std::chrono::milliseconds wait) {
        std::unique_lock lock(shared_->mutex);
        shared_->taken = index;
        shared_->changed.notify_all();
        shared_->changed.wait_for(lock, wait, [&] { return shared_->lists[index].has_value(); });
        std::optional<List> list = std::move(shared_->lists[index]);
        shared_->lists[index].reset();
        return list;
    }

  private:
    // A pump without events whose stop request is this object's end.
    struct StopPump : platform::EventPump {
        void processPending() override {}
        void waitForEvents(std::chrono::milliseconds limit) override {
            std::this_thread::sleep_for(std::min(limit, std::chrono::milliseconds(20)));
        }
        void wakeUp() override {}
        bool stopRequested() const override { return stopping.load(); }
        std::atomic<bool> stopping{false};
    };

    struct Shared {
        Shared(std::size_t count, Fetch fetch, std::size_t depth)
            : fetch(std::move(fetch)), depth(depth), lists(count) {}

        void fetchAll() {
            for (;;) {
                std::size_t index = 0;
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] {
                        return abandoned || next >= lists.size() || next <= taken + depth;
                    });
                    if (abandoned || next >= lists.size())
                        return;
                    index = next++;
                }
                List list = fetch(index, stop);
                std::lock_guard lock(mutex);
                lists[index] = std::move(list);
                changed.notify_all();
            }
        }

        const Fetch fetch;
        const std::size_t depth;
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::optional<List>> lists;
        std::size_t next = 0;   // the next album whose list is asked for
        std::size_t taken = 0;  // the album taken last
        bool abandoned = false;
        StopPump stop;
    };

    std::shared_ptr<Shared> shared_;
    std::vector<std::thread> threads_;
};

}  // namespace download
