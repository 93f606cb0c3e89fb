// The progress bar and its line: a bar that never runs backwards when the total grows, the
// rate of the last seconds that falls to a stall line when nothing comes, and round figures.
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <chrono>

#include "app/progress_view.h"

namespace {

using namespace std::chrono_literals;
using Clock = app::ProgressView::Clock;

TEST(ProgressView, TheBarNeverRunsBackwardsWhenListsNameMorePhotos) {
    QProgressBar bar;
    QLabel line;
    app::ProgressView view(&bar, &line);
    view.begin(10);  // the album list's counts
    struct Step {
        std::size_t done;
        std::size_t total;  // photos of the lists in so far
    };
    int last = 0;
    for (const Step& step :
         {Step{0, 3}, Step{3, 3}, Step{5, 8}, Step{5, 20}, Step{12, 20}, Step{20, 20}}) {
        app::ProgressState state;
        state.done = step.done;
        state.total = step.total;
        view.update(state);
        EXPECT_GE(bar.value(), last) << step.done << "/" << step.total;
        last = bar.value();
    }
    EXPECT_EQ(bar.value(), bar.maximum());
    EXPECT_TRUE(line.text().startsWith(QStringLiteral("照片 20/20")));
}

TEST(ProgressView, TheRateIsOfTheLastSecondsAndAStallIsNamed) {
    QProgressBar bar;
    QLabel line;
    app::ProgressView view(&bar, &line);
    view.begin(100);
    const Clock::time_point start = Clock::now();
    app::ProgressState state;
    state.total = 100;
    state.albums = 3;
    state.album = 2;
    state.albumName = QStringLiteral("旅行");
    // 1 MiB a second for 4 s, 10 photos of 400 KiB each.
    for (int tick = 0; tick <= 8; ++tick) {
        state.bytes = static_cast<std::uint64_t>(tick) * 512 * 1024;
        state.done = state.fetched = static_cast<std::size_t>(tick) * 10 / 8;
        view.update(state);
        view.tick(start + tick * 500ms);
    }
    EXPECT_EQ(view.lineText(),
              QStringLiteral("照片 10/100，相册 2/3「旅行」，1.0 MB/秒，剩余约 40 秒"));
    // Nothing more comes: the rate falls, then the line says the connection is down.
    view.tick(start + 4500ms + 2s);
    EXPECT_TRUE(view.lineText().contains(QStringLiteral("KB/秒"))) << view.lineText().toStdString();
    view.tick(start + 4500ms + 6s);
    EXPECT_TRUE(view.lineText().endsWith(QStringLiteral("连接中断，等待中…")))
        << view.lineText().toStdString();
}

TEST(ProgressView, TimeLeftIsRoundedUpInSteadySteps) {
    struct Case {
        std::chrono::seconds left;
        const char* text;
    };
    for (const Case& c : {Case{3s, "约 10 秒"}, Case{41s, "约 50 秒"}, Case{61s, "约 2 分钟"},
                          Case{59min, "约 59 分钟"}, Case{3600s + 60s, "约 1 小时 10 分钟"},
                          Case{2h, "约 2 小时"}}) {
        EXPECT_EQ(app::roundedTimeLeft(c.left), QString::fromUtf8(c.text)) << c.left.count();
    }
}

}  // namespace
