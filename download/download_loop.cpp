#include "download/download_loop.h"

#include <functional>
#include <set>
#include <vector>

#include "download/album_folder.h"
#include "download/photo_fetcher.h"
#include "download/prepared_album.h"
#include "download/run_progress.h"
#include "text/codepage.h"

namespace download {

namespace {

// One photo of the list: the album ID read for it and where its file goes.
struct Photo {
    std::string albumId;  // UTF-8
    std::string file;     // as the file system names it
};

class Download {
  public:
    explicit Download(const DownloadSeam& seam) : seam_(seam), urls_(seam.photoUrlList) {}

    void run() {
        plan();
        meter_.planned(urls_.size());
        summary_.albums = 1;
        summary_.photos = urls_.size();
        FetchOptions options;
        options.cancel = seam_.cancel;
        options.idle = seam_.idle;
        options.progress = [this](const FetchProgress& progress) {
            meter_.received(progress);
            emit(RunProgress{meter_.figures()});
        };
        options.network = seam_.network;
        auto settled = [this](const PhotoOutcome& outcome) {
            if (outcome.saved && !outcome.skipped)
                album_.saved(outcome.index, outcome.bytes);
            if (outcome.afterCancel)
                return;  // a cancelled download reports no further photo
            reportUpTo(jobPhoto_[outcome.index]);
            report(outcome);
        };
        const bool finished =
            oneFolder_ ? fetchIntoAlbum(options, settled) : fetchPhotos(jobs_, options, settled);
        album_.flush();
        if (finished && !cancelled()) {
            reportUpTo(photos_.size());
        } else {
            summary_.stop = RunStop::user;
            summary_.notFetched = photos_.size() - reported_;
        }
        emit(RunProgress{meter_.figures()});
        emit(summary_);
    }

  private:
    // The album ID is read once per photo, in list order, before anything is fetched: the
    // photos are in flight together, so each needs its folder from the start.
    void plan() {
        std::set<platform::Path> folders;
        for (std::size_t i = 0; i < urls_.size(); ++i) {
            const Text albumId = seam_.albumIdText();
            Photo photo;
            photo.albumId = text::gbkToUtf8(albumId);
            photo.file = (seam_.runDirectoryPath / photo.albumId / photoFileName(i + 1)).string();
            if (isSafeAlbumId(albumId)) {
                const platform::Path folder = albumFolderPath(seam_.runDirectoryPath, albumId);
                photo.file = (folder / photoFileName(i + 1)).string();
                folders.insert(folder);
                jobPhoto_.push_back(i);
                PhotoJob job;
                job.url = urls_[i];
                job.path = folder / photoFileName(i + 1);
                jobs_.push_back(std::move(job));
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
        album_.attach(batch);  // the folder, and the record's entry before each rename
        batch.jobs = jobs_;
        batch.settled = settled;
        PhotoEngine engine(options);
        engine.add(std::move(batch));
        return engine.runToEnd();
    }

    bool cancelled() const { return seam_.cancel != nullptr && seam_.cancel->load(); }

    void emit(const RunEvent& event) {
        if (seam_.events)
            seam_.events(event);
    }

    // The photos before `end` that were never fetched (their album ID was not safe): nothing
    // could be written for them.
    void reportUpTo(std::size_t end) {
        while (reported_ < end) {
            PhotoOutcome outcome;
            outcome.failure = PhotoFailure::writeFailed;
            report(outcome);
        }
    }

    void report(const PhotoOutcome& outcome) {
        const std::size_t index = reported_++;
        const Photo& photo = photos_[index];
        PhotoSettledEvent event;
        event.albumId = photo.albumId;
        event.number = index + 1;
        event.file = photo.file;
        if (!outcome.fileName.empty())  // its ending follows its bytes ("3.png")
            event.file = photo.file.substr(0, photo.file.rfind('/') + 1) + outcome.fileName;
        event.failure = outcome.failure;
        event.status = outcome.status;
        event.attempts = outcome.attempts;
        event.bytes = outcome.bytes;
        event.detail = outcome.detail;
        event.url = text::gbkToUtf8(urls_[index]);
        const bool writeFailure = outcome.failure == PhotoFailure::writeFailed ||
                                  outcome.failure == PhotoFailure::diskFull;
        if (outcome.skipped) {
            event.cause = PhotoCause::alreadyThere;
            ++summary_.alreadyThere;
        } else if (outcome.saved) {
            event.cause = PhotoCause::saved;
            ++summary_.saved;
            summary_.bytes += outcome.bytes;
        } else if (outcome.failure == PhotoFailure::notAnImage) {
            event.cause = PhotoCause::notAnImage;
            ++summary_.notImages;
        } else if (outcome.failure == PhotoFailure::placeholder) {
            event.cause = PhotoCause::placeholder;
            ++summary_.placeholders;
        } else {
            event.cause = writeFailure ? PhotoCause::notWritten : PhotoCause::failed;
            ++summary_.failed;
            ++summary_.failures[outcome.failure];
        }
        meter_.settled(0, index, outcome.saved, outcome.skipped, outcome.bytes);
        emit(event);
        emit(RunProgress{meter_.figures()});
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
    RunEnded summary_;
    ProgressMeter meter_;
};

}  // namespace

void downloadAllPhotos(const DownloadSeam& seam) {
    Download(seam).run();
}

}  // namespace download
