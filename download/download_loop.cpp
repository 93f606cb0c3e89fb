#include "download/download_loop.h"

#include <functional>
#include <set>
#include <vector>

#include "download/album_folder.h"
#include "download/photo_fetcher.h"
#include "download/prepared_album.h"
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
const Text& completionTitle() {
    return "下载完成"_gbk;
}
const Text& allSavedText() {
    return "这个相册的所有照片下载完成如需下其他相册请更换相册ID继续"_gbk;
}
Text notFetchedText(std::int64_t count) {
    return "这个相册有"_gbk + text::intToText(count) + "张照片下载失败，请检查网络后重新下载"_gbk;
}
Text notWrittenText(std::int64_t count, const Text& folder) {
    return "这个相册有"_gbk + text::intToText(count) + "张照片无法写入文件夹"_gbk + folder +
           "，请检查该文件夹是否可写、磁盘空间是否足够"_gbk;
}

bool isWriteFailure(PhotoFailure failure) {
    return failure == PhotoFailure::writeFailed || failure == PhotoFailure::diskFull;
}

// One photo of the list as its status line names it.
struct Photo {
    Text folder;    // run directory + "/" + album ID, as the user reads it
    Text fileName;  // folder + "/" + i + ".jpg"
};

class Download {
  public:
    explicit Download(const DownloadSeam& seam) : seam_(seam), urls_(seam.photoUrlList) {}

    void run() {
        plan();
        FetchOptions options;
        options.cancel = seam_.cancel;
        options.idle = seam_.idle;
        options.progress = seam_.received;
        options.network = seam_.network;
        auto settled = [this](const PhotoOutcome& outcome) {
            if (outcome.saved && !outcome.skipped)
                album_.saved(outcome.index, outcome.bytes);
            if (outcome.afterCancel)
                return;  // a cancelled download shows no further line
            reportUpTo(jobPhoto_[outcome.index]);
            report(outcome.saved, outcome.failure);
        };
        const bool finished =
            oneFolder_ ? fetchIntoAlbum(options, settled) : fetchPhotos(jobs_, options, settled);
        album_.flush();
        if (!finished || cancelled())
            return;
        reportUpTo(photos_.size());
        seam_.showMessage(completionText(), completionTitle());
    }

  private:
    // The album ID is read once per photo, in list order, before anything is fetched: the
    // photos are in flight together, so each needs its folder from the start.
    void plan() {
        std::set<platform::Path> folders;
        for (std::size_t i = 0; i < urls_.size(); ++i) {
            const Text albumId = seam_.albumIdText();
            Photo photo;
            photo.folder = seam_.runDirectory + "/" + albumId;
            photo.fileName = photo.folder + "/" + photoFileName(i + 1);
            if (isSafeAlbumId(albumId)) {
                const platform::Path folder = albumFolderPath(seam_.runDirectoryPath, albumId);
                folders.insert(folder);
                jobPhoto_.push_back(i);
                jobs_.push_back({urls_[i], folder / photoFileName(i + 1)});
            }
            photos_.push_back(std::move(photo));
        }
        if (folders.size() == 1 && jobs_.size() == urls_.size())
            prepareAlbum(*folders.begin());
        else
            for (const platform::Path& folder : folders)
                removeLeftoverTemporaries(folder);
    }

    // The usual case, every photo into one album folder: the folder is held by this download
    // alone, and its record follows what is written. Every photo is fetched again; a file
    // whose photo has moved or left the album is first moved to its new number or out of the
    // numbering, so that no photo the folder held is overwritten by another. The folder is not
    // created here: a missing one means every photo fails to be written.
    void prepareAlbum(const platform::Path& folder) {
        oneFolder_ = true;
        if (album_.open(folder, urls_, PlanMode::refetchAll, false)) {
            // Nothing may be written into this folder: every photo fails as unwritable.
            jobs_.clear();
            jobPhoto_.clear();
        }
    }

    bool fetchIntoAlbum(const FetchOptions& options,
                        const std::function<void(const PhotoOutcome&)>& settled) {
        if (jobs_.empty())
            return true;
        AlbumBatch batch;
        batch.syncFolder = false;  // the record's last write syncs the folder
        batch.folder = album_.fd();
        batch.jobs = jobs_;
        batch.settled = settled;
        PhotoEngine engine(options);
        engine.add(std::move(batch));
        return engine.runToEnd();
    }

    bool cancelled() const { return seam_.cancel != nullptr && seam_.cancel->load(); }

    // Status lines of the photos before `end` that were never fetched (their album ID was not
    // safe): nothing could be written for them.
    void reportUpTo(std::size_t end) {
        while (reported_ < end)
            report(false, PhotoFailure::writeFailed);
    }

    void report(bool saved, PhotoFailure failure) {
        const Photo& photo = photos_[reported_++];
        if (!saved && isWriteFailure(failure)) {
            if (notWritten_++ == 0)
                firstUnwritableFolder_ = photo.folder;
        } else if (!saved) {
            ++notFetched_;
        }
        ++seam_.downloadCounter;
        seam_.appendStatusLine(photo.fileName + (saved ? savedMark() : failedMark()) +
                               text::intToText(seam_.downloadCounter) + "\r\n");
    }

    Text completionText() const {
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

    const DownloadSeam& seam_;
    // A copy: whatever the seam's callbacks do, the list cannot change under the loop.
    const TextArray urls_;
    std::vector<Photo> photos_;
    std::vector<PhotoJob> jobs_;
    bool oneFolder_ = false;
    PreparedAlbum album_;
    std::vector<std::size_t> jobPhoto_;  // job index -> photo index
    std::size_t reported_ = 0;
    std::int64_t notFetched_ = 0;
    std::int64_t notWritten_ = 0;
    Text firstUnwritableFolder_;
};

}  // namespace

void downloadAllPhotos(const DownloadSeam& seam) {
    Download(seam).run();
}

}  // namespace download
