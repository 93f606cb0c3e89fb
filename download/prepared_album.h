// An album folder made ready for a download: created when missing and opened once without
// following a link, held by this run alone, rid of an interrupted run's temporary files, and
// told which photos of the list it already holds; while photos are saved it keeps the folder's
// record of which file holds which photo.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/photo_fetcher.h"
#include "download/resume_record.h"
#include "platform/path.h"
#include "qzone/json_lists.h"
#include "text/types.h"

namespace download {

class PreparedAlbum {
  public:
    PreparedAlbum();
    ~PreparedAlbum();  // writes the record and lets the folder go
    PreparedAlbum(PreparedAlbum&&) noexcept;
    PreparedAlbum& operator=(PreparedAlbum&&) noexcept;

    // Gets the folder at `path` ready for the photos `urls` (photo i becomes (i+1).jpg):
    // creates it when missing and `create` is set, checks that it is an album folder (see
    // albumFolderRefusal), takes its lock, renumbers the photos it holds (see planAlbum) and
    // removes an interrupted run's temporary files. The reason, one line naming the folder,
    // when it cannot be used; nothing may then be written into it (and nothing in a folder
    // that is not an album folder has been touched).
    //
    // `listed` (empty, or one per URL) is what the list says of each photo: a photo the list
    // names by a key of its own is known by that key (and found under its address's identity
    // in an earlier record), and the record keeps its title, description and upload time.
    std::optional<std::string> open(const platform::Path& path, const TextArray& urls,
                                    PlanMode mode, bool create = true,
                                    const std::vector<qzone::ListedPhoto>& listed = {});

    int fd() const;
    // Per photo of the list: its file already holds it.
    std::vector<bool> present() const;
    // The name of photo `index`'s file (from 0): the file that holds it when present ("3.png"),
    // else the name it is fetched under ("3.jpg", its ending then decided by its bytes).
    std::string fileName(std::size_t index) const;
    // What the preparation did that is worth telling (renumbered files, an unreadable record).
    std::vector<std::string> notes() const;

    // Fills in the album's side of an engine batch: the folder, what is present, and the
    // record's entry of each photo before it takes its name. The album must outlive the batch.
    void attach(AlbumBatch& batch);

    // The file that holds photo `index` (from 0) holds the list's ordinary copy of it (its
    // original could not be had when it was saved).
    bool presentAsCopy(std::size_t index) const;
    // What the list said of photo `index` (from 0), as the record keeps it.
    PhotoFacts facts(std::size_t index) const;
    // Writes a file of the album's own beside its photos (a photo's N.json), replacing an
    // earlier one; only names ending in ".json". Why it could not be written, if so.
    std::optional<std::string> writeBeside(const std::string& name, std::string_view bytes);

    // Photo `index` (from 0) was renamed into place with `bytes` bytes. The record entered it
    // before the rename already (see attach): nothing to do.
    void saved(std::size_t index, std::uint64_t bytes);
    // Folds the journal into the record now (also done when the album goes); why the record
    // could not be written, or why an entry could not be made earlier, if so.
    std::optional<std::string> flush();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace download
