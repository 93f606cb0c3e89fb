// The download loop: saves every photo of the current URL list as a numbered JPEG file in the
// album folder, with one event per photo and one when it is through.
//
// It reads its inputs and reports only through DownloadSeam, so that it runs with or
// without a window; the application binds the seam to its globals and controls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "download/photo_fetcher.h"
#include "download/run_events.h"
#include "platform/path.h"
#include "text/types.h"

namespace download {

struct DownloadSeam {
    // The photo URLs, member i naming photo i.jpg; read once, when the loop starts.
    const TextArray& photoUrlList;
    // The run directory as the file system names it.
    platform::Path runDirectoryPath;
    // The album-ID box, read once per photo when the loop starts.
    std::function<Text()> albumIdText;
    // What happens: one PhotoSettledEvent per photo (album 0, the album ID as read for that
    // photo) in list order, RunProgress as photos settle and bytes arrive, and RunEnded last.
    RunEventSink events;
    // Set from anywhere to end the download within a second: no further photo event, and
    // RunEnded says the run was stopped; photos already saved stay.
    const std::atomic<bool>* cancel = nullptr;
    // Called every ~50 ms while photos are being fetched (a window keeps itself painted).
    std::function<void()> idle;
};

// Fetches the photos of the list, a few at a time over reused connections, and saves photo i
// as run directory / album ID / i.jpg. Photo events come in list order, photo i's as soon as
// photos 1..i are settled. A photo that cannot be had (no connection, a status other than 2xx,
// a body cut short, after the retries that make sense) settles as failed; one whose album ID
// would lead outside its folder, or whose file cannot be written, as not written. No such
// photo leaves a file of its own.
void downloadAllPhotos(const DownloadSeam& seam);

}  // namespace download
