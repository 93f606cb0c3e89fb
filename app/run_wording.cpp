/*
 * Words a download run's events as GBK text for the window: a status line per settled photo and
 * per finished album, progress and pause lines, and the closing message. AccountRunWording follows
 * a run over a whole account. It adds the counts that album-start events announce to its totals,
 * and words each album's end and the run's summary. AlbumDownloadWording follows the download of
 * one photo list. It tallies failures and refusals by cause as photos settle and builds its
 * closing text from those tallies. Both write through StatusOutput, skip photos settled after a
 * stop and show no box for a run the user stopped.
 */
#include "app/run_wording.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>
#include <variant>

#include "download/album_folder.h"
#include "text/codepage.h"
#include "text/gbk_literal.h"
#include "text/primitives.h"

namespace app {
namespace {

using download::PhotoCause;
using download::PhotoFailure;

Text count(std::size_t n) {
    return text::intToText(static_cast<std::int64_t>(n));
}

// A list with no photos gets its own sentence instead of "0张照片全部下载完成".
Text allSavedText(std::size_t photos) {
    if (photos == 0)
        return "照片列表里没有照片，没有下载任何照片。"_gbk;
    return "这个相册的"_gbk + count(photos) +
           "张照片全部下载完成。如需下载其他相册，请更换相册ID继续。"_gbk;
}
Text notFetchedText(std::int64_t photos) {
    return "有"_gbk + text::intToText(photos) + "张照片下载失败，请检查网络后重新下载。"_gbk;
}
Text notWrittenText(std::int64_t photos, const Text& folder) {
    return "有"_gbk + text::intToText(photos) + "张照片无法写入文件夹"_gbk + folder +
           "，请检查该文件夹是否可写、磁盘空间是否足够。"_gbk;
}

// PhotoFailure::none and any value outside the switch fall through to 未知原因.
Text causeName(PhotoFailure failure) {
    switch (failure) {
        case PhotoFailure::none:
            break;
        case PhotoFailure::badUrl:
            return "照片地址无效"_gbk;
        case PhotoFailure::noConnection:
            return "无法连接服务器"_gbk;
        case PhotoFailure::timedOut:
            return "连接超时"_gbk;
        case PhotoFailure::tooSlow:
            return "下载速度过慢"_gbk;
        case PhotoFailure::reset:
            return "连接中断"_gbk;
        case PhotoFailure::cutShort:
            return "照片数据不完整"_gbk;
        case PhotoFailure::httpStatus:
            return "服务器拒绝"_gbk;
        case PhotoFailure::notAPhoto:
            return "服务器没有返回照片"_gbk;
        case PhotoFailure::writeFailed:
            return "无法写入文件夹"_gbk;
        case PhotoFailure::diskFull:
            return "磁盘空间不足"_gbk;
        case PhotoFailure::tooLarge:
            return "照片过大"_gbk;
        case PhotoFailure::refused:
            return "不安全的跳转"_gbk;
        case PhotoFailure::garbled:
            return "服务器回复无法识别"_gbk;
        case PhotoFailure::tlsFailed:
            return "安全连接失败"_gbk;
        case PhotoFailure::cancelled:
            return "已取消"_gbk;
        case PhotoFailure::notAnImage:
            return "服务器返回的不是图片"_gbk;
        case PhotoFailure::placeholder:
            return "加密照片：服务器只给了占位图片"_gbk;
        case PhotoFailure::videoWithoutAddress:
            return "视频没有下载地址"_gbk;
    }
    return "未知原因"_gbk;
}

// Steps are 1024-based: 1536 → "1.5 KB", 3·1024³ → "3.00 GB".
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

// From an hour up it is h:mm:ss (3725 → 1:02:05), below that m:ss (125 → 2:05).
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

// The photos not saved for what came instead of them, and the videos the list gave no address
// for, counted apart from failures.
Text refusedText(std::size_t notImages, std::size_t placeholders, std::size_t videos = 0) {
    // Each part opens with a full-width comma so that it extends the sentence before it; all
    // counts zero give empty text.
    Text text;
    if (notImages > 0)
        text += "，不是图片"_gbk + count(notImages) + "张"_gbk;
    if (placeholders > 0)
        text += "，加密照片（服务器只给了占位图片）"_gbk + count(placeholders) + "张"_gbk;
    if (videos > 0)
        text += "，视频"_gbk + count(videos) + "个未下载（没有视频地址）"_gbk;
    return text;
}

// The file name a photo's line shows: the one its file has ("3.png"), else the number's.
Text fileNameOf(const download::PhotoSettledEvent& photo) {
    // The name is the part after the last '/', or the whole string when there is none. An empty
    // result, such as an empty file, falls back to the name built from the photo's number.
    const std::size_t slash = photo.file.rfind('/');
    const std::string name = slash == std::string::npos ? photo.file : photo.file.substr(slash + 1);
    return text::utf8ToGbk(name.empty() ? download::photoFileName(photo.number) : name);
}

// Why a photo failed, for its status line: the cause and, for a refusal, the HTTP status.
Text failureText(const download::PhotoSettledEvent& photo) {
    Text cause = causeName(photo.failure);
    // The HTTP status is added only for a refusal that carries a positive one.
    if (photo.failure == PhotoFailure::httpStatus && photo.status > 0)
        cause += "，HTTP "_gbk + text::intToText(photo.status);
    return cause;
}

// A photo's status line: its file relative to the albums folder, what became of it and how far
// the run is ("A1/3.jpg 下载完成 3/10"); a failure leads with 失败 and names its cause
// ("失败：A1/2.jpg（服务器拒绝，HTTP 404） 2/10"). The counter of photos attempted since the
// start goes on counting.
void appendPhotoLine(StatusOutput& output, const Text& albumFolder,
                     const download::PhotoSettledEvent& photo, std::size_t shown,
                     std::size_t total) {
    // Every settled photo counts, failures and skipped videos included.
    ++output.downloadCounter;
    const Text file = albumFolder + "/" + fileNameOf(photo);
    // The total shown is never below the photos shown, so an eleventh photo of a ten-photo list
    // reads 11/11, not 11/10.
    const Text progress = " "_gbk + count(shown) + "/" + count(std::max(total, shown)) + "\r\n";
    switch (photo.cause) {
        case PhotoCause::saved:
            output.appendStatusLine(file + " 下载完成"_gbk + progress);
            return;
        case PhotoCause::alreadyThere:
            output.appendStatusLine(file + " 已存在"_gbk + progress);
            return;
        case PhotoCause::failed:
        case PhotoCause::notWritten:
        case PhotoCause::notAnImage:
        case PhotoCause::placeholder:
            output.appendStatusLine("失败："_gbk + file + "（"_gbk + failureText(photo) + "）"_gbk +
                                    progress);
            return;
        // A skipped video has no file, so its line names the photo's number.
        case PhotoCause::videoSkipped:
            output.appendStatusLine(albumFolder + "/"_gbk + count(photo.number) +
                                    " 是视频，没有视频地址，未下载"_gbk + progress);
            return;
    }
}

// An album with a problem gets only that problem's phrase; the others get their counts.
Text albumOutcome(const download::AlbumFinished& album) {
    switch (album.problem) {
        case download::AlbumProblem::unsafeId:
            return "相册ID不能用作文件夹名，已跳过"_gbk;
        case download::AlbumProblem::listFailed:
            return "照片列表获取失败"_gbk;
        case download::AlbumProblem::noPhotos:
            return "没有照片"_gbk;
        case download::AlbumProblem::folderUnusable:
            return "文件夹无法使用："_gbk + text::utf8ToGbk(album.detail);
        case download::AlbumProblem::none:
            break;
    }
    Text outcome = count(album.photos) + "张照片，新下载"_gbk + count(album.saved) +
                   "张，已有"_gbk + count(album.alreadyThere) + "张，下载失败"_gbk +
                   count(album.failed) + "张"_gbk +
                   refusedText(album.notImages, album.placeholders, album.videosSkipped);
    if (album.beyondCap > 0)
        outcome += "，超出列表上限未下载"_gbk + count(album.beyondCap) + "张"_gbk;
    return outcome;
}

}  // namespace

// A std::map visits its keys in order, so causes are listed in the order of the PhotoFailure
// values. An empty map gives empty text.
Text failureCauses(const std::map<download::PhotoFailure, std::size_t>& failures) {
    Text text;
    for (const auto& [failure, photos] : failures) {
        if (!text.empty())
            text += "，"_gbk;
        text += causeName(failure) + count(photos) + "张"_gbk;
    }
    return text;
}

const Text& completionTitle() {
    return "下载完成"_gbk;
}

// Once every photo of a nonzero total has settled, the time left is dropped; it is also left out
// when none is given.
Text progressLine(const download::ProgressFigures& figures) {
    Text line = "已接收 "_gbk + amount(static_cast<double>(figures.bytes)) + "，"_gbk +
                amount(figures.bytesPerSecond) + "/秒"_gbk;
    if (figures.settled >= figures.total && figures.total > 0)
        return line;
    if (figures.left)
        line += "，剩余约 "_gbk + duration(*figures.left);
    return line;
}

// Only a push-back names the HTTP status the service answered with.
Text pausedLine(const download::RunPaused& paused) {
    const Text wait = text::intToText(static_cast<std::int64_t>(paused.retryIn.count()));
    if (paused.reason == download::RunPaused::Reason::pushBack)
        return "服务器繁忙（"_gbk + text::intToText(paused.status) + "），"_gbk + wait +
               " 秒后重试"_gbk;
    return "等待服务器恢复，"_gbk + wait + " 秒后重试"_gbk;
}

// The first two lines always appear; each later line appears only when its count is nonzero.
Text accountRunMessage(const download::RunEnded& summary) {
    Text text = "全部下载结束：共"_gbk + count(summary.albums) + "个相册，其中"_gbk +
                count(summary.albumsComplete) + "个相册的照片已全部保存\n"_gbk + "新下载"_gbk +
                count(summary.saved) + "张照片，"_gbk + count(summary.alreadyThere) +
                "张已经存在，"_gbk + count(summary.failed) + "张下载失败"_gbk +
                refusedText(summary.notImages, summary.placeholders, summary.videosSkipped);
    if (!summary.failures.empty())
        text += "\n下载失败的原因："_gbk + failureCauses(summary.failures);
    if (summary.stop == download::RunStop::diskFull)
        text += "\n磁盘空间不足，下载已停止，请腾出空间后重新下载"_gbk;
    if (summary.stop == download::RunStop::serviceGone)
        text += "\n服务器长时间无法访问，下载已停止，请稍后重新下载"_gbk;
    // Photos beyond the cap get a line of their own and are taken out here. With 12 not fetched
    // and 5 beyond the cap, this line says 7 and the cap line says 5.
    if (summary.notFetched > summary.beyondCap)
        text += "\n"_gbk + count(summary.notFetched - summary.beyondCap) + "张照片尚未下载"_gbk;
    if (summary.albumsNotStarted > 0)
        text += "\n"_gbk + count(summary.albumsNotStarted) + "个相册尚未开始下载"_gbk;
    if (summary.beyondCap > 0)
        text += "\n"_gbk + count(summary.beyondCap) + "张照片或相册超出列表上限，未下载"_gbk;
    if (summary.listsFailed > 0)
        text += "\n"_gbk + count(summary.listsFailed) +
                "个相册的照片列表获取失败，请检查网络后重新下载"_gbk;
    if (summary.foldersFailed > 0)
        text += "\n"_gbk + count(summary.foldersFailed) +
                "个相册的文件夹无法使用，请检查保存位置是否可写、磁盘空间是否足够"_gbk;
    if (summary.unsafeIds > 0)
        text += "\n"_gbk + count(summary.unsafeIds) + "个相册的ID不能用作文件夹名，已跳过"_gbk;
    if (summary.emptyAlbums > 0)
        text += "\n"_gbk + count(summary.emptyAlbums) + "个相册没有照片"_gbk;
    return text;
}

void AccountRunWording::operator()(const download::RunEvent& event) {
    if (const auto* photo = std::get_if<download::PhotoSettledEvent>(&event))
        return this->photo(*photo);
    if (const auto* started = std::get_if<download::AlbumStarted>(&event)) {
        // Announced counts add up across albums (an album without one adds 0), giving the total a
        // photo line divides by, besides output_.photos.
        listed_ += started->photos.value_or(0);
        return;
    }
    if (const auto* album = std::get_if<download::AlbumFinished>(&event))
        return this->album(*album);
    if (const auto* ended = std::get_if<download::RunEnded>(&event)) {
        // A run the user stopped shows nothing more.
        if (ended->stop != download::RunStop::user)
            output_.showMessage(accountRunMessage(*ended), completionTitle());
    }
}

void AccountRunWording::photo(const download::PhotoSettledEvent& photo) {
    // Photos settled after a stop neither show a line nor move the counter.
    if (photo.afterStop)
        return;
    ++shown_;
    appendPhotoLine(output_, text::utf8ToGbk(photo.albumId), photo, shown_,
                    std::max(output_.photos, listed_));
}

void AccountRunWording::album(const download::AlbumFinished& album) {
    // An album cut short by a stop gets no outcome line.
    if (album.stopped)
        return;
    output_.appendStatusLine("相册"_gbk + text::utf8ToGbk(album.id) + "（"_gbk +
                             text::utf8ToGbk(album.name) + "）："_gbk + albumOutcome(album) +
                             "\r\n");
}

void AlbumDownloadWording::operator()(const download::RunEvent& event) {
    if (const auto* photo = std::get_if<download::PhotoSettledEvent>(&event)) {
        if (photo->afterStop)
            return;
        const Text albumId = albumIdOf(*photo);
        // The increment sits in the condition, so every unwritable photo is counted, but only the
        // first one's folder is kept for the closing text.
        if (photo->cause == PhotoCause::notWritten && notWritten_++ == 0)
            firstUnwritableFolder_ = output_.runDirectory + "/" + albumId;
        else if (photo->cause == PhotoCause::failed)
            ++notFetched_;
        else if (photo->cause == PhotoCause::notAnImage)
            ++notImages_;
        else if (photo->cause == PhotoCause::placeholder)
            ++placeholders_;
        // Only fetch and write failures are tallied by cause; refusals are counted apart above.
        if (photo->cause == PhotoCause::failed || photo->cause == PhotoCause::notWritten)
            ++failures_[photo->failure];
        ++shown_;
        appendPhotoLine(output_, albumId, *photo, shown_, output_.photos);
        return;
    }
    if (const auto* ended = std::get_if<download::RunEnded>(&event)) {
        if (ended->stop != download::RunStop::user)
            output_.showMessage(completionText(), completionTitle());
    }
}

// Each call of the returned reader records the ID it read, in call order. albumIdOf later takes
// the ID of the n-th call for photo number n. Calling readingAlbumId again clears the IDs recorded
// before. The reader holds this, so the wording must outlive it.
std::function<Text()> AlbumDownloadWording::readingAlbumId(std::function<Text()> albumIdText) {
    albumIds_.clear();
    return [this, albumIdText = std::move(albumIdText)] {
        albumIds_.push_back(albumIdText());
        return albumIds_.back();
    };
}

Text AlbumDownloadWording::albumIdOf(const download::PhotoSettledEvent& photo) const {
    // A photo numbered 0 or beyond the IDs recorded falls back to the album ID its event carries.
    return photo.number >= 1 && photo.number <= albumIds_.size() ? albumIds_[photo.number - 1]
                                                                 : text::utf8ToGbk(photo.albumId);
}

Text AlbumDownloadWording::completionText() const {
    // With all four tallies at zero, the text is the all-saved one for the photos shown.
    if (notFetched_ == 0 && notWritten_ == 0 && notImages_ == 0 && placeholders_ == 0)
        return allSavedText(shown_);
    const std::size_t failed = static_cast<std::size_t>(notFetched_ + notWritten_);
    const std::size_t refused = static_cast<std::size_t>(notImages_ + placeholders_);
    // Saved is what was shown less failures and refusals. With 10 shown, 2 failed and 1
    // placeholder, it reads 保存了7张照片, followed by the failure causes and the placeholder count.
    Text text = "保存了"_gbk + count(shown_ - failed - refused) + "张照片"_gbk;
    if (failed > 0)
        text += "，"_gbk + count(failed) + "张失败（"_gbk + failureCauses(failures_) + "）"_gbk;
    text +=
        refusedText(static_cast<std::size_t>(notImages_), static_cast<std::size_t>(placeholders_)) +
        "。\n"_gbk;
    if (notFetched_ > 0)
        text += notFetchedText(notFetched_);
    // The newline separates the two advice sentences only when both are present.
    if (notFetched_ > 0 && notWritten_ > 0)
        text += "\n";
    if (notWritten_ > 0)
        text += notWrittenText(notWritten_, firstUnwritableFolder_);
    return text;
}

}  // namespace app
