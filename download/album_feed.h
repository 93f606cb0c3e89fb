// Feeds a run's albums into a photo engine as their lists come in, and drives the engine until
// every album is through: an album joins the engine's queue as soon as the photos before it are
// nearly all under way, so the queue runs on across album boundaries. The command line and the
// window's whole-account run both drive their runs this way.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "download/lists_ahead.h"
#include "download/photo_fetcher.h"

namespace download {

template <typename List>
struct AlbumFeed {
    // Adds album `index` with its list to the engine, or says why it cannot.
    std::function<void(std::size_t index, const List& list)> join;
    // True once the run is to stop.
    std::function<bool()> stopped;
    // True once no further album is to join (those in the engine go on to their end); may be
    // empty.
    std::function<bool()> closed;
    // Before the run waits for album `index`'s list with nothing in flight; may be empty.
    std::function<void(std::size_t index)> awaiting;
    // While no album is in the engine and the next list is not there yet.
    std::function<void()> idle;
    // After every round.
    std::function<void()> afterRound;
};

// Returns when every album is through, the engine was cancelled or `stopped()` holds.
template <typename List>
void feedAlbums(PhotoEngine& engine, ListsAhead<List>& lists, std::size_t count,
                const AlbumFeed<List>& feed) {
    // An album joins while fewer photos than this wait: enough to fill every place of a host.
    constexpr std::size_t kQueueLow = 2 * kMaxPhotosInFlight;
    constexpr std::chrono::milliseconds kTick{50};
    std::size_t next = 0;
    while (!feed.stopped()) {
        const auto open = [&] { return !feed.stopped() && !(feed.closed && feed.closed()); };
        while (next < count && engine.waiting() < kQueueLow && open()) {
            // With nothing in flight there is nothing better to do than wait for the list.
            const auto wait = engine.unfinishedAlbums() == 0 ? kTick : std::chrono::milliseconds(0);
            if (wait.count() > 0 && feed.awaiting)
                feed.awaiting(next);
            std::optional<List> list = lists.take(next, wait);
            if (!list)
                break;
            feed.join(next, *list);
            ++next;
        }
        if (engine.unfinishedAlbums() > 0) {
            if (!engine.step())
                return;
        } else if (next == count || !open()) {
            return;
        } else if (feed.idle) {
            feed.idle();
        }
        if (feed.afterRound)
            feed.afterRound();
    }
}

}  // namespace download
