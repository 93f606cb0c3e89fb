/*
 * Folds per-photo byte reports into a running total and derives the rate and time left from it.
 * Bytes are tracked per in-flight photo, keyed by album and index, until `settled` moves them into
 * `settledBytes_`; `figures` then adds settled and in-flight bytes together.
 */
#include "download/run_progress.h"

#include <cmath>

namespace download {

void ProgressMeter::received(const FetchProgress& progress) {
    // Assigned, not added: a new attempt reports again from 0.
    inFlight_[{progress.album, progress.index}] = progress.received;
}

void ProgressMeter::settled(std::size_t album, std::size_t index, bool saved, bool skipped,
                            std::optional<std::uint64_t> bytes) {
    const auto photo = inFlight_.find({album, index});
    std::uint64_t got = 0;
    if (photo != inFlight_.end()) {
        got = photo->second;
        // Erasing stops `figures` from counting these bytes a second time.
        inFlight_.erase(photo);
    }
    ++settled_;
    if (skipped) {
        ++skipped_;
        return;
    }
    // A failed photo's bytes were received all the same.
    settledBytes_ += saved && bytes ? *bytes : got;
}

ProgressFigures ProgressMeter::figures(Clock::time_point now) const {
    ProgressFigures figures;
    figures.settled = settled_;
    figures.total = total_;
    figures.bytes = settledBytes_;
    for (const auto& [photo, bytes] : inFlight_)
        figures.bytes += bytes;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    if (seconds > 0)
        figures.bytesPerSecond = static_cast<double>(figures.bytes) / seconds;
    // Skipped photos took no time and are left out. For example, 10 s with 6 settled (2 skipped)
    // and 16 planned gives 2.5 s per photo × 10 = 25 s.
    const std::size_t fetched = settled_ - skipped_;
    // The `total_ >= settled_` test keeps the unsigned subtraction below from wrapping.
    if (fetched > 0 && total_ >= settled_) {
        const double perPhoto = seconds / static_cast<double>(fetched);
        figures.left = std::chrono::seconds(static_cast<std::int64_t>(
            std::ceil(perPhoto * static_cast<double>(total_ - settled_))));
    }
    return figures;
}

}  // namespace download
