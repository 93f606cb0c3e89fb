#include "app/run_wording.h"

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

const Text& savedMark() {
    return "下载完成 "_gbk;
}
const Text& failedMark() {
    return "下载失败 "_gbk;
}
const Text& alreadyThereMark() {
    return "已存在 "_gbk;
}
const Text& allSavedText() {
    return "这个相册的所有照片下载完成如需下其他相册请更换相册ID继续"_gbk;
}

Text count(std::size_t n) {
    return text::intToText(static_cast<std::int64_t>(n));
}

Text notFetchedText(std::int64_t photos) {
    return "这个相册有"_gbk + text::intToText(photos) + "张照片下载失败，请检查网络后重新下载"_gbk;
}
Text notWrittenText(std::int64_t photos, const Text& folder) {
    return "这个相册有"_gbk + text::intToText(photos) + "张照片无法写入文件夹"_gbk + folder +
           "，请检查该文件夹是否可写、磁盘空间是否足够"_gbk;
}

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
    }
    return "未知原因"_gbk;
}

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

// A photo's status line: its file as the user reads it, the mark and the counter.
void appendPhotoLine(StatusOutput& output, const Text& folder, std::size_t number,
                     const Text& mark) {
    ++output.downloadCounter;
    output.appendStatusLine(folder + "/" + download::photoFileName(number) + mark +
                            text::intToText(output.downloadCounter) + "\r\n");
}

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
                   count(album.failed) + "张"_gbk;
    if (album.beyondCap > 0)
        outcome += "，超出列表上限未下载"_gbk + count(album.beyondCap) + "张"_gbk;
    return outcome;
}

}  // namespace

const Text& completionTitle() {
    return "下载完成"_gbk;
}

Text progressLine(const download::ProgressFigures& figures) {
    Text line = "已接收 "_gbk + amount(static_cast<double>(figures.bytes)) + "，"_gbk +
                amount(figures.bytesPerSecond) + "/秒"_gbk;
    if (figures.settled >= figures.total && figures.total > 0)
        return line;
    if (figures.left)
        line += "，剩余约 "_gbk + duration(*figures.left);
    return line;
}

Text accountRunMessage(const download::RunEnded& summary) {
    Text text = "全部下载结束：共"_gbk + count(summary.albums) + "个相册，其中"_gbk +
                count(summary.albumsComplete) + "个相册的照片已全部保存\n"_gbk + "新下载"_gbk +
                count(summary.saved) + "张照片，"_gbk + count(summary.alreadyThere) +
                "张已经存在，"_gbk + count(summary.failed) + "张下载失败"_gbk;
    if (!summary.failures.empty()) {
        text += "\n下载失败的原因："_gbk;
        bool first = true;
        for (const auto& [failure, photos] : summary.failures) {
            if (!first)
                text += "，"_gbk;
            first = false;
            text += causeName(failure) + count(photos) + "张"_gbk;
        }
    }
    if (summary.stop == download::RunStop::diskFull)
        text += "\n磁盘空间不足，下载已停止，请腾出空间后重新下载"_gbk;
    if (summary.stop == download::RunStop::serviceGone)
        text += "\n服务器长时间无法访问，下载已停止，请稍后重新下载"_gbk;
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
    if (const auto* album = std::get_if<download::AlbumFinished>(&event))
        return this->album(*album);
    if (const auto* ended = std::get_if<download::RunEnded>(&event)) {
        // A run the user stopped shows nothing more.
        if (ended->stop != download::RunStop::user)
            output_.showMessage(accountRunMessage(*ended), completionTitle());
    }
}

void AccountRunWording::photo(const download::PhotoSettledEvent& photo) {
    if (photo.afterStop)
        return;
    const Text* mark = &failedMark();
    if (photo.cause == PhotoCause::alreadyThere)
        mark = &alreadyThereMark();
    else if (photo.cause == PhotoCause::saved)
        mark = &savedMark();
    appendPhotoLine(output_, output_.runDirectory + "/" + text::utf8ToGbk(photo.albumId),
                    photo.number, *mark);
}

void AccountRunWording::album(const download::AlbumFinished& album) {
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
        const bool saved =
            photo->cause == PhotoCause::saved || photo->cause == PhotoCause::alreadyThere;
        const Text folder = folderOf(*photo);
        if (photo->cause == PhotoCause::notWritten && notWritten_++ == 0)
            firstUnwritableFolder_ = folder;
        else if (photo->cause == PhotoCause::failed)
            ++notFetched_;
        appendPhotoLine(output_, folder, photo->number, saved ? savedMark() : failedMark());
        return;
    }
    if (const auto* ended = std::get_if<download::RunEnded>(&event)) {
        if (ended->stop != download::RunStop::user)
            output_.showMessage(completionText(), completionTitle());
    }
}

std::function<Text()> AlbumDownloadWording::readingAlbumId(std::function<Text()> albumIdText) {
    albumIds_.clear();
    return [this, albumIdText = std::move(albumIdText)] {
        albumIds_.push_back(albumIdText());
        return albumIds_.back();
    };
}

Text AlbumDownloadWording::folderOf(const download::PhotoSettledEvent& photo) const {
    const Text albumId = photo.number >= 1 && photo.number <= albumIds_.size()
                             ? albumIds_[photo.number - 1]
                             : text::utf8ToGbk(photo.albumId);
    return output_.runDirectory + "/" + albumId;
}

Text AlbumDownloadWording::completionText() const {
    if (notFetched_ == 0 && notWritten_ == 0)
        return allSavedText();
    Text text;
    if (notFetched_ > 0)
        text = notFetchedText(notFetched_);
    if (notFetched_ > 0 && notWritten_ > 0)
        text += "\n";
    if (notWritten_ > 0)
        text += notWrittenText(notWritten_, firstUnwritableFolder_);
    return text;
}

}  // namespace app
