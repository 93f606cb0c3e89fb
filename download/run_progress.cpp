#include "download/run_progress.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "text/gbk_literal.h"

namespace download {

void ProgressMeter::received(const FetchProgress& progress) {
    inFlight_[{progress.album, progress.index}] = progress.received;
}

void ProgressMeter::settled(std::size_t album, std::size_t index, bool saved, bool skipped,
                            std::optional<std::uint64_t> bytes) {
    const auto photo = inFlight_.find({album, index});
    std::uint64_t got = 0;
    if (photo != inFlight_.end()) {
        got = photo->second;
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
    const std::size_t fetched = settled_ - skipped_;
    if (fetched > 0 && total_ >= settled_) {
        const double perPhoto = seconds / static_cast<double>(fetched);
        figures.left = std::chrono::seconds(static_cast<std::int64_t>(
            std::ceil(perPhoto * static_cast<double>(total_ - settled_))));
    }
    return figures;
}

namespace {

std::string amount(double bytes) {
    char buffer[32];
    if (bytes < 1024.0)
        std::snprintf(buffer, sizeof buffer, "%.0f B", bytes);
    else if (bytes < 1024.0 * 1024.0)
        std::snprintf(buffer, sizeof buffer, "%.1f KB", bytes / 1024.0);
    else if (bytes < 1024.0 * 1024.0 * 1024.0)
        std::snprintf(buffer, sizeof buffer, "%.1f MB", bytes / (1024.0 * 1024.0));
    else
        std::snprintf(buffer, sizeof buffer, "%.2f GB", bytes / (1024.0 * 1024.0 * 1024.0));
    return buffer;
}

std::string duration(std::chrono::seconds left) {
    const long long total = left.count();
    char buffer[32];
    if (total >= 3600)
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", total / 60, total % 60);
    return buffer;
}

}  // namespace

Text progressLine(const ProgressFigures& figures) {
    Text line = "已接收 "_gbk + amount(static_cast<double>(figures.bytes)) + "，"_gbk +
                amount(figures.bytesPerSecond) + "/秒"_gbk;
    if (figures.settled >= figures.total && figures.total > 0)
        return line;
    if (figures.left)
        line += "，剩余约 "_gbk + duration(*figures.left);
    return line;
}

}  // namespace download
