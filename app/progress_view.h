// The progress bar and the line under it, for a person to trust: the bar is sized up front
// (from the photo counts the album list gives) and refined as the photo lists arrive, and it
// never runs backwards; the line gives photos done / total, the album in progress, the rate of
// the last few seconds (sampled by a timer, so that a stall shows as a falling rate and then as
// "连接中断，等待中…") and the time left at that rate, in round figures.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

class QLabel;
class QProgressBar;

namespace app {

struct ProgressState {
    std::size_t done = 0;     // photos settled (saved, already there or failed)
    std::size_t total = 0;    // photos known so far
    std::size_t fetched = 0;  // of the settled photos, those that were requested
    std::uint64_t bytes = 0;  // body bytes received in this run
    std::size_t album = 0;    // the album in progress, from 1; 0: none named
    std::size_t albums = 0;
    QString albumName;
    bool paused = false;  // the run waits for the service to answer again
};

// The rate of the last few seconds from samples of a byte count.
class RateWindow {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kSpan{4};

    void clear() { samples_.clear(); }
    void sample(Clock::time_point now, std::uint64_t bytes);
    // Bytes a second over the samples of the last kSpan; std::nullopt before a second of them.
    std::optional<double> rate() const;
    // How long the byte count has stood still, up to the samples kept.
    Clock::duration still(Clock::time_point now) const;

  private:
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
    Clock::time_point lastChange_{};
};

// "约 40 秒", "约 3 分钟", "约 1 小时 20 分钟": rounded up, in steps that do not flicker.
QString roundedTimeLeft(std::chrono::seconds left);
// "850 KB/秒", "1.2 MB/秒".
QString rateText(double bytesPerSecond);

class ProgressView : public QObject {
  public:
    using Clock = RateWindow::Clock;
    // A stall is named once nothing has come for this long.
    static constexpr std::chrono::seconds kStall{5};

    ProgressView(QProgressBar* bar, QLabel* line);

    // A new run: the bar empty, `plannedPhotos` (0: not known yet) as its first size.
    void begin(std::size_t plannedPhotos);
    // A line of its own while nothing is counted yet ("正在获取相册列表…").
    void say(const QString& text);
    void update(const ProgressState& state);
    // The run is over: the timer stops, the figures stay.
    void end(const QString& closing = {});

    // Samples the bytes and redraws; the timer calls it, tests call it with their own clock.
    void tick(Clock::time_point now = Clock::now());
    double barFraction() const { return fraction_; }
    QString lineText() const;

  private:
    void draw(Clock::time_point now);
    QString figuresLine(Clock::time_point now) const;

    QProgressBar* bar_;
    QLabel* line_;
    QTimer timer_;
    ProgressState state_;
    std::size_t planned_ = 0;
    double fraction_ = 0;
    RateWindow rate_;
    bool running_ = false;
};

}  // namespace app
