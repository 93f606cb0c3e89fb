/*
 * Turns a run's counters into a progress bar and a line of figures. begin resets everything and
 * starts a 500 ms timer; update stores the latest ProgressState and redraws; each tick samples the
 * received bytes into RateWindow and redraws; end stops the timer and may replace the line. draw
 * keeps the bar from moving back, and figuresLine builds the text from the state, the planned
 * count and the recent rate.
 */
#include "app/progress_view.h"

#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cmath>

namespace app {
namespace {

// The bar runs from 0 to 1000, so its fraction shows in tenths of a percent.
constexpr int kBarSteps = 1000;
constexpr std::chrono::milliseconds kTickInterval{500};

}  // namespace

// lastChange_ moves only when the count differs from the previous sample. The front is dropped
// while the second sample is already kSpan old, so at least two samples stay and the window can
// span a little over kSpan. With samples every 0.5 s up to 5.0 s, the loop stops with 1.0 s at the
// front, a span of 4.0 s.
void RateWindow::sample(Clock::time_point now, std::uint64_t bytes) {
    if (samples_.empty() || bytes != samples_.back().second)
        lastChange_ = now;
    samples_.emplace_back(now, bytes);
    while (samples_.size() > 2 && now - samples_[1].first >= kSpan)
        samples_.pop_front();
}

// Two samples less than a second apart give no rate; after begin's zero sample, the first rate
// comes at the second tick. A count that fell gives 0 instead of wrapping the unsigned difference.
std::optional<double> RateWindow::rate() const {
    if (samples_.size() < 2)
        return std::nullopt;
    const auto span = samples_.back().first - samples_.front().first;
    const double seconds = std::chrono::duration<double>(span).count();
    if (seconds < 1.0)
        return std::nullopt;
    const std::uint64_t first = samples_.front().second;
    const std::uint64_t last = samples_.back().second;
    return last > first ? static_cast<double>(last - first) / seconds : 0.0;
}

RateWindow::Clock::duration RateWindow::still(Clock::time_point now) const {
    if (samples_.empty())
        return {};
    return now - lastChange_;
}

// Under a minute it rounds up to tens of seconds (41 → 50, and 0 → 10). Below an hour it is whole
// minutes rounded up (61 s → 2). From an hour it rounds up to ten minutes (61 min → 70 → 1 小时 10
// 分钟).
QString roundedTimeLeft(std::chrono::seconds left) {
    const long long s = std::max<long long>(left.count(), 1);
    if (s < 60)
        return QStringLiteral("约 %1 秒").arg((s + 9) / 10 * 10);
    const long long minutes = (s + 59) / 60;
    if (minutes < 60)
        return QStringLiteral("约 %1 分钟").arg(minutes);
    const long long tens = (minutes + 9) / 10 * 10;  // to ten minutes
    if (tens % 60 == 0)
        return QStringLiteral("约 %1 小时").arg(tens / 60);
    return QStringLiteral("约 %1 小时 %2 分钟").arg(tens / 60).arg(tens % 60);
}

// Below 1 MiB/s the rate is shown in whole KB (870400 → 850 KB), otherwise in MB with one decimal.
QString rateText(double bytesPerSecond) {
    if (bytesPerSecond < 1024.0 * 1024.0)
        return QStringLiteral("%1 KB/秒").arg(std::round(bytesPerSecond / 1024.0), 0, 'f', 0);
    return QStringLiteral("%1 MB/秒").arg(bytesPerSecond / (1024.0 * 1024.0), 0, 'f', 1);
}

ProgressView::ProgressView(QProgressBar* bar, QLabel* line) : bar_(bar), line_(line) {
    bar_->setRange(0, kBarSteps);
    bar_->setValue(0);
    timer_.setInterval(kTickInterval);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

// A zero sample at the start lets the rate count from the moment the run began.
void ProgressView::begin(std::size_t plannedPhotos) {
    state_ = {};
    planned_ = plannedPhotos;
    fraction_ = 0;
    rate_.clear();
    running_ = true;
    bar_->setValue(0);
    line_->clear();
    rate_.sample(Clock::now(), 0);
    timer_.start();
}

void ProgressView::say(const QString& text) {
    line_->setText(text);
}

void ProgressView::update(const ProgressState& state) {
    state_ = state;
    draw(Clock::now());
}

// An empty closing leaves the last figures line in place.
void ProgressView::end(const QString& closing) {
    timer_.stop();
    running_ = false;
    if (!closing.isEmpty())
        line_->setText(closing);
}

// Once end has run, a late timeout neither samples nor redraws.
void ProgressView::tick(Clock::time_point now) {
    if (!running_)
        return;
    rate_.sample(now, state_.bytes);
    draw(now);
}

QString ProgressView::lineText() const {
    return line_->text();
}

// fraction_ only grows. With 100 planned and 50 done the bar shows 500. If a list raises the total
// to 200, the bar stays at 500 until more than 100 are done.
void ProgressView::draw(Clock::time_point now) {
    // The larger of what was planned and what the lists have named: a list that names more
    // photos than the album list counted grows the total, one that names fewer does not shrink
    // it until the run knows better (every list in).
    const std::size_t total = std::max(planned_, state_.total);
    if (total > 0) {
        const double now_fraction =
            std::min(1.0, static_cast<double>(state_.done) / static_cast<double>(total));
        fraction_ = std::max(fraction_, now_fraction);
    }
    bar_->setValue(static_cast<int>(std::lround(fraction_ * kBarSteps)));
    // Until something is counted, a line set by say stays.
    if (state_.total > 0 || state_.done > 0)
        line_->setText(figuresLine(now));
}

QString ProgressView::figuresLine(Clock::time_point now) const {
    const std::size_t total = std::max(planned_, state_.total);
    QString line = QStringLiteral("照片 %1/%2").arg(state_.done).arg(total);
    if (state_.albums > 1 && state_.album > 0) {
        line += QStringLiteral("，相册 %1/%2").arg(state_.album).arg(state_.albums);
        if (!state_.albumName.isEmpty())
            line += QStringLiteral("「%1」").arg(state_.albumName);
    }
    // A finished or ended run shows only the counts, with no rate or time left.
    if (!running_ || state_.done >= total)
        return line;
    // A stall is shown only after bytes have arrived and then stood still for kStall.
    if (state_.paused || (state_.bytes > 0 && rate_.still(now) >= kStall))
        return line + QStringLiteral("，连接中断，等待中…");
    const std::optional<double> rate = rate_.rate();
    if (!rate)
        return line;
    line += QStringLiteral("，") + rateText(*rate);
    // Time left is the average bytes per requested photo times the photos left, divided by the
    // rate. For example, 10 MB over 20 fetched photos at 1 MB/s, with 100 left, gives 50 s. Photos
    // already on disk do not count as fetched.
    if (*rate > 0 && state_.fetched > 0 && state_.bytes > 0) {
        const double perPhoto =
            static_cast<double>(state_.bytes) / static_cast<double>(state_.fetched);
        const double seconds = perPhoto * static_cast<double>(total - state_.done) / *rate;
        line += QStringLiteral("，剩余") +
                roundedTimeLeft(std::chrono::seconds(static_cast<long long>(std::ceil(seconds))));
    }
    return line;
}

}  // namespace app
