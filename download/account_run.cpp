#include "download/account_run.h"

#include "download/album_feed.h"
#include "download/lists_ahead.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "download/album_feed.h"
#include "download/album_folder.h"
#include "download/lists_ahead.h"
#include "download/prepared_album.h"
#include "text/codepage.h"
#include "text/gbk_literal.h"
#include "text/primitives.h"

namespace download {
namespace {

const Text& savedMark() {
    return "下载完成 "_gbk;
}
const Text& failedMark() {
    return "下载失败 "_gbk;
}
const Text& alreadyThereMark() {
    return "已存在 "_gbk;
}
const Text& completionTitle() {
    return "下载完成"_gbk;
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

Text count(std::size_t n) {
    return text::intToText(static_cast<std::int64_t>(n));
}

// One album whose photos are in the engine.
struct ActiveAlbum {
    std::size_t number = 0;  // the engine's
    AccountAlbum album;
    Text folder;  // run directory + "/" + album ID, as the user reads it
    std::size_t photos = 0;
    std::size_t saved = 0;
    std::size_t alreadyThere = 0;
    std::size_t failed = 0;
    PreparedAlbum prepared;
    bool finished = false;  // every photo settled, or none to fetch
    Text closingLine;       // the album's line, once finished
    bool lineWritten = false;
};

class AccountRun {
  public:
    explicit AccountRun(const AccountRunSeam& seam) : seam_(seam) {
        std::set<Text> seen;
        for (const AccountAlbum& album : seam_.albums)
            if (seen.insert(album.id).second)
                albums_.push_back(album);
        summary_.albums = albums_.size();
    }

    AccountRunSummary run() {
        fetchAll();
        summary_.cancelled = cancelled();
        if (!summary_.cancelled)
            seam_.showMessage(accountRunMessage(summary_), completionTitle());
        return summary_;
    }

  private:
    bool cancelled() const { return seam_.cancel != nullptr && seam_.cancel->load(); }

    FetchOptions fetchOptions() {
        FetchOptions options;
        options.maxInFlight = seam_.maxInFlight;
        options.skipExisting = true;
        options.network = seam_.network;
        options.cancel = seam_.cancel;
        options.idle = seam_.idle;
        options.progress = [this](const FetchProgress& progress) {
            meter_.received(progress);
            reportProgress();
        };
        return options;
    }

    void reportProgress() {
        if (seam_.progress)
            seam_.progress(meter_);
    }

    void idle() {
        if (seam_.idle)
            seam_.idle();
    }

    // Every album through one engine: the lists come ahead, and an album joins the engine's
    // queue as soon as the photos before it are nearly all under way.
    void fetchAll() {
        std::vector<Text> ids;
        for (const AccountAlbum& album : albums_)
            ids.push_back(album.id);
        // An ID that would lead outside the run directory is never asked for.
        ListsAhead<AlbumPhotoList> lists(
            ids.size(),
            [ids, listPhotos = seam_.listPhotos](std::size_t index, platform::EventPump& stop) {
                return isSafeAlbumId(ids[index]) ? listPhotos(ids[index], stop) : AlbumPhotoList{};
            });
        PhotoEngine engine(fetchOptions());
        AlbumFeed<AlbumPhotoList> feed;
        feed.join = [&](std::size_t index, const AlbumPhotoList& list) {
            activate(engine, albums_[index], list);
        };
        feed.stopped = [this] { return cancelled(); };
        feed.idle = [this] { idle(); };
        feed.afterRound = [this] {
            while (!active_.empty() && active_.front()->lineWritten)
                active_.pop_front();
        };
        feedAlbums(engine, lists, albums_.size(), feed);
        if (cancelled())
            engine.step();  // hands over what was saved before the cancel, for the records
        else
            writeFinishedLines();
    }

    // The lines of the albums that finished, in album order: an album without photos to fetch
    // waits for the albums before it.
    void writeFinishedLines() {
        for (const std::unique_ptr<ActiveAlbum>& a : active_) {
            if (!a->finished)
                return;
            if (a->lineWritten)
                continue;
            a->lineWritten = true;
            seam_.appendStatusLine(a->closingLine);
        }
    }

    static Text albumLine(const AccountAlbum& album, const Text& outcome) {
        return "相册"_gbk + album.id + "（"_gbk + album.name + "）："_gbk + outcome + "\r\n";
    }

    // An album that ends before any photo of it is fetched.
    void endAtOnce(const AccountAlbum& album, const Text& outcome) {
        auto a = std::make_unique<ActiveAlbum>();
        a->finished = true;
        a->closingLine = albumLine(album, outcome);
        active_.push_back(std::move(a));
        writeFinishedLines();
    }

    void activate(PhotoEngine& engine, const AccountAlbum& album, const AlbumPhotoList& list) {
        if (!isSafeAlbumId(album.id)) {
            ++summary_.unsafeIds;
            endAtOnce(album, "相册ID不能用作文件夹名，已跳过"_gbk);
            return;
        }
        if (list.status == AlbumPhotoList::Status::failed) {
            ++summary_.listsFailed;
            endAtOnce(album, "照片列表获取失败"_gbk);
            return;
        }
        if (list.status == AlbumPhotoList::Status::empty || list.urls.empty()) {
            ++summary_.emptyAlbums;
            endAtOnce(album, "没有照片"_gbk);
            return;
        }
        const platform::Path folderPath = albumFolderPath(seam_.runDirectoryPath, album.id);
        auto active = std::make_unique<ActiveAlbum>();
        ActiveAlbum& a = *active;
        a.album = album;
        a.folder = seam_.runDirectory + "/" + album.id;
        a.photos = list.urls.size();
        if (std::optional<std::string> problem =
                a.prepared.open(folderPath, list.urls, PlanMode::resume)) {
            ++summary_.foldersFailed;
            endAtOnce(album, "文件夹无法使用："_gbk + text::utf8ToGbk(*problem));
            return;
        }
        AlbumBatch batch;
        batch.syncFolder = false;  // the record's last write syncs the folder
        batch.folder = a.prepared.fd();
        for (std::size_t i = 0; i < list.urls.size(); ++i)
            batch.jobs.push_back({list.urls[i], folderPath / photoFileName(i + 1)});
        batch.present = a.prepared.present();
        batch.settled = [this, &a](const PhotoOutcome& outcome) { settle(a, outcome); };
        summary_.photos += a.photos;
        meter_.planned(a.photos);
        a.number = engine.add(std::move(batch));
        active_.push_back(std::move(active));
        reportProgress();
    }

    void settle(ActiveAlbum& a, const PhotoOutcome& outcome) {
        meter_.settled(a.number, outcome.index, outcome.saved, outcome.skipped, outcome.bytes);
        const Text* mark = &failedMark();
        if (outcome.skipped) {
            ++a.alreadyThere;
            ++summary_.alreadyThere;
            mark = &alreadyThereMark();
        } else if (outcome.saved) {
            ++a.saved;
            ++summary_.saved;
            summary_.bytes += outcome.bytes;
            a.prepared.saved(outcome.index, outcome.bytes);
            mark = &savedMark();
        } else {
            ++a.failed;
            ++summary_.failed;
            ++summary_.failures[outcome.failure];
        }
        reportProgress();
        if (outcome.afterCancel)
            return;  // a cancelled run shows no further line
        writeFinishedLines();
        ++seam_.downloadCounter;
        seam_.appendStatusLine(a.folder + "/" + photoFileName(outcome.index + 1) + *mark +
                               text::intToText(seam_.downloadCounter) + "\r\n");
        if (outcome.index + 1 == a.photos) {
            a.prepared.flush();
            a.finished = true;
            if (a.failed == 0)
                ++summary_.albumsComplete;
            a.closingLine =
                albumLine(a.album, count(a.photos) + "张照片，新下载"_gbk + count(a.saved) +
                                       "张，已有"_gbk + count(a.alreadyThere) + "张，下载失败"_gbk +
                                       count(a.failed) + "张"_gbk);
            writeFinishedLines();
        }
    }

    const AccountRunSeam& seam_;
    std::vector<AccountAlbum> albums_;
    AccountRunSummary summary_;
    ProgressMeter meter_;
    // Before the engine (which run() makes): the folders stay open until the engine is gone.
    std::deque<std::unique_ptr<ActiveAlbum>> active_;
};

}  // namespace

AccountRunSummary downloadAccount(const AccountRunSeam& seam) {
    return AccountRun(seam).run();
}

Text accountRunMessage(const AccountRunSummary& summary) {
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

}  // namespace download
