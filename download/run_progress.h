// How far a download has come: photos settled out of the photos planned, body bytes received
// (those of photos still in flight included), the average rate and an estimate of the time
// left, for a progress bar and a short line under it. Fed on the thread that runs the
// download; read there too.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "download/photo_fetcher.h"

namespace download {

struct ProgressFigures {
    std::size_t settled = 0;  // photos saved, already there or failed
    std::size_t total = 0;    // photos planned so far
    std::uint64_t bytes = 0;  // body bytes received in this download
    double bytesPerSecond = 0;
    // Unknown until a photo has been fetched (photos already there settle at once and say
    // nothing about the time the others take).
    std::optional<std::chrono::seconds> left;
};

class ProgressMeter {
  public:
    using Clock = std::chrono::steady_clock;

    explicit ProgressMeter(Clock::time_point start = Clock::now()) : start_(start) {}

    // Photos that join the download (an album whose list came in).
    void planned(std::size_t photos) { total_ += photos; }
    // Body bytes of a photo in flight, as the engine reports them (a new attempt starts again
    // from 0).
    void received(const FetchProgress& progress);
    // A photo settled. `skipped`: it was there already and nothing was fetched. `bytes`: the
    // saved photo's size when known; otherwise what was received for it counts.
    void settled(std::size_t album, std::size_t index, bool saved, bool skipped,
                 std::optional<std::uint64_t> bytes = std::nullopt);

    ProgressFigures figures(Clock::time_point now = Clock::now()) const;

  private:
    Clock::time_point start_;
    std::size_t total_ = 0;
    std::size_t settled_ = 0;
    std::size_t skipped_ = 0;
    std::uint64_t settledBytes_ = 0;
    std::map<std::pair<std::size_t, std::size_t>, std::uint64_t> inFlight_;
};

}  // namespace download
