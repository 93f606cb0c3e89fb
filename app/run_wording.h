// The window's words for what a download run reports (download/run_events.h): the status
// lines (a photo's file relative to the albums folder, what became of it, n/N; a failure led by
// 失败 with its cause), the closing messages and the progress line, in Chinese (GBK, as the
// window's boxes take it). The counters the window keeps across runs live here, not in the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "download/run_events.h"
#include "download/run_progress.h"
#include "text/types.h"

namespace app {

// The figures as one short line: "已接收 3.4 MB，1.2 MB/秒，剩余约 0:42".
Text progressLine(const download::ProgressFigures& figures);

// While the run waits for the service: "等待服务器恢复，20 秒后重试" (or, pushed back, "服务器繁忙
// (429)，20 秒后重试").
Text pausedLine(const download::RunPaused& paused);

// A whole-account run's closing message: albums done, photos saved, already there and failed,
// the failures by cause, and what the run could not reach.
Text accountRunMessage(const download::RunEnded& summary);

// Failed photos by cause: "服务器拒绝2张，连接超时1张".
Text failureCauses(const std::map<download::PhotoFailure, std::size_t>& failures);

// The closing messages' title.
const Text& completionTitle();

// What the window does with the words.
struct StatusOutput {
    // Photos attempted since the program started; +1 per photo status line, never reset.
    std::int32_t& downloadCounter;
    // The run directory as the user reads it.
    Text runDirectory;
    // Appends one line (ending in "\r\n") to the status box.
    std::function<void(const Text& line)> appendStatusLine;
    // The closing message: text and title.
    std::function<void(const Text& text, const Text& title)> showMessage;
    // The photos of the run known before it starts (the N of a status line's n/N); a
    // whole-account run counts in each album's list as it comes, when that is more.
    std::size_t photos = 0;
};

// A whole-account run's events as the window shows them: a line per photo and per album, in
// album order, and the closing message; a run stopped by the user says nothing more.
class AccountRunWording {
  public:
    explicit AccountRunWording(StatusOutput output) : output_(std::move(output)) {}
    void operator()(const download::RunEvent& event);

  private:
    void photo(const download::PhotoSettledEvent& photo);
    void album(const download::AlbumFinished& album);

    StatusOutput output_;
    std::size_t shown_ = 0;   // photo lines so far
    std::size_t listed_ = 0;  // photos of the albums started
};

// A single album's download as the window shows it: a line per photo and the closing message
// that counts the photos that could not be fetched apart from those that could not be written.
class AlbumDownloadWording {
  public:
    explicit AlbumDownloadWording(StatusOutput output) : output_(std::move(output)) {}
    void operator()(const download::RunEvent& event);
    // The album-ID box as the download reads it, once per photo: the lines name each photo's
    // folder with the box's text exactly as it was read.
    std::function<Text()> readingAlbumId(std::function<Text()> albumIdText);

  private:
    Text completionText() const;
    Text albumIdOf(const download::PhotoSettledEvent& photo) const;

    StatusOutput output_;
    std::size_t shown_ = 0;
    std::map<download::PhotoFailure, std::size_t> failures_;
    std::vector<Text> albumIds_;  // as read for photo 1, 2, ...
    std::int64_t notFetched_ = 0;
    std::int64_t notWritten_ = 0;
    Text firstUnwritableFolder_;
};

}  // namespace app
